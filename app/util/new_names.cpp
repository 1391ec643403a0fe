/*
 * Finds names for files not yet present. NewFileCreatable tests a path by really creating and
 * removing a file there. NewNumberedFileName feeds it numbered names in a folder. SiblingTempPath
 * picks random hidden temporary names beside a path.
 */
#include "util/new_names.h"

#include "util/file_existence.h"
#include "util/file_names.h"
#include "util/ui_port.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

namespace velta {

bool NewFileCreatable(const QString &path) {
    // The link check is needed because exists() follows links, and a dangling link reports as
    // missing.
    if (FileNameError(path) != 0 || QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the create fail if anything appeared at the name since the checks; the probe is
    // unlinked at once, so it leaves nothing behind.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(name.constData());
    return true;
}

QString NewNumberedFileName(const QString &folder, const QString &baseName,
                            const QString &extension, QString &errText, UiPort &ui) {
    errText.clear();
    QString f = folder;
    WithTrailingBackslash(f);
    if (!IsFolder(f)) {
        errText = f + QStringLiteral(" does not exist.");
        return {};
    }
    // "txt" and ".txt" both give ".txt".
    const QString ext =
        extension.startsWith(QLatin1Char('.')) ? extension : QLatin1Char('.') + extension;
    QString candidate;
    for (int n = 1; n <= 99; ++n) {
        // Two-digit, zero-padded numbers: base "scan", n = 7, extension ".pdf" gives scan07.pdf;
        // 99 tries at most.
        candidate = f + baseName + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')) + ext;
        if (NewFileCreatable(candidate)) {
            ui.pause(100, Wait::NewName);
            return candidate;
        }
    }
    // candidate still holds the last name tried, the one ending in 99.
    errText =
        QStringLiteral("On 99th attempt, ") + candidate + QStringLiteral(" was not creatable.");
    return {};
}

QString SiblingTempPath(const QString &path) {
    const QString folder = FolderOfPath(path, false);
    for (;;) {
        // 24 random bits as six hex digits, such as .velta-0a3f9c.part; the loop has no limit and
        // ends only on a name with neither a file nor a link.
        const QString candidate =
            folder +
            QStringLiteral(".velta-%1.part")
                .arg(QRandomGenerator::global()->generate() & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink()) {
            return candidate;
        }
    }
}

}  // namespace velta
