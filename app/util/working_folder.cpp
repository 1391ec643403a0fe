#include "util/working_folder.h"

#include "util/file_names.h"
#include "util/file_removal.h"
#include "util/process_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velta {
namespace {

const QChar kSep = QLatin1Char('/');

}  // namespace

namespace {

QString Text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Makes `base` a private folder of this user: created with mode 0700, or
// one that is already that. Empty, or why it cannot be.
QString MakePrivateFolder(const QString &base, bool with_parents) {
    const QByteArray b = QFile::encodeName(base);
    if (with_parents) {
        QDir().mkpath(QFileInfo(base).path());
    }
    if (::mkdir(b.constData(), 0700) != 0 && errno != EEXIST) {
        return base + QStringLiteral(" cannot be made: ") + Text(errno);
    }
    struct stat st {};
    if (::lstat(b.constData(), &st) != 0) {
        return base + QStringLiteral(": ") + Text(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return base + QStringLiteral(" is a symbolic link");
    }
    if (!S_ISDIR(st.st_mode)) {
        return base + QStringLiteral(" is not a folder");
    }
    if (st.st_uid != ::getuid()) {
        return base + QStringLiteral(" belongs to another user (user ID %1)").arg(st.st_uid);
    }
    if ((st.st_mode & 077) != 0 && ::chmod(b.constData(), 0700) != 0) {
        return base + QStringLiteral(" cannot be made private: ") + Text(errno);
    }
    return QString();
}

// The folder an environment variable names, when it is one; else empty,
// with why in `notes` (nothing when the variable is not set).
QString FolderFromEnvironment(const char *variable, QStringList *notes) {
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty()) {
        return QString();
    }
    const QFileInfo info(value);
    QString why;
    if (!info.isAbsolute()) {
        why = QStringLiteral("which is not an absolute path");
    } else if (!info.exists()) {
        why = QStringLiteral("which does not exist");
    } else if (!info.isDir()) {
        why = QStringLiteral("which is not a folder");
    } else {
        return info.absoluteFilePath();
    }
    if (notes != nullptr) {
        *notes << QStringLiteral("%1 names %2, %3").arg(QLatin1String(variable), value, why);
    }
    return QString();
}

}  // namespace

QString ChooseWorkingBase(QStringList *notes) {
    const QString user = QString::number(::getuid());
    QStringList candidates;
    if (const QString runtime = FolderFromEnvironment("XDG_RUNTIME_DIR", notes);
        !runtime.isEmpty()) {
        candidates << runtime + QStringLiteral("/velta");
    }
    if (const QString temp = FolderFromEnvironment("TMPDIR", notes); !temp.isEmpty()) {
        candidates << temp + QStringLiteral("/velta-") + user;
    }
    candidates << QStringLiteral("/tmp/velta-") + user;
    // Private by the user's home, where /tmp is taken (another user's folder
    // of this name locks nobody out).
    const QString cache = FolderFromEnvironment("XDG_CACHE_HOME", notes);
    candidates << (cache.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : cache) +
                      QStringLiteral("/velta");
    candidates.removeDuplicates();
    for (const QString &base : candidates) {
        const QString why = MakePrivateFolder(base, base == candidates.back());
        if (why.isEmpty()) {
            return base;
        }
        if (notes != nullptr) {
            *notes << why;
        }
    }
    return QString();
}

QString FirstFixedDrive() { return ChooseWorkingBase(nullptr); }

QString WorkingFolderNote(const QString &folder, const QStringList &notes) {
    if (notes.isEmpty()) {
        return QString();
    }
    const QString why = notes.join(QStringLiteral("; ")) + QLatin1Char('.');
    QString shown = folder;
    while (shown.size() > 1 && shown.endsWith(kSep)) {
        shown.chop(1);
    }
    return shown.isEmpty() ? why
                           : QStringLiteral("The working folder is %1, since %2").arg(shown, why);
}

namespace {

// The working folders this process made, each with the descriptor that
// holds its lock for the life of the process.
struct OwnFolder {
    int fd = -1;
    int guard = -1;
};
QMutex g_own_mutex;
QHash<QString, OwnFolder> g_own;

QString WithoutSeparator(QString folder) {
    while (folder.size() > 1 && folder.endsWith(kSep)) {
        folder.chop(1);
    }
    return folder;
}

// An open descriptor of the folder with its lock taken, or -1 when another
// process (or this one, through another descriptor) holds it.
int LockFolder(const QByteArray &path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool IsWorkingFolderName(const QString &stem, const QString &name) {
    if (name.size() != stem.size() + 3 || !name.startsWith(stem)) {
        return false;
    }
    for (qsizetype i = stem.size(); i < name.size(); ++i) {
        if (!name.at(i).isDigit() || name.at(i).unicode() > 127) {
            return false;
        }
    }
    return name.right(3) != QLatin1String("000");
}

// Inside a working folder whose process locks it. A folder without it was
// made by a Velta of the time before locks, which may still be using it.
const char kLockedMark[] = "/.locked";
// How long a folder of such a Velta stays untouched before it counts as left.
constexpr time_t kUnlockedFolderAge = 60 * 60;

// Removes the numbered folders in `base` whose owner is gone: nobody holds
// their lock (a process killed with kill -9, say); a folder of an older
// Velta once nobody has touched it for an hour.
void RemoveStaleFolders(const QString &base, const QString &stem) {
    const QStringList names =
        QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!IsWorkingFolderName(stem, name)) {
            continue;
        }
        const QString folder = base + kSep + name;
        const QByteArray f = QFile::encodeName(folder);
        const int fd = LockFolder(f);
        if (fd < 0) {
            continue;  // in use
        }
        struct stat mark {};
        struct stat st {};
        const bool locking_owner = ::lstat((f + kLockedMark).constData(), &mark) == 0;
        const bool untouched =
            ::fstat(fd, &st) == 0 && ::time(nullptr) - st.st_mtime > kUnlockedFolderAge;
        if (locking_owner || untouched) {
            QString ignored;
            RemoveFolder(folder, ignored, true);
        }
        ::close(fd);
    }
}

}  // namespace

QString CreateWorkingFolder(const QString &name, bool withSeparator, QStringList *notes) {
    const QString base = ChooseWorkingBase(notes);
    if (base.isEmpty() || name.isEmpty() || name.contains(kSep)) {
        return {};
    }
    RemoveStaleFolders(base, name);
    for (int n = 1; n <= 999; ++n) {
        const QString candidate =
            base + kSep + name + QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
        const QByteArray c = QFile::encodeName(candidate);
        struct stat st {};
        if (::lstat(c.constData(), &st) == 0) {
            continue;  // taken by a folder, a file or a link
        }
        // mkdir is the test and the claim in one step.
        if (::mkdir(c.constData(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return {};
        }
        // Another process's sweep may lock and remove a folder in the moment
        // between mkdir and the lock: then the lock fails, or the folder at
        // the name is no longer the one locked. Either way, the next number.
        const int fd = LockFolder(c);
        struct stat locked {};
        if (fd < 0 || ::fstat(fd, &locked) != 0 || ::lstat(c.constData(), &st) != 0 ||
            st.st_ino != locked.st_ino || st.st_dev != locked.st_dev) {
            if (fd >= 0) {
                ::close(fd);
            }
            continue;
        }
        // Marked as held by a lock, so a sweep knows that an unlocked one is
        // left (a folder, which emptying the working folder keeps).
        ::mkdir((c + kLockedMark).constData(), 0700);
        OwnFolder own;
        own.fd = fd;
        own.guard = GuardWorkingFolder(fd, candidate);
        {
            const QMutexLocker lock(&g_own_mutex);
            g_own.insert(candidate, own);
        }
        return withSeparator ? candidate + kSep : candidate;
    }
    return {};
}

bool IsOwnWorkingFolder(const QString &folder) {
    const QMutexLocker lock(&g_own_mutex);
    return g_own.contains(WithoutSeparator(folder));
}

void GoToFixedDriveRoot() { QDir::setCurrent(QDir::homePath()); }

void RemoveWorkingFolders(const QString &folder) {
    const QString f = WithoutSeparator(folder);
    OwnFolder own;
    bool ours = false;
    {
        const QMutexLocker lock(&g_own_mutex);
        ours = g_own.contains(f);
        own = g_own.take(f);
    }
    if (ours) {
        // Removed while still locked, so no sweep of another process sees it
        // free and half gone.
        ReleaseWorkingFolderGuard(own.guard);
        QString ignored;
        RemoveFolder(f, ignored, true);
        ::close(own.fd);
    }
    // Its base: where this process made it, else where it would make one now.
    const QString base = ours ? QFileInfo(f).path() : FirstFixedDrive();
    // Only numbered folders directly inside the base.
    if (base.isEmpty() || f.size() < base.size() + 5 || !f.startsWith(base + kSep) ||
        f.indexOf(kSep, base.size() + 1) >= 0) {
        return;
    }
    const QString name = f.mid(base.size() + 1);
    const QString stem = name.left(name.size() - 3);
    if (IsWorkingFolderName(stem, name)) {
        RemoveStaleFolders(base, stem);
    }
}

}  // namespace velta
