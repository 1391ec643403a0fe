#pragma once
// Existence and size of files.
#include <QString>
#include <cstdint>

namespace velta {

bool FileExists(const QString &path);  // false for folders and an empty path
bool IsFolder(const QString &path);    // trimmed of surrounding spaces first
// Length in bytes, capped at 2,147,483,647; -53 missing (or a folder), -52
// bad name (empty, NUL, too long), -75 not accessible.
int32_t FileLength(const QString &path);
// Length in bytes without the cap; the same negative error numbers.
int64_t FileLength64(const QString &path);

}  // namespace velta
