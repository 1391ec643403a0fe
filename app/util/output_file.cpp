#include "util/output_file.h"

#include "util/file_copy.h"
#include "util/new_names.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace velta {

namespace {

QByteArray Native(const QString &path) { return QFile::encodeName(path); }

QString ErrnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

FileKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Other;
}

// renameat2(RENAME_NOREPLACE) where the file system has it, else link and
// unlink, which also never replaces.
int RenameNoReplace(const QByteArray &from, const QByteArray &to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    if (::link(from.constData(), to.constData()) != 0) {
        return -1;
    }
    ::unlink(from.constData());
    return 0;
}

}  // namespace

FileKind KindOfFile(const QString &path) {
    const QByteArray p = Native(path);
    struct stat st {};
    if (::stat(p.constData(), &st) == 0) {
        return KindOfMode(st.st_mode);
    }
    if (::lstat(p.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return FileKind::DanglingLink;
    }
    return FileKind::Missing;
}

QString FileKindText(FileKind kind) {
    switch (kind) {
    case FileKind::Missing:
    case FileKind::Regular: return QString();
    case FileKind::Folder: return QStringLiteral("a folder");
    case FileKind::Fifo: return QStringLiteral("a FIFO (named pipe)");
    case FileKind::Device: return QStringLiteral("a device");
    case FileKind::Socket: return QStringLiteral("a socket");
    case FileKind::DanglingLink: return QStringLiteral("a symbolic link to a missing file");
    case FileKind::Other: return QStringLiteral("not a regular file");
    }
    return QString();
}

bool SameFileOnDisk(const QString &a, const QString &b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(Native(a).constData(), &sa) == 0 && ::stat(Native(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

uint32_t NewFileMode() {
    // umask(2) cannot be read without setting it, which would race other
    // threads creating files; the kernel shows it here.
    mode_t mask = 022;
    if (FILE *f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
                break;
            }
        }
        std::fclose(f);
    }
    return 0666u & ~static_cast<uint32_t>(mask);
}

ReplacementFile::~ReplacementFile() {
    discard();
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
    }
}

bool ReplacementFile::open(const QString &target, QString &errText) {
    discard();
    errText.clear();
    const QByteArray t = Native(target);
    struct stat st {};
    QString resolved = target;
    if (target.isEmpty()) {
        errText = QStringLiteral("No file name");
        return false;
    }
    if (::lstat(t.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char real[PATH_MAX];
            if (::realpath(t.constData(), real) == nullptr) {
                errText = target + QStringLiteral(" is ") + FileKindText(FileKind::DanglingLink);
                return false;
            }
            resolved = QFile::decodeName(real);
        }
        const FileKind kind = KindOfFile(resolved);
        if (kind != FileKind::Regular) {
            errText = target + QStringLiteral(" is ") + FileKindText(kind) +
                      QStringLiteral(", not a regular file");
            return false;
        }
    } else if (errno != ENOENT) {
        errText = target + QStringLiteral(": ") + ErrnoText(errno);
        return false;
    }
    const QString folder = QFileInfo(resolved).path();
    const auto refused = [&](int e) {
        errText = QStringLiteral("No file can be created in the folder ") + folder +
                  QStringLiteral(": ") + ErrnoText(e);
        return false;
    };
    const int dir = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return refused(errno);
    }
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
    }
    dir_fd_ = dir;
    folder_ = folder;
    target_ = resolved;
    // A file without a name until it is complete: a run killed with kill -9
    // leaves nothing in the folder. File systems without O_TMPFILE get a
    // named file, removed on failure and on SIGINT/SIGTERM.
    fd_ = nameless_ ? ::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    if (fd_ >= 0) {
        temp_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
        struct stat a {};
        struct stat b {};
        if (::fstat(fd_, &a) == 0 && ::stat(Native(temp_).constData(), &b) == 0 &&
            a.st_ino == b.st_ino && a.st_dev == b.st_dev) {
            return true;
        }
        ::close(fd_);  // no /proc: the named way
        fd_ = -1;
        temp_.clear();
    } else if (nameless_ &&
               (errno == EACCES || errno == EROFS || errno == ENOSPC || errno == EDQUOT)) {
        return refused(errno);
    }
    for (int attempt = 0; attempt < 100 && temp_.isEmpty(); ++attempt) {
        const QString candidate = SiblingTempPath(folder + QLatin1Char('/'));
        guard_.hold(candidate);
        const int fd = ::open(Native(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            const int e = errno;
            guard_.release();
            return refused(e);
        }
        ::close(fd);
        temp_ = candidate;
    }
    if (temp_.isEmpty()) {
        guard_.release();
        errText = QStringLiteral("No free temporary name in the folder ") + folder;
        return false;
    }
    return true;
}

QString ReplacementFile::shortTempPath(int max_bytes) const {
    if (Native(temp_).size() <= max_bytes) {
        return temp_;
    }
    // A long folder is reached through this process's descriptor of it.
    const QString through =
        QStringLiteral("/proc/self/fd/%1/").arg(dir_fd_) + QFileInfo(temp_).fileName();
    if (dir_fd_ < 0 || Native(through).size() > max_bytes || !SameFileOnDisk(through, temp_)) {
        return QString();
    }
    return through;
}

int64_t ReplacementFile::tempSize() const {
    struct stat st {};
    if (fd_ >= 0) {
        return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }
    return ::stat(Native(temp_).constData(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

QString ReplacementFile::growthProblem(int64_t bytes) const {
    const int64_t at = tempSize();
    const int fd = at < 0 ? -1 : ::open(Native(temp_).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return ErrnoText(at < 0 ? ENOENT : errno);
    }
    const std::vector<char> zeros(static_cast<size_t>(bytes), 0);
    int error = 0;
    for (int64_t done = 0; done < bytes && error == 0;) {
        const ssize_t n = ::pwrite(fd, zeros.data() + done, static_cast<size_t>(bytes - done),
                                   static_cast<off_t>(at + done));
        if (n > 0) {
            done += n;
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? ENOSPC : errno;
        }
    }
    if (::ftruncate(fd, static_cast<off_t>(at)) != 0 && error == 0) {
        error = errno;
    }
    ::close(fd);
    return error == 0 ? QString() : ErrnoText(error);
}

namespace {

// Gives the result the mode (and owner, where the rights allow) of the file
// `like` when that exists, else a new file's, and puts it on the disk
// before a name points at it: a crash never leaves an empty file where a
// good one was. Returns 0 or an errno.
int PrepareResult(int fd, const QString &like) {
    struct stat old {};
    if (::stat(Native(like).constData(), &old) == 0) {
        if (::fchown(fd, ::geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0) {
            errno = 0;  // another group or owner is not ours to give
        }
        ::fchmod(fd, old.st_mode & 07777);
    } else {
        ::fchmod(fd, NewFileMode());
    }
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        return errno;
    }
    return 0;
}

// The mounted file system a file is on (a rename never crosses one), or
// failing that its device; 0 when neither is known.
uint64_t MountOf(int dir_fd, const char *path, int flags) {
    struct statx sx {};
    if (::statx(dir_fd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MNT_ID, &sx) != 0) {
        return 0;
    }
    if ((sx.stx_mask & STATX_MNT_ID) != 0) {
        return sx.stx_mnt_id + 1;
    }
    return (uint64_t{sx.stx_dev_major} << 32 | sx.stx_dev_minor) | (uint64_t{1} << 63);
}

}  // namespace

bool ReplacementFile::takeByRename(const QString &made) {
    taken_.clear();
    if (temp_.isEmpty() || dir_fd_ < 0 || KindOfFile(made) != FileKind::Regular ||
        QFileInfo(made).isSymLink()) {
        return false;
    }
    const uint64_t from = MountOf(AT_FDCWD, Native(made).constData(), AT_SYMLINK_NOFOLLOW);
    const uint64_t to = MountOf(dir_fd_, "", AT_EMPTY_PATH);
    if (from == 0 || from != to) {
        return false;
    }
    taken_ = made;
    return true;
}

bool ReplacementFile::commitTaken(QString &errText) {
    const QByteArray from = Native(taken_);
    const int fd = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    int error = fd < 0 || ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error == 0) {
        error = PrepareResult(fd, target_);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (error == 0 && ::rename(from.constData(), Native(target_).constData()) != 0) {
        error = errno;
        if (error == EXDEV) {
            // Another mount of the same file system: copied after all.
            taken_.clear();
            if (!CopyFileContents(QFile::decodeName(from), temp_, errText)) {
                errText = target_ + QStringLiteral(": ") + errText;
                return false;
            }
            return finish(target_, target_, true, errText);
        }
    }
    if (error != 0) {
        errText = target_ + QStringLiteral(": ") + ErrnoText(error);
        return false;
    }
    taken_.clear();
    discard();
    return true;
}

bool ReplacementFile::finish(const QString &to, const QString &like, bool replace,
                             QString &errText) {
    last_errno_ = 0;
    const QByteArray dest = Native(to);
    const int fd =
        fd_ >= 0 ? fd_ : ::open(Native(temp_).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const auto failed = [&](const QString &why) {
        last_errno_ = errno;
        errText = to + QStringLiteral(": ") + why;
        if (fd >= 0 && fd != fd_) {
            ::close(fd);
        }
        return false;
    };
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return failed(QStringLiteral("the result written beside it is gone"));
    }
    if (const int error = PrepareResult(fd, like); error != 0) {
        errno = error;
        return failed(ErrnoText(error));
    }
    if (fd != fd_) {
        ::close(fd);
    }
    QString named = temp_;
    if (fd_ >= 0) {
        // The nameless file gets a name: the final one when nothing may be
        // replaced (link never replaces), else a temporary one to rename.
        named = replace ? SiblingTempPath(folder_ + QLatin1Char('/')) : to;
        if (replace) {
            guard_.hold(named);
        }
        if (named.isEmpty() || ::linkat(AT_FDCWD, Native(temp_).constData(), AT_FDCWD,
                                        Native(named).constData(), AT_SYMLINK_FOLLOW) != 0) {
            const QString why = ErrnoText(errno);
            if (replace) {
                guard_.release();
            }
            return failed(why);
        }
        if (!replace) {
            discard();
            return true;
        }
    }
    const QByteArray from = Native(named);
    const int moved =
        replace ? ::rename(from.constData(), dest.constData()) : RenameNoReplace(from, dest);
    if (moved != 0) {
        const QString why = ErrnoText(errno);
        if (fd_ >= 0) {
            ::unlink(from.constData());
        }
        return failed(why);
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    guard_.release();
    temp_.clear();
    return true;
}

bool ReplacementFile::commit(QString &errText) {
    errText.clear();
    if (temp_.isEmpty()) {
        errText = QStringLiteral("Nothing to write");
        return false;
    }
    if (!taken_.isEmpty()) {
        return commitTaken(errText);
    }
    return finish(target_, target_, true, errText);
}

bool ReplacementFile::keepAs(const QString &path, QString &kept, QString &errText) {
    errText.clear();
    kept.clear();
    for (int n = 0; n < 100 && !temp_.isEmpty(); ++n) {
        const QString candidate = n == 0 ? path : path + QStringLiteral(".%1").arg(n);
        if (KindOfFile(candidate) != FileKind::Missing) {
            continue;
        }
        if (finish(candidate, target_, false, errText)) {
            kept = candidate;
            return true;
        }
        if (last_errno_ != EEXIST) {
            return false;
        }
    }
    if (errText.isEmpty()) {
        errText = QStringLiteral("No free name beside ") + path;
    }
    return false;
}

void ReplacementFile::discard() {
    taken_.clear();  // not ours: it stays where it is
    if (fd_ >= 0) {
        ::close(fd_);  // a nameless file goes with its last descriptor
        fd_ = -1;
    } else if (!temp_.isEmpty()) {
        ::unlink(Native(temp_).constData());
    }
    temp_.clear();
    guard_.release();
}

}  // namespace velta
