/*
 * Tells whether a path names an existing file or folder, and how long a file is, checking the name
 * with FileNameError before touching the disk.
 */
#include "util/file_existence.h"

#include "util/file_names.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <sys/stat.h>

namespace velta {

bool FileExists(const QString &path) {
    if (FileNameError(path) != 0) {
        return false;
    }
    const QFileInfo info(path);
    // Anything that exists and is not a folder counts as a file.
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
    // stat follows links, so a link gives its target's size and a dangling link counts as missing.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? -kErrFileNotFound
               : errno == ENAMETOOLONG             ? -kErrBadFileName
                                                   : -kErrPathAccess;
    }
    if (S_ISDIR(st.st_mode)) {
        return -kErrFileNotFound;
    }
    // Sizes above INT32_MAX are capped: a 3 GiB file gives 2147483647.
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

int64_t FileLength64(const QString &path) {
    const int32_t bad = FileNameError(path);
    if (bad != 0) {
        return -int64_t{bad};
    }
    const int32_t n = FileLength(path);
    // Only a capped length is read again through QFileInfo; errors and smaller sizes pass through
    // unchanged.
    return n < std::numeric_limits<int32_t>::max() ? int64_t{n} : QFileInfo(path).size();
}

}  // namespace velta
