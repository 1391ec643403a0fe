#pragma once
// Names for new files.
#include <QString>

namespace velta {

class UiPort;

// True when no file of that name exists and one can be created there.
bool NewFileCreatable(const QString &path);
// Waits 100 ms through `ui` after finding the name.
QString NewNumberedFileName(const QString &folder, const QString &baseName,
                            const QString &extension, QString &errText, UiPort &ui);
// A name no file or link has yet, beside `path` (".velta-XXXXXX.part").
QString SiblingTempPath(const QString &path);

}  // namespace velta
