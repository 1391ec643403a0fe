#include "util/placing.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velta {
namespace {

constexpr char kTempPrefix[] = ".velta-";
constexpr char kTempSuffix[] = ".part";
// ".velta-" + six hexadecimal digits + ".part"
constexpr int kTempNameBytes = 7 + 6 + 5;

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// File systems that lack the call say so in one of these ways.
bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY;
}

}  // namespace

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

int RenameNoReplace(int dir_fd, const QByteArray &from, const QByteArray &to) {
    if (::renameat2(dir_fd, from.constData(), dir_fd, to.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    int error = errno;
    if (!Unsupported(error)) {
        return error;
    }
    // A hard link never replaces either.
    if (::linkat(dir_fd, from.constData(), dir_fd, to.constData(), 0) == 0) {
        ::unlinkat(dir_fd, from.constData(), 0);
        return 0;
    }
    error = errno;
    if (error != EPERM && error != EMLINK && !Unsupported(error)) {
        return error;
    }
    // Neither (FAT, exFAT): the name is claimed by an exclusive create, and
    // the file renamed over the claim, which is ours to replace.
    const int claim = ::openat(dir_fd, to.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) {
        return errno;
    }
    struct stat claimed {};
    ::fstat(claim, &claimed);
    ::close(claim);
    if (::renameat(dir_fd, from.constData(), dir_fd, to.constData()) == 0) {
        return 0;
    }
    error = errno;
    struct stat now {};
    if (::fstatat(dir_fd, to.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(now, claimed)) {
        ::unlinkat(dir_fd, to.constData(), 0);
    }
    return error;
}

int RenameExchange(int dir_fd, const QByteArray &a, const QByteArray &b) {
    return ::renameat2(dir_fd, a.constData(), dir_fd, b.constData(), RENAME_EXCHANGE) == 0 ? 0
                                                                                           : errno;
}

int SyncFolder(int dir_fd) {
    if (::fsync(dir_fd) == 0) {
        return 0;
    }
    // A folder some file systems cannot sync, or a read-only one.
    return errno == EINVAL || errno == EROFS || Unsupported(errno) ? 0 : errno;
}

QString LinkNotFollowedReason(const QString &link, unsigned link_uid) {
    if (link_uid == ::geteuid()) {
        return QString();
    }
    const QString folder = QFileInfo(link).path();
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) {
        return QString();  // the folder itself will be refused, with its reason
    }
    constexpr mode_t shared = S_ISVTX | S_IWOTH;
    if ((st.st_mode & shared) != shared || st.st_uid == link_uid) {
        return QString();
    }
    return QStringLiteral(
               "%1 is a symbolic link that another user owns, in %2, a folder every "
               "user may write to: Velta does not follow such a link, since it could "
               "point at any file of yours")
        .arg(link, folder);
}

bool IsTemporaryName(const QByteArray &name) {
    if (name.size() < kTempNameBytes || !name.startsWith(kTempPrefix) ||
        name.mid(13, 5) != kTempSuffix) {
        return false;
    }
    for (int i = 7; i < 13; ++i) {
        const char c = name.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

int CreateLockedTemporary(int dir_fd, QByteArray &name) {
    const int fd = ::openat(dir_fd, name.constData(),
                            O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    // Another run's sweep may remove the file in the moment before the lock:
    // then the name no longer leads to the file locked, and another is tried.
    struct stat locked {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &locked) != 0 ||
        ::fstatat(dir_fd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(locked, named)) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

int RemoveLeftTemporaries(int dir_fd) {
    const int listing = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (dir == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return 0;
    }
    // Each temporary with what writers made of its name.
    std::map<QByteArray, std::vector<QByteArray>> groups;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (IsTemporaryName(name)) {
            groups[name.left(kTempNameBytes)].push_back(name);
        }
    }
    ::closedir(dir);
    int removed = 0;
    for (const auto &[base, names] : groups) {
        // The lock tells a file in use from one whose process is gone.
        const int fd = ::openat(dir_fd, base.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat held {};
        if (fd < 0 ? errno != ENOENT
                   : ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) ||
                         ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            continue;
        }
        for (const QByteArray &name : names) {
            struct stat st {};
            if (::fstatat(dir_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode) || (name == base && (fd < 0 || !SameFile(st, held)))) {
                continue;
            }
            if (::unlinkat(dir_fd, name.constData(), 0) == 0) {
                ++removed;
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return removed;
}

}  // namespace velta
