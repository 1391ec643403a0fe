#include "util/output_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const QFileInfo info(resolved);
    const QString folder = info.path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate =
            folder + QStringLiteral("/.velta-%1.part")
                         .arg(QRandomGenerator::system()->generate() & 0xFFFFFFu, 6, 16,
                              QLatin1Char('0'));
        const int fd = ::open(Native(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            errText = QStringLiteral("No file can be created in the folder ") + folder +
                      QStringLiteral(": ") + ErrnoText(errno);
            return false;
        }
        ::close(fd);
        temp_ = candidate;
        break;
    }
    if (temp_.isEmpty()) {
        errText = QStringLiteral("No free temporary name in the folder ") + folder;
        return false;
    }
    guard_.hold(temp_);
    target_ = resolved;
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
    }
    dir_fd_ = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return true;
}

QString ReplacementFile::shortTempPath(int max_bytes) const {
    if (Native(temp_).size() <= max_bytes) {
        return temp_;
    }
    // A long folder is reached through this process's descriptor of it.
    const QString through = QStringLiteral("/proc/self/fd/%1/").arg(dir_fd_) + QFileInfo(temp_).fileName();
    if (dir_fd_ < 0 || Native(through).size() > max_bytes || !SameFileOnDisk(through, temp_)) {
        return QString();
    }
    return through;
}

int64_t ReplacementFile::tempSize() const {
    struct stat st {};
    return ::stat(Native(temp_).constData(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool ReplacementFile::finish(const QString &to, bool replace, QString &errText) {
    last_errno_ = 0;
    const QByteArray from = Native(temp_);
    const QByteArray dest = Native(to);
    const int fd = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errText = QStringLiteral("The result written beside ") + to +
                  QStringLiteral(" is gone");
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    struct stat old {};
    if (replace && ::stat(dest.constData(), &old) == 0) {
        // The replaced file's owner stays where the rights allow it.
        if (::fchown(fd, ::geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0) {
            errno = 0;  // another group or owner is not ours to give
        }
        ::fchmod(fd, old.st_mode & 07777);
    } else {
        ::fchmod(fd, NewFileMode());
    }
    // On the disk before the name points at it: a crash never leaves an
    // empty file where a good one was.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    ::close(fd);
    if (!synced) {
        errText = to + QStringLiteral(": ") + ErrnoText(errno);
        return false;
    }
    const int moved = replace ? ::rename(from.constData(), dest.constData())
                              : RenameNoReplace(from, dest);
    if (moved != 0) {
        last_errno_ = errno;
        errText = to + QStringLiteral(": ") + ErrnoText(last_errno_);
        return false;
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
    return finish(target_, true, errText);
}

bool ReplacementFile::keepAs(const QString &path, QString &kept, QString &errText) {
    errText.clear();
    kept.clear();
    for (int n = 0; n < 100 && !temp_.isEmpty(); ++n) {
        const QString candidate = n == 0 ? path : path + QStringLiteral(".%1").arg(n);
        if (KindOfFile(candidate) != FileKind::Missing) {
            continue;
        }
        if (finish(candidate, false, errText)) {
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
    if (!temp_.isEmpty()) {
        ::unlink(Native(temp_).constData());
        temp_.clear();
    }
    guard_.release();
}

}  // namespace velta
