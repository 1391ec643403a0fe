#pragma once
// File-system states for the hostile-case tests: a small tmpfs (a disk that
// fills), a read-only one, FIFOs, and a listing of what a run left behind.
// Mounting needs root (CI runs the tests as root); without it a test skips
// and says why.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace velta::test {

// Mounts a tmpfs of `bytes` at `dir` (created when missing). Empty on
// success, else why it could not be done.
inline QString MountTmpfs(const QString &dir, qint64 bytes, bool read_only = false) {
    QDir().mkpath(dir);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs",
                read_only ? static_cast<unsigned long>(MS_RDONLY) : 0UL,
                options.constData()) != 0) {
        return QStringLiteral("cannot mount a tmpfs (%1): needs root")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    return QString();
}

inline void Unmount(const QString &dir) {
    ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
}

// A tmpfs that is unmounted when the guard goes.
class Tmpfs {
public:
    Tmpfs(const QString &dir, qint64 bytes, bool read_only = false)
        : dir_(dir), why_not_(MountTmpfs(dir, bytes, read_only)) {}
    ~Tmpfs() {
        if (why_not_.isEmpty()) Unmount(dir_);
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;
    bool ok() const { return why_not_.isEmpty(); }
    const QString &whyNot() const { return why_not_; }
    const QString &path() const { return dir_; }

private:
    QString dir_;
    QString why_not_;
};

inline bool MakeFifo(const QString &path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// The temporary files a run leaves in `dir` (".velta-..."), and any
// QSaveFile leftovers of them.
inline QStringList LeftBehind(const QString &dir) {
    return QDir(dir).entryList({QStringLiteral(".velta-*")},
                               QDir::Files | QDir::Hidden | QDir::System);
}

// Sets the file's (or folder's) times `seconds` into the past.
inline bool MakeOlder(const QString &path, long seconds) {
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    if (::stat(p.constData(), &st) != 0) return false;
    const struct timespec times[2] = {{st.st_atime - seconds, 0}, {st.st_mtime - seconds, 0}};
    return ::utimensat(AT_FDCWD, p.constData(), times, 0) == 0;
}

inline uint32_t ModeOf(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777)
                                                                 : 0xFFFFFFFF;
}

}  // namespace velta::test
