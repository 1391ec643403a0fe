#pragma once
// Path text. Paths are native ("/" separators on Linux); "the name part" is
// the text after the last separator.
#include <QString>
#include <cstdint>

namespace velta {

constexpr int32_t kErrBadFileName = 52;
constexpr int32_t kErrFileNotFound = 53;
constexpr int32_t kErrInputPastEnd = 62;
constexpr int32_t kErrPermissionDenied = 70;
constexpr int32_t kErrPathAccess = 75;

// 0 or kErrBadFileName for `path` as a file name (empty, NUL, too long).
int32_t FileNameError(const QString &path);

QString FolderOfPath(const QString &path, bool normalise);
QString FileNameOfPath(const QString &path, bool lowerCase);
QString ExtensionOfPath(const QString &path, bool lowerCase);
// Unchanged on a case-sensitive file system; drive letter up, rest down on
// Windows.
QString LowerCasePath(const QString &path);
void WithTrailingBackslash(QString &path);     // exactly one trailing separator
void WithoutTrailingBackslash(QString &path);  // keeps a root such as "/" or "C:\"
// The name part: after the last separator, the whole text when there is none.
QString NamePart(const QString &path);
// A-Z to a-z only: how the engine folds the names of the files it writes,
// so temporary names in the working folder match the file it reads.
QString AsciiLower(const QString &text);

// True for a name whose extension marks a type that may carry code.
bool HasRiskyExtension(const QString &fileName, bool shortList, QString &extension);

}  // namespace velta
