#include "util/output_file.h"

#include "util/file_copy.h"
#include "util/new_names.h"
#include "util/placing.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace velta {

namespace {

QByteArray Native(const QString &path) { return QFile::encodeName(path); }

FileKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Other;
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

namespace {

constexpr int kMaxLinkHops = 40;

// The file a target stands for: itself, or where its links lead, each link
// followed only where the kernel's protected-symlinks rule would follow it.
bool ResolveTarget(const QString &target, QString &resolved, QString &errText) {
    resolved = target;
    for (int hop = 0;; ++hop) {
        const QByteArray p = Native(resolved);
        struct stat st {};
        if (::lstat(p.constData(), &st) != 0) {
            if (errno == ENOENT && hop > 0) {
                errText = target + QStringLiteral(" is ") + FileKindText(FileKind::DanglingLink);
                return false;
            }
            if (errno != ENOENT) {
                errText = target + QStringLiteral(": ") + ErrnoText(errno);
                return false;
            }
            return true;  // a new file
        }
        if (!S_ISLNK(st.st_mode)) {
            return true;
        }
        if (hop == kMaxLinkHops) {
            errText = target + QStringLiteral(": ") + ErrnoText(ELOOP);
            return false;
        }
        if (const QString why = LinkNotFollowedReason(resolved, st.st_uid); !why.isEmpty()) {
            errText = why;
            return false;
        }
        char next[PATH_MAX];
        const ssize_t n = ::readlink(p.constData(), next, sizeof next - 1);
        if (n <= 0) {
            errText = target + QStringLiteral(": ") + ErrnoText(n < 0 ? errno : ENOENT);
            return false;
        }
        const QString to = QFile::decodeName(QByteArray(next, static_cast<int>(n)));
        resolved = to.startsWith(QLatin1Char('/'))
                       ? to
                       : QFileInfo(resolved).path() + QLatin1Char('/') + to;
    }
}

// Gives the result the mode (and owner, where the rights allow) of the file
// `like` when that exists, else a new file's, and puts it on the disk
// before a name points at it: a crash never leaves an empty file where a
// good one was. A replaced program's set-user-ID and set-group-ID bits are
// not carried over: they were granted to that program, not to this data.
// Returns 0 or an errno.
int PrepareResult(int fd, const QString &like) {
    struct stat old {};
    if (::stat(Native(like).constData(), &old) == 0) {
        if (::fchown(fd, ::geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0) {
            errno = 0;  // another group or owner is not ours to give
        }
        ::fchmod(fd, old.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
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

ReplacementFile::~ReplacementFile() {
    discard();
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
    }
}

bool ReplacementFile::open(const QString &target, QString &errText) {
    discard();
    errText.clear();
    if (target.isEmpty()) {
        errText = QStringLiteral("No file name");
        return false;
    }
    QString resolved;
    if (!ResolveTarget(target, resolved, errText)) {
        return false;
    }
    const FileKind kind = KindOfFile(resolved);
    replace_ = kind == FileKind::Regular;
    if (kind != FileKind::Regular && kind != FileKind::Missing) {
        errText = target + QStringLiteral(" is ") + FileKindText(kind) +
                  QStringLiteral(", not a regular file");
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
    RemoveLeftTemporaries(dir_fd_);
    // A file without a name until it is complete: a run killed with kill -9
    // leaves nothing in the folder. File systems without O_TMPFILE get a
    // named file, locked while this process lives (the next run removes it
    // when it is not) and removed on failure and on SIGINT/SIGTERM.
    fd_ = nameless_ ? ::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    if (fd_ >= 0) {
        temp_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
        struct stat a {};
        struct stat b {};
        // Locked, so that the name it gets when it is placed is never taken
        // for a leftover by another run.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd_, &a) == 0 &&
            ::stat(Native(temp_).constData(), &b) == 0 && a.st_ino == b.st_ino &&
            a.st_dev == b.st_dev) {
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
        QByteArray name = Native(QFileInfo(candidate).fileName());
        lock_fd_ = CreateLockedTemporary(dir_fd_, name);
        if (lock_fd_ < 0 && errno == EEXIST) {
            continue;
        }
        if (lock_fd_ < 0) {
            const int e = errno;
            guard_.release();
            return refused(e);
        }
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

bool ReplacementFile::ready(QString &errText) {
    if (temp_.isEmpty()) {
        errText = QStringLiteral("Nothing to write");
        return false;
    }
    const auto failed = [&](int error, const QString &why) {
        last_errno_ = error;
        errText = target_ + QStringLiteral(": ") + why;
        return false;
    };
    const QString source = taken_.isEmpty() ? temp_ : taken_;
    const int fd = fd_ >= 0 && taken_.isEmpty()
                       ? fd_
                       : ::open(Native(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const int error = fd < 0 || ::fstat(fd, &st) != 0 ? errno
                      : !S_ISREG(st.st_mode)          ? EINVAL
                                                      : PrepareResult(fd, target_);
    if (fd >= 0 && fd != fd_) {
        ::close(fd);
    }
    if (error != 0) {
        return failed(error, fd < 0 && taken_.isEmpty()
                                 ? QStringLiteral("the result written beside it is gone")
                                 : ErrnoText(error));
    }
    placed_dev_ = st.st_dev;
    placed_ino_ = st.st_ino;
    if (!taken_.isEmpty()) {
        ready_ = taken_;
    } else if (fd_ < 0) {
        ready_ = temp_;
    } else if (named_.isEmpty()) {
        // The nameless file gets a name beside its target to be renamed from.
        const QString named = SiblingTempPath(folder_ + QLatin1Char('/'));
        ready_guard_.hold(named);
        if (::linkat(AT_FDCWD, Native(temp_).constData(), AT_FDCWD, Native(named).constData(),
                     AT_SYMLINK_FOLLOW) != 0) {
            const int e = errno;
            ready_guard_.release();
            return failed(e, ErrnoText(e));
        }
        named_ = ready_ = named;
    }
    return true;
}

int ReplacementFile::place(const QString &to, bool replace, bool keep_old) {
    const QByteArray from = Native(ready_);
    const QByteArray dest = Native(to);
    placed_new_name_ = false;
    int error = 0;
    struct stat now {};
    if (::lstat(dest.constData(), &now) == 0 && S_ISDIR(now.st_mode)) {
        error = EISDIR;  // a folder made at the name meanwhile is never moved aside
    } else if (!replace) {
        error = RenameNoReplace(AT_FDCWD, from, dest);
        placed_new_name_ = error == 0;
    } else if (!keep_old) {
        error = ::rename(from.constData(), dest.constData()) == 0 ? 0 : errno;
    } else {
        // The old file is held by a lock while it waits aside, so no other
        // run takes it for a leftover.
        old_fd_ = ::open(dest.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (old_fd_ >= 0) {
            ::flock(old_fd_, LOCK_EX | LOCK_NB);
        }
        error = RenameExchange(AT_FDCWD, from, dest);
        if (error == 0) {
            backup_ = ready_;  // the old file now has the result's name
        } else if (error == ENOENT && KindOfFile(to) == FileKind::Missing) {
            error = RenameNoReplace(AT_FDCWD, from, dest);
            placed_new_name_ = error == 0;
        } else if (error != ENOENT) {
            // No exchange here: the old file gets a second name (or, where
            // there are no hard links, is renamed) before the new one comes.
            const QString aside = SiblingTempPath(folder_ + QLatin1Char('/'));
            const QByteArray a = Native(aside);
            backup_guard_.hold(aside);
            const bool linked = ::link(dest.constData(), a.constData()) == 0;
            error = linked || ::rename(dest.constData(), a.constData()) == 0 ? 0 : errno;
            if (error == 0 && ::rename(from.constData(), dest.constData()) != 0) {
                error = errno;
                if (linked) {
                    ::unlink(a.constData());
                } else {
                    ::rename(a.constData(), dest.constData());
                }
            } else if (error == 0) {
                backup_ = aside;
            }
            if (error != 0) {
                backup_guard_.release();
            }
        }
    }
    last_errno_ = error;
    placed_ = error == 0;
    if (placed_) {
        placed_at_ = to;
    } else if (old_fd_ >= 0) {
        ::close(old_fd_);
        old_fd_ = -1;
    }
    return error;
}

bool ReplacementFile::putInPlace(const QString &to, bool replace, bool keep_old, QString &errText) {
    int error = place(to, replace, keep_old);
    if (error == EXDEV && !taken_.isEmpty()) {
        // Another mount of the same file system: copied after all.
        const QString made = taken_;
        taken_.clear();
        if (!CopyFileContents(made, temp_, errText)) {
            errText = to + QStringLiteral(": ") + errText;
            return false;
        }
        if (!ready(errText)) {
            return false;
        }
        error = place(to, replace, keep_old);
    }
    if (error == 0) {
        return true;
    }
    errText = to + QStringLiteral(": ") +
              (error == EEXIST && !replace
                   ? QStringLiteral("a file of this name appeared while Velta was at work; it "
                                    "was not replaced")
                   : ErrnoText(error));
    return false;
}

bool ReplacementFile::settle(QString &errText) {
    const int error = SyncFolder(dir_fd_);
    if (!backup_.isEmpty()) {
        ::unlink(Native(backup_).constData());
    }
    removeUnplacedTemp();
    const QString at = placed_at_;
    forget();
    if (error != 0) {
        errText = at + QStringLiteral(": in place, but the disk did not take its folder: ") +
                  ErrnoText(error);
        return false;
    }
    return true;
}

void ReplacementFile::takeBack() {
    if (!placed_) {
        return;
    }
    const QByteArray at = Native(placed_at_);
    if (!backup_.isEmpty()) {
        ::rename(Native(backup_).constData(), at.constData());
    } else if (placed_new_name_) {
        struct stat st {};
        if (::lstat(at.constData(), &st) == 0 && st.st_dev == placed_dev_ &&
            st.st_ino == placed_ino_) {
            ::unlink(at.constData());
        }
    }
    SyncFolder(dir_fd_);
    removeUnplacedTemp();
    forget();
}

void ReplacementFile::removeUnplacedTemp() {
    // A taken file was placed instead of the named temporary.
    if (fd_ < 0 && !temp_.isEmpty() && ready_ != temp_) {
        ::unlink(Native(temp_).constData());
    }
}

void ReplacementFile::forget() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    for (int *fd : {&lock_fd_, &old_fd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    guard_.release();
    ready_guard_.release();
    backup_guard_.release();
    temp_.clear();
    taken_.clear();
    named_.clear();
    ready_.clear();
    backup_.clear();
    placed_at_.clear();
    placed_ = false;
    placed_new_name_ = false;
}

bool ReplacementFile::commit(QString &errText) {
    errText.clear();
    if (!ready(errText) || !putInPlace(target_, replace_, false, errText)) {
        return false;
    }
    return settle(errText);
}

bool ReplacementFile::keepAs(const QString &path, QString &kept, QString &errText) {
    errText.clear();
    kept.clear();
    if (!ready(errText)) {
        return false;
    }
    for (int n = 0; n < 100; ++n) {
        const QString candidate = n == 0 ? path : path + QStringLiteral(".%1").arg(n);
        if (KindOfFile(candidate) != FileKind::Missing) {
            continue;
        }
        if (putInPlace(candidate, false, false, errText)) {
            kept = candidate;
            return settle(errText);
        }
        if (last_errno_ != EEXIST) {
            return false;
        }
    }
    errText = QStringLiteral("No free name beside ") + path;
    return false;
}

void ReplacementFile::discard() {
    if (placed_) {
        forget();  // in place: it is the target's now
        return;
    }
    if (!named_.isEmpty()) {
        ::unlink(Native(named_).constData());
    }
    if (fd_ < 0 && !temp_.isEmpty()) {
        ::unlink(Native(temp_).constData());
    }
    forget();  // a nameless file goes with its last descriptor
}

bool CommitAll(const std::vector<ReplacementFile *> &files, QString &errText, int &failed,
               const std::function<void(int)> &placing) {
    errText.clear();
    failed = -1;
    const auto give_up = [&](int at) {
        failed = at;
        for (int j = at - 1; j >= 0; --j) {
            files[static_cast<size_t>(j)]->takeBack();
        }
        for (ReplacementFile *f : files) {
            f->discard();
        }
        return false;
    };
    const int n = static_cast<int>(files.size());
    for (int i = 0; i < n; ++i) {
        if (!files[static_cast<size_t>(i)]->ready(errText)) {
            failed = i;
            for (ReplacementFile *f : files) {
                f->discard();
            }
            return false;
        }
    }
    for (int i = 0; i < n; ++i) {
        ReplacementFile &f = *files[static_cast<size_t>(i)];
        if (placing) {
            placing(i);
        }
        if (!f.putInPlace(f.target_, f.replace_, n > 1, errText)) {
            return give_up(i);
        }
    }
    // All are in place; a folder the disk did not take is said, and the
    // rest still settled.
    for (int i = 0; i < n; ++i) {
        QString why;
        if (!files[static_cast<size_t>(i)]->settle(why) && failed < 0) {
            failed = i;
            errText = why;
        }
    }
    return failed < 0;
}

}  // namespace velta
