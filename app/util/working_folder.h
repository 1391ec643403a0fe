#pragma once
// The program's working folders: numbered folders in a private per-user
// base, each locked by the process that made it.
#include <QString>

namespace velta {

// The private per-user base of the working folders: $XDG_RUNTIME_DIR/velta
// when usable, else <temp>/velta-<uid>; mode 0700; empty when it is a
// symbolic link, owned by another user or cannot be made.
QString FirstFixedDrive();
// name + 001..999 inside FirstFixedDrive(), created; "/" appended with
// withSeparator. Empty on failure. The process holds a lock (flock) on the
// folder until RemoveWorkingFolders or its end; first, folders of the name
// whose lock nobody holds (their process is gone) are removed.
QString CreateWorkingFolder(const QString &name, bool withSeparator);
// True for a folder CreateWorkingFolder made in this process and still holds.
bool IsOwnWorkingFolder(const QString &folder);
// Removes `folder` when this process made it, and every folder of its name
// whose owner is gone; never one another running process holds. Only
// directly inside FirstFixedDrive().
void RemoveWorkingFolders(const QString &folder);
// Makes the user's home folder current.
void GoToFixedDriveRoot();

}  // namespace velta
