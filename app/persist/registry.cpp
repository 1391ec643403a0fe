/*
 * Keeps named string values and the file dialogs' last folders in a QSettings store, and reports
 * each read or write as a status text that starts with an outcome digit. OpenStore turns a
 * registry-style key path into the organisation and application that name the store.
 * ReadRegistryString and WriteRegistryString map each failure to a numbered text, which
 * RegistryStatusOk judges by its first character. RegistryStoreProblem finds the file or folder
 * that stops the store from being written.
 */
#include "persist/registry.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velta {
namespace {

const QString kOk = QStringLiteral("The operation completed successfully.");

// An entry matched by no case falls back to "Folders/Other".
QString DialogFolderKey(FileEntry entry) {
    switch (entry) {
    case FileEntry::DataFile: return QStringLiteral("Folders/DataFile");
    case FileEntry::OriginalImage: return QStringLiteral("Folders/OriginalImage");
    case FileEntry::StegoImage: return QStringLiteral("Folders/StegoImage");
    case FileEntry::SettingsFile: return QStringLiteral("Folders/SettingsFile");
    }
    return QStringLiteral("Folders/Other");
}

// "Software\<organisation>\<application>" names the store; anything else
// (or another hive) is a key this program does not keep.
bool OpenStore(uint32_t hive, const QString &keyPath, QString &organisation, QString &application) {
    // "Software\A\B" gives organisation A and application B. "Software\A" or "Software\A\B\C" has
    // the wrong number of parts and is refused.
    const QStringList parts = keyPath.split(QLatin1Char('\\'));
    if (hive != kHkeyCurrentUser || parts.size() != 3 ||
        parts[0].compare(QLatin1String("Software"), Qt::CaseInsensitive) != 0 ||
        parts[1].isEmpty() || parts[2].isEmpty()) {
        return false;
    }
    organisation = parts[1];
    application = parts[2];
    return true;
}

}  // namespace

// Only the first character counts: "0 OK" and "0 Empty value" succeed, "3 Name not found." fails,
// and an empty text fails.
bool RegistryStatusOk(const QString &status) { return status.startsWith(QLatin1Char('0')); }

QString RegistryStoreProblem() {
    QString organisation;
    QString application;
    OpenStore(kHkeyCurrentUser, kRegistryKey, organisation, application);
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    const QString file = store.fileName();
    // What a write meets: the file, or else the nearest folder on its way.
    QString at = file;
    int error = 0;
    if (QFileInfo::exists(file)) {
        // An existing file needs only write permission.
        error = ::access(QFile::encodeName(file).constData(), W_OK) == 0 ? 0 : errno;
    } else {
        at = QFileInfo(file).path();
        // Climbs to the nearest ancestor that exists; a root is its own parent, so the loop ends
        // there. With Org/App.conf missing under an existing config folder, at becomes that config
        // folder.
        while (!QFileInfo::exists(at) && QFileInfo(at).path() != at) {
            at = QFileInfo(at).path();
        }
        // An existing ancestor that is not a folder can never hold the file.
        if (!QFileInfo(at).isDir()) {
            error = ENOTDIR;
        } else if (::access(QFile::encodeName(at).constData(), W_OK | X_OK) != 0) {
            error = errno;
        }
    }
    QString why;
    if (error != 0) {
        // The folder is named only when the trouble lies at an ancestor rather than at the file
        // itself.
        why = (at == file ? QString() : at + QStringLiteral(": ")) +
              QString::fromLocal8Bit(std::strerror(error));
    }
    // The sentence is returned even when no reason is found; it then simply has no parenthesis.
    return QStringLiteral("Settings will not be remembered: %1 cannot be written%2.")
        .arg(file, why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')'));
}

// Statuses are tried in order: 1 for a bad key path or a missing store file, 2 for an empty value
// name, 3 for an unreadable store or an absent name, and 0 otherwise. The value is cleared first,
// so it stays empty on any failure.
QString ReadRegistryString(uint32_t hive, const QString &keyPath, const QString &valueName,
                           QString &value) {
    value.clear();
    QString organisation;
    QString application;
    if (keyPath.isEmpty() || !OpenStore(hive, keyPath, organisation, application)) {
        return QStringLiteral("1 Key not found or is empty.");
    }
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
#ifndef Q_OS_WIN
    // Off Windows the store is a file, so without that file the key is reported as absent rather
    // than the name.
    if (!QFileInfo::exists(store.fileName())) {
        return QStringLiteral("1 Key not found or is empty.");
    }
#endif
    if (valueName.isEmpty()) {
        return QStringLiteral("2 Name not specified.");
    }
    if (store.status() != QSettings::NoError || !store.contains(valueName)) {
        return QStringLiteral("3 Name not found.");
    }
    value = store.value(valueName).toString();
    // A stored terminating NUL is not part of the value.
    if (value.endsWith(QChar(0))) {
        value.chop(1);
    }
    return value.isEmpty() ? QStringLiteral("0 Empty value") : QStringLiteral("0 OK");
}

// Returns 87 for a bad key path or an empty name, 5 when sync reports an error, and otherwise 0
// with whether the store already existed.
QString WriteRegistryString(uint32_t hive, const QString &keyPath, const QString &valueName,
                            const QString &value) {
    QString organisation;
    QString application;
    if (!OpenStore(hive, keyPath, organisation, application) || valueName.isEmpty()) {
        return QStringLiteral("87 Unable to create (or find) key.  The parameter is incorrect.");
    }
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    // Taken before setValue, so the message tells whether the store existed before this write.
    const bool existed = QFileInfo::exists(store.fileName()) || !store.allKeys().isEmpty();
    store.setValue(valueName, value);
    store.sync();
    if (store.status() != QSettings::NoError) {
        return QStringLiteral("5 Unable to create (or find) key.  Access is denied.");
    }
    return (existed ? QStringLiteral("0 Key already exists.")
                    : QStringLiteral("0 New key created.")) +
           QStringLiteral("  ") + kOk;
}

QString ReadDialogFolder(FileEntry entry) {
    QString organisation;
    QString application;
    // The result can be ignored because kRegistryKey always has the three-part form OpenStore
    // accepts.
    OpenStore(kHkeyCurrentUser, kRegistryKey, organisation, application);
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    // A name never stored gives an invalid QVariant, whose string is empty.
    return store.value(DialogFolderKey(entry)).toString();
}

void WriteDialogFolder(FileEntry entry, const QString &folder) {
    QString organisation;
    QString application;
    OpenStore(kHkeyCurrentUser, kRegistryKey, organisation, application);
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    store.setValue(DialogFolderKey(entry), folder);
}

}  // namespace velta
