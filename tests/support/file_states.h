#pragma once
// File-system states for the hostile-case tests: a small tmpfs (a disk that
// fills), a read-only one, an exFAT one, FIFOs, and a listing of what a run
// left behind.
// Mounting needs root (CI runs the tests as root); without it a test skips
// and says why.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An exFAT file system, as on a USB stick (no O_TMPFILE, no hard links, no
// rename flags, no modes, no symbolic links): an image file of `megabytes`
// beside `dir`, on a loop device, mounted at `dir` through FUSE. Needs
// root, /dev/fuse, exfatprogs and exfat-fuse (scripts/deps --test).
class ExfatMount {
public:
    explicit ExfatMount(const QString &dir, int megabytes = 64) : dir_(dir) {
        const QString image = dir + QStringLiteral(".img");
        QDir().mkpath(dir);
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64{megabytes} << 20)) {
            why_not_ = QStringLiteral("cannot make the image file ") + image;
            return;
        }
        f.close();
        if (!run(QStringLiteral("mkfs.exfat"), {image}) ||
            !run(QStringLiteral("losetup"),
                 {QStringLiteral("--find"), QStringLiteral("--show"), image}, &loop_) ||
            !run(QStringLiteral("mount.exfat-fuse"), {loop_, dir})) {
            return;
        }
        mounted_ = true;
    }
    ~ExfatMount() {
        if (mounted_) {
            run(QStringLiteral("umount"), {dir_});
        }
        if (!loop_.isEmpty()) {
            // Detached when the FUSE server lets go of it.
            run(QStringLiteral("losetup"), {QStringLiteral("--detach"), loop_});
        }
    }
    ExfatMount(const ExfatMount &) = delete;
    ExfatMount &operator=(const ExfatMount &) = delete;
    bool ok() const { return mounted_; }
    const QString &whyNot() const { return why_not_; }
    const QString &path() const { return dir_; }

private:
    bool run(const QString &program, const QStringList &args, QString *out = nullptr) {
        if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
            why_not_ = QStringLiteral("an exFAT mount needs root and /dev/fuse");
            return false;
        }
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            why_not_ = QStringLiteral("%1 failed (%2): %3")
                           .arg(program, p.errorString(),
                                QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
            return false;
        }
        if (out != nullptr) {
            *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        }
        return true;
    }

    QString dir_;
    QString loop_;
    QString why_not_;
    bool mounted_ = false;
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
