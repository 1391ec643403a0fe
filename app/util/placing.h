#pragma once
// The system calls that put a file in place, for every file system: those
// without O_TMPFILE, hard links or rename flags (FAT and exFAT on a USB
// stick, some network mounts) included. Return values are 0 or an errno.
#include <QByteArray>
#include <QString>

namespace velta {

// Renames `from` to `to` in the folder `dir_fd` unless `to` exists (EEXIST
// then): renameat2(RENAME_NOREPLACE), else link and unlink, else a name
// claimed by an exclusive create and renamed over.
int RenameNoReplace(int dir_fd, const QByteArray &from, const QByteArray &to);
// Swaps the files at `a` and `b` in one step (RENAME_EXCHANGE); EINVAL where
// the file system cannot.
int RenameExchange(int dir_fd, const QByteArray &a, const QByteArray &b);
// Puts the folder's entries on the disk, so a crash keeps a new name.
int SyncFolder(int dir_fd);

// Why the symbolic link `link`, owned by `link_uid`, is not to be followed:
// the kernel's protected-symlinks rule (only its owner, or the owner of the
// folder, follows a link in a sticky folder every user may write to).
// Empty when it may be followed.
QString LinkNotFollowedReason(const QString &link, unsigned link_uid);

// The temporary files beside a target: ".velta-XXXXXX.part", and what a
// writer makes of such a name. The first is held by a lock (flock) for as
// long as its process works on it.
bool IsTemporaryName(const QByteArray &name);
// Creates a new temporary file in the folder, mode 0600, locked; returns its
// descriptor (the lock goes with it) and its name, or -1 with errno.
int CreateLockedTemporary(int dir_fd, QByteArray &name);
// Removes the temporary files in the folder whose lock nobody holds: what a
// run ended by kill -9 (or a power cut) left there. Returns how many.
int RemoveLeftTemporaries(int dir_fd);

QString ErrnoText(int error);

}  // namespace velta
