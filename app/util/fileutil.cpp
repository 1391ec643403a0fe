#include "util/fileutil.h"

#include "util/output_file.h"
#include "util/process_guard.h"
#include "util/ui_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QtGlobal>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velta {
namespace {

const QChar kSep = QLatin1Char('/');

qsizetype LastSeparator(const QString &path) {
#ifdef Q_OS_WIN
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    return path.lastIndexOf(kSep);
#endif
}

constexpr qsizetype kMaxPath = 4095;
constexpr qsizetype kMaxName = 255;

}  // namespace

int32_t FileNameError(const QString &path) {
    if (path.isEmpty() || path.contains(QChar(0)) || path.size() > kMaxPath) {
        return kErrBadFileName;
    }
    const QStringList parts = path.split(kSep);
    for (const QString &part : parts) {
        if (QFile::encodeName(part).size() > kMaxName) {
            return kErrBadFileName;
        }
    }
    return 0;
}

bool FileExists(const QString &path) {
    if (FileNameError(path) != 0) {
        return false;
    }
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool IsFolder(const QString &path) {
    const QString p = path.trimmed();
    return FileNameError(p) == 0 && QFileInfo(p).isDir();
}

int32_t FileLength(const QString &path) {
    if (const int32_t e = FileNameError(path); e != 0) {
        return -e;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? -kErrFileNotFound
               : errno == ENAMETOOLONG             ? -kErrBadFileName
                                                   : -kErrPathAccess;
    }
    if (S_ISDIR(st.st_mode)) {
        return -kErrFileNotFound;
    }
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

QString FolderOfPath(const QString &path, bool normalise) {
    const qsizetype i = LastSeparator(path);
    const QString folder = i < 0 ? QString() : path.left(i + 1);
    return normalise ? LowerCasePath(folder) : folder;
}

QString FileNameOfPath(const QString &path, bool lowerCase) {
    const qsizetype i = LastSeparator(path);
    const QString name = i < 0 ? QString() : path.mid(i + 1);
    return lowerCase ? name.toLower() : name;
}

QString ExtensionOfPath(const QString &path, bool lowerCase) {
    const QString name = path.mid(LastSeparator(path) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1);
    return lowerCase ? ext.toLower() : ext;
}

QString LowerCasePath(const QString &path) {
#ifdef Q_OS_WIN
    if (path.size() >= 2 && path[1] == QLatin1Char(':')) {
        return path.left(1).toUpper() + path.mid(1).toLower();
    }
    return path.toLower();
#else
    // Lower-casing on a case-sensitive file system would name another file.
    return path;
#endif
}

void WithTrailingBackslash(QString &path) {
    if (path.isEmpty()) {
        return;
    }
    while (path.endsWith(kSep)) {
        path.chop(1);
    }
    path += kSep;
}

void WithoutTrailingBackslash(QString &path) {
    // The root "/" (and "C:\" where drives exist) keeps its separator.
    while (path.size() >= 2 && path.endsWith(kSep)) {
        path.chop(1);
    }
}

bool KillFile(const QString &path, UiPort &ui, bool clearHidden, bool clearReadOnly,
              bool clearSystem) {
    Q_UNUSED(clearHidden);  // no hidden or system bits here
    Q_UNUSED(clearSystem);
    const QFileInfo info(path);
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

bool CopyFileContents(const QString &source, const QString &destination, QString &errText) {
    errText.clear();
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    const int to =
        ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = in >= 0 && to >= 0;
    int copy_errno = errno;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            copy_errno = errno;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put =
                ::write(to, buffer.constData() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            ok = put > 0;
            copy_errno = errno;
            done += ok ? put : 0;
        }
    }
    if (in >= 0) {
        ::close(in);
    }
    if (to >= 0 && ::close(to) != 0 && ok) {
        ok = false;
        copy_errno = errno;
    }
    if (!ok) {
        errText = QString::fromLocal8Bit(std::strerror(copy_errno != 0 ? copy_errno : EIO));
    }
    return ok;
}

bool CopyFileTo(const QString &source, const QString &destination, QString &errText,
                bool overwrite) {
    errText.clear();
    if (!FileExists(source)) {
        errText = QStringLiteral("File not found: ") + source;
        return false;
    }
    if (QFileInfo(destination).isDir()) {
        errText = QStringLiteral("Destination is a folder: ") + destination;
        return false;
    }
    if (QFileInfo::exists(destination)) {
        if (!overwrite) {
            errText = QStringLiteral("File already exists: ") + destination;
            return false;
        }
    }
    // Copied into a fresh file beside the destination and moved over it only
    // when complete: a failed copy never leaves a half-written destination.
    ReplacementFile out;
    if (!out.open(destination, errText)) {
        return false;
    }
    if (!CopyFileContents(source, out.tempPath(), errText)) {
        errText = QStringLiteral("Unable to write ") + destination + QStringLiteral(": ") + errText;
        return false;
    }
    return out.commit(errText);
}

bool NewFileCreatable(const QString &path) {
    if (FileNameError(path) != 0 || QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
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
    const QString ext =
        extension.startsWith(QLatin1Char('.')) ? extension : QLatin1Char('.') + extension;
    QString candidate;
    for (int n = 1; n <= 99; ++n) {
        candidate = f + baseName + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')) + ext;
        if (NewFileCreatable(candidate)) {
            ui.pause(100, Wait::NewName);
            return candidate;
        }
    }
    errText =
        QStringLiteral("On 99th attempt, ") + candidate + QStringLiteral(" was not creatable.");
    return {};
}

QString FirstFixedDrive() {
    QString base;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QFileInfo rt(QString::fromLocal8Bit(runtime));
    if (!runtime.isEmpty() && rt.isAbsolute() && rt.isDir() && !rt.isSymLink() && rt.isWritable()) {
        base = rt.absoluteFilePath() + QStringLiteral("/velta");
    } else {
        base = QDir::tempPath() + QStringLiteral("/velta-") + QString::number(::getuid());
    }
    const QByteArray b = QFile::encodeName(base);
    if (::mkdir(b.constData(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    struct stat st {};
    if (::lstat(b.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return {};  // a link, a file or someone else's folder
    }
    if ((st.st_mode & 077) != 0 && ::chmod(b.constData(), 0700) != 0) {
        return {};
    }
    return base;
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

QString CreateWorkingFolder(const QString &name, bool withSeparator) {
    const QString base = FirstFixedDrive();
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

bool HasRiskyExtension(const QString &fileName, bool shortList, QString &extension) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return false;
    }
    const QString ext = fileName.mid(dot + 1).toUpper();
    bool risky = ext.startsWith(QLatin1String("XL")) || ext.startsWith(QLatin1String("OV"));
    if (!risky && shortList) {
        static const QStringList kShort = {QStringLiteral("386"), QStringLiteral("BIN"),
                                           QStringLiteral("COM"), QStringLiteral("DLL"),
                                           QStringLiteral("DOC"), QStringLiteral("DRV"),
                                           QStringLiteral("EXE"), QStringLiteral("SCR"),
                                           QStringLiteral("SYS"), QStringLiteral("INI"),
                                           QStringLiteral("BAT")};
        risky = kShort.contains(ext);
    }
    if (risky) {
        extension = ext;
    }
    return risky;
}

double FileRandomness(const QString &path, int32_t count) {
    if (count <= 0 || !FileExists(path)) {
        return kFileRandomnessFailed;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return kFileRandomnessFailed;
    }
    // A block's entropy is minus the sum of p * log2(p), p = f / n, over its
    // byte values. In a full block n is `count`, so p * log2(p) comes from a
    // table made once with the very same expression, and the sum runs over
    // all 256 values in the same order (an absent value subtracts 0): the
    // same value to the last bit, without a log2 per value and block. A
    // shorter last block takes the expression itself.
    constexpr int32_t kLargestTable = 1 << 16;
    const bool tabled = count <= kLargestTable;
    QList<double> table(tabled ? count + 1 : 0, 0.0);
    for (int32_t f = 1; f < table.size(); ++f) {
        const double p = f / static_cast<double>(count);
        table[f] = p * std::log2(p);
    }
    const double *const plogp = table.constData();
    auto entropy = [&](const uint32_t *freq, qint64 got) {
        double h = 0.0;
        if (got == count && tabled) {
            for (int v = 0; v < 256; ++v) {
                h -= plogp[freq[v]];
            }
            return h;
        }
        const double n = static_cast<double>(got);
        for (int v = 0; v < 256; ++v) {
            if (freq[v] != 0) {
                const double p = freq[v] / n;
                h -= p * std::log2(p);
            }
        }
        return h;
    };
    // Many blocks per read.
    const qint64 perRead = tabled ? qMax<qint64>(1, kLargestTable / count) * count : count;
    QByteArray buffer(perRead, Qt::Uninitialized);
    char *const raw = buffer.data();
    const auto *bytes = reinterpret_cast<const uint8_t *>(raw);
    double sum = 0.0;
    qint64 blocks = 0;
    for (;;) {
        qint64 got = 0;
        while (got < perRead) {
            const qint64 n = file.read(raw + got, perRead - got);
            if (n < 0) {
                return kFileRandomnessFailed;
            }
            if (n == 0) {
                break;
            }
            got += n;
        }
        for (qint64 at = 0; at < got; at += count) {
            const qint64 n = qMin<qint64>(count, got - at);
            uint32_t freq[256] = {};
            for (qint64 i = 0; i < n; ++i) {
                ++freq[bytes[at + i]];
            }
            sum += entropy(freq, n) / 8.0;
            ++blocks;
        }
        if (got < perRead) {
            break;
        }
    }
    return blocks == 0 ? kFileRandomnessFailed : sum / static_cast<double>(blocks);
}

int64_t FileLength64(const QString &path) {
    const int32_t bad = FileNameError(path);
    if (bad != 0) {
        return -int64_t{bad};
    }
    const int32_t n = FileLength(path);
    return n < std::numeric_limits<int32_t>::max() ? int64_t{n} : QFileInfo(path).size();
}

QString NamePart(const QString &path) {
    const qsizetype i = LastSeparator(path);
    return i < 0 ? path : path.mid(i + 1);
}

QString AsciiLower(const QString &text) {
    QString out = text;
    for (QChar &c : out) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
            c = QChar(c.unicode() + 32);
        }
    }
    return out;
}

QString SiblingTempPath(const QString &path) {
    const QString folder = FolderOfPath(path, false);
    for (;;) {
        const QString candidate =
            folder +
            QStringLiteral(".velta-%1.part")
                .arg(QRandomGenerator::global()->generate() & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink()) {
            return candidate;
        }
    }
}

bool ReplaceFile(const QString &from, const QString &to, QString &errText) {
    errText.clear();
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        errText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

void RemoveWorkingFolders(const QString &folder) {
    const QString base = FirstFixedDrive();
    if (base.isEmpty()) {
        return;
    }
    const QString f = WithoutSeparator(folder);
    // Only a numbered folder directly inside the base.
    if (f.size() < base.size() + 5 || !f.startsWith(base + kSep) ||
        f.indexOf(kSep, base.size() + 1) >= 0) {
        return;
    }
    const QString name = f.mid(base.size() + 1);
    const QString stem = name.left(name.size() - 3);
    if (!IsWorkingFolderName(stem, name)) {
        return;
    }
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
    RemoveStaleFolders(base, stem);
}

}  // namespace velta
