/*
 * Deletes files and folder trees. KillFile removes one file or link, granting the owner write
 * access first and retrying through the UiPort's pause. EmptyFolder runs KillFile over each file
 * directly inside a folder. RemoveFolder, when forced, first recurses into subfolders to add owner
 * permissions, then lets QDir remove the whole tree.
 */
#include "util/file_removal.h"

#include "util/file_existence.h"
#include "util/file_names.h"
#include "util/ui_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

namespace velta {

bool KillFile(const QString &path, UiPort &ui, bool clearHidden, bool clearReadOnly,
              bool clearSystem) {
    Q_UNUSED(clearHidden);  // no hidden or system bits here
    Q_UNUSED(clearSystem);
    const QFileInfo info(path);
    // A dangling link reports that it does not exist yet still has to be removed, so only a path
    // that is neither counts as already gone.
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    if (info.isDir() && !info.isSymLink()) {
        return false;
    }
    // A link goes on its own: its target's permissions are not ours to change.
    if (clearReadOnly && !info.isSymLink()) {
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    }
    // This makes four attempts with three 500 ms pauses between them; a path that vanished in the
    // meantime counts as deleted.
    for (int failures = 0;;) {
        if (QFile::remove(path) || !QFileInfo(path).exists()) {
            return true;
        }
        if (++failures > 3) {
            return false;
        }
        ui.pause(500, Wait::DeleteRetry);
    }
}

bool EmptyFolder(const QString &folder, QString &errText, UiPort &ui) {
    errText.clear();
    if (!IsFolder(folder)) {
        errText = QStringLiteral("Folder not found");
        return true;
    }
    const QDir dir(folder.trimmed());
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        // A file that cannot be deleted is skipped silently; the result only reports whether the
        // folder was found.
        KillFile(dir.filePath(name), ui);
    }
    return false;
}

bool RemoveFolder(const QString &folder, QString &errText, bool force) {
    errText.clear();
    QString f = folder;
    WithoutTrailingBackslash(f);
    const QFileInfo info(f);
    if (!info.exists() || !info.isDir()) {
        errText = QStringLiteral("Path not found");
        return false;
    }
    if (info.isSymLink()) {
        // Never follow a link out of the folder being removed.
        errText = QStringLiteral("Not a folder: ") + f;
        return false;
    }
    QDir dir(f);
    if (force) {
        // Read-only contents: give the owner write access to every folder so
        // its entries can be unlinked.
        QFile::setPermissions(f, QFile::permissions(f) | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        // Subfolders go first, so each gets owner read, write and execute before its own entries
        // are listed. Their outcome is ignored, because the final removeRecursively decides the
        // result.
        const QStringList subs =
            dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
        for (const QString &s : subs) {
            QString ignored;
            RemoveFolder(dir.filePath(s), ignored, true);
        }
    }
    if (!dir.removeRecursively()) {
        errText = QStringLiteral("Permission denied: ") + f;
        return false;
    }
    return true;
}

}  // namespace velta
