// The engine's few calls to the operating system: opening, reading, writing,
// trimming and closing files, and telling whether two paths name one file.
// Everything that differs between POSIX systems and Windows stays here.
#include "internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <limits.h>
#include <wchar.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ombra {

#if defined(_WIN32)
namespace {

// The path in UTF-16, decoded as the -A file functions would decode it. A
// path of MAX_PATH characters or more (folder and name may reach 511) gets
// the \\?\ form, which lifts that limit; it must be absolute and is taken
// literally, so it is made from the full path. Null when the path cannot be
// converted or memory runs out; free() the result.
wchar_t *wide_path(const char *path) {
    const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int n = MultiByteToWideChar(code_page, 0, path, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    wchar_t *wide = static_cast<wchar_t *>(malloc(static_cast<size_t>(n) * sizeof(wchar_t)));
    if (wide == nullptr) return nullptr;
    MultiByteToWideChar(code_page, 0, path, -1, wide, n);

    const bool verbatim = wcsncmp(wide, L"\\\\?\\", 4) == 0 || wcsncmp(wide, L"\\\\.\\", 4) == 0;
    const DWORD full_size = verbatim ? 0 : GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (full_size <= MAX_PATH) return wide;  // also when it cannot be resolved: opening fails

    // \\server\share\... becomes \\?\UNC\server\share\...; C:\... becomes \\?\C:\...
    const size_t prefix = 8;
    wchar_t *full = static_cast<wchar_t *>(malloc((full_size + prefix) * sizeof(wchar_t)));
    if (full == nullptr) {
        free(wide);
        return nullptr;
    }
    const DWORD got = GetFullPathNameW(wide, full_size, full + prefix, nullptr);
    free(wide);
    if (got == 0 || got >= full_size) {
        free(full);
        return nullptr;
    }
    wchar_t *body = full + prefix;
    if (body[0] == L'\\' && body[1] == L'\\') {
        body -= 6;  // keeps the second backslash of \\server
        memcpy(body, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
    } else {
        body -= 4;
        memcpy(body, L"\\\\?\\", 4 * sizeof(wchar_t));
    }
    memmove(full, body, (wcslen(body) + 1) * sizeof(wchar_t));
    return full;
}

}  // namespace

int open_file(const char *path, FileMode mode) {
    // Binary: text mode would turn bytes 0x0A into 0x0D 0x0A and stop reading
    // at 0x1A. Not inherited: a child process of the caller gets no handle.
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (mode) {
    case FileMode::read: flags |= _O_RDONLY; break;
    case FileMode::write_keep: flags |= _O_WRONLY | _O_CREAT; break;
    case FileMode::write_truncate: flags |= _O_WRONLY | _O_CREAT | _O_TRUNC; break;
    }
    wchar_t *wide = wide_path(path);
    if (wide == nullptr) return -1;
    const int fd = _wopen(wide, flags, _S_IREAD | _S_IWRITE);
    free(wide);
    return fd;
}

bool close_file(int fd) { return _close(fd) == 0; }

namespace {
// _read and _write count in unsigned int.
inline unsigned io_count(size_t length) {
    return length > static_cast<size_t>(INT_MAX) ? static_cast<unsigned>(INT_MAX)
                                                 : static_cast<unsigned>(length);
}
inline int64_t read_some(int fd, void *data, size_t length) {
    return _read(fd, data, io_count(length));
}
inline int64_t write_some(int fd, const void *data, size_t length) {
    return _write(fd, data, io_count(length));
}
}  // namespace

bool trim_file(int fd, int64_t length) {
    struct _stat64 st;
    if (_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG && st.st_size > length) {
        return _chsize_s(fd, length) == 0;
    }
    return true;
}

namespace {
// The stat() of the C runtime has no file identity (st_ino is 0): the file's
// volume and index come from its handle.
bool file_identity(const char *path, BY_HANDLE_FILE_INFORMATION *id) {
    wchar_t *wide = wide_path(path);
    if (wide == nullptr) return false;
    // No access asked for, every sharing allowed: only the file's attributes are read.
    HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    free(wide);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, id) != 0;
    CloseHandle(h);
    return ok;
}
}  // namespace

bool same_file(const char *a, const char *b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!file_identity(a, &ia) || !file_identity(b, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

#else  // POSIX

int open_file(const char *path, FileMode mode) {
    switch (mode) {
    case FileMode::read: return ::open(path, O_RDONLY | O_CLOEXEC);
    case FileMode::write_keep: return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    case FileMode::write_truncate:
        return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    return -1;
}

bool close_file(int fd) { return ::close(fd) == 0; }

namespace {
inline int64_t read_some(int fd, void *data, size_t length) { return ::read(fd, data, length); }
inline int64_t write_some(int fd, const void *data, size_t length) {
    return ::write(fd, data, length);
}
}  // namespace

bool trim_file(int fd, int64_t length) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > length) {
        return ftruncate(fd, length) == 0;
    }
    return true;
}

bool same_file(const char *a, const char *b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#endif

int64_t read_full(int fd, void *data, size_t length) {
    uint8_t *p = static_cast<uint8_t *>(data);
    size_t done = 0;
    while (done < length) {
        const int64_t n = read_some(fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool write_full(int fd, const void *data, size_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < length) {
        const int64_t n = write_some(fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

const char *name_part(const char *path) {
    const char *name = path;
    for (const char *p = path; *p != '\0'; ++p) {
#if defined(_WIN32)
        if (*p == '/' || *p == '\\') name = p + 1;
#else
        if (*p == '/') name = p + 1;  // a backslash is a character of a name here
#endif
    }
    return name;
}

bool form_output_path(const char *folder, const char *image_path, char *out) {
    const char *name = name_part(image_path);
    size_t folder_length = strlen(folder);
    size_t name_length = strlen(name);
    if (folder_length + name_length > static_cast<size_t>(OMBRA_MAX_OUTPUT_PATH)) return false;
    memcpy(out, folder, folder_length);
    memcpy(out + folder_length, name, name_length + 1);
    return true;
}

}  // namespace ombra
