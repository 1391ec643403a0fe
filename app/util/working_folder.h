#pragma once
// The program's working folders: numbered folders in a private per-user
// base, each locked by the process that made it.
#include <QString>
#include <QStringList>

namespace velta {

// The private per-user base of the working folders: the first usable of
// $XDG_RUNTIME_DIR/velta, $TMPDIR/velta-<uid>, /tmp/velta-<uid> and
// $XDG_CACHE_HOME/velta (else ~/.cache/velta), made with mode 0700. A place
// that is a symbolic link, no folder, or another user's is passed over (a
// folder another user made at the name in /tmp locks nobody out); `notes`
// gets a sentence for each variable that names no folder and each place
// passed over, with why. Empty when no place will do.
QString ChooseWorkingBase(QStringList *notes);
QString FirstFixedDrive();  // ChooseWorkingBase without the notes
// name + 001..999 inside the base, created; "/" appended with
// withSeparator. Empty on failure (`notes` then say why). The process holds
// a lock (flock) on the folder until RemoveWorkingFolders or its end;
// first, folders of the name whose lock nobody holds (their process is
// gone) are removed.
QString CreateWorkingFolder(const QString &name, bool withSeparator, QStringList *notes = nullptr);
// What the person is told of `notes`: where the working folder went and
// why not where it usually goes, or, with no folder, why there is none.
// Empty without notes.
QString WorkingFolderNote(const QString &folder, const QStringList &notes);
// True for a folder CreateWorkingFolder made in this process and still holds.
bool IsOwnWorkingFolder(const QString &folder);
// Removes `folder` when this process made it, and every folder of its name
// whose owner is gone; never one another running process holds. Only
// directly inside FirstFixedDrive().
void RemoveWorkingFolders(const QString &folder);
// Makes the user's home folder current.
void GoToFixedDriveRoot();

}  // namespace velta
