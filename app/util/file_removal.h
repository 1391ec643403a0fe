#pragma once
// Deleting files and folders.
#include <QString>

namespace velta {

class UiPort;

// Retries a failed deletion three times, waiting 500 ms through `ui`.
bool KillFile(const QString &path, UiPort &ui, bool clearHidden = true, bool clearReadOnly = true,
              bool clearSystem = true);
// True with "Folder not found" when the folder is missing; otherwise deletes
// the files directly in it and returns false (as callers expect).
bool EmptyFolder(const QString &folder, QString &errText, UiPort &ui);
bool RemoveFolder(const QString &folder, QString &errText, bool force);

}  // namespace velta
