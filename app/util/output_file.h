#pragma once
// Files the program writes for the person: the kind of a file at a path, and
// a result written beside its target and moved into place only when
// complete, so an existing file changes only by a complete result, and only
// a file the person agreed to replace.
#include <QString>
#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <vector>

#include "util/process_guard.h"

namespace velta {

enum class FileKind { Missing, Regular, Folder, Fifo, Device, Socket, DanglingLink, Other };

// What is at `path`, following symbolic links.
FileKind KindOfFile(const QString &path);
// "a folder", "a FIFO (named pipe)", ... ; empty for Missing and Regular.
QString FileKindText(FileKind kind);
// True when both paths name one existing file (same device and inode),
// whatever the paths (links, "..", hard links).
bool SameFileOnDisk(const QString &a, const QString &b);

// The mode a new file gets here: 0666 less the process's umask.
uint32_t NewFileMode();

class ReplacementFile {
public:
    // `nameless` false: always a named temporary file, as on a file system
    // without O_TMPFILE.
    explicit ReplacementFile(bool nameless = true) : nameless_(nameless) {}
    ~ReplacementFile();  // removes the temporary file unless committed or kept
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    // Creates the temporary file, mode 0600, in the folder of the file
    // `target` names. A symbolic link is kept and the file it points to is
    // replaced, but only a link the kernel's protected-symlinks rule would
    // follow: not one owned by another user in a sticky folder every user
    // may write to (unless that user owns the folder). What is at the target
    // now is what commit() may replace (the caller has asked); a name that
    // is free now stays free for others: a file made there meanwhile is
    // never replaced. Temporary files that runs killed earlier left in the
    // folder are removed first. The file has no name (O_TMPFILE) where the
    // file system allows, else a short one (".velta-XXXXXX.part") held by a
    // lock while this process lives. Refused (false, `errText`) for a target
    // that is not a regular file or a link to one, a link not to be
    // followed, and a folder where no file can be created.
    bool open(const QString &target, QString &errText);
    bool isOpen() const { return !temp_.isEmpty(); }
    // The file replaced at the end (a link's target, else the target).
    const QString &target() const { return target_; }
    // A path through which the result is written and read: the named file,
    // or /proc/self/fd/N for a nameless one (open() it; a writer that
    // renames a file of its own over it cannot use it).
    const QString &tempPath() const { return temp_; }
    // The same file under a path of at most `max_bytes` bytes: tempPath(),
    // or, when that is longer, one through /proc/self/fd. Empty when neither
    // fits.
    QString shortTempPath(int max_bytes) const;
    int64_t tempSize() const;
    // Why the result cannot grow by `bytes` bytes: they are written after
    // what it holds and taken back. Empty when it can.
    QString growthProblem(int64_t bytes) const;

    // Takes the complete file `made` as the result, to be moved over the
    // target by commit() with a rename instead of copied, when both are on
    // one mounted file system. False, and nothing taken, when they are not
    // (or `made` is no regular file): the result is then written through
    // tempPath() as usual. `made` stays where it is until commit().
    bool takeByRename(const QString &made);
    bool tookByRename() const { return !taken_.isEmpty(); }

    // Gives the result the existing target's mode without set-user-ID and
    // set-group-ID (and its owner, where allowed) or a new file's mode,
    // flushes it to the disk, puts it in place and flushes the folder. A
    // target that was missing at open() and exists now is left alone: false,
    // `errText` says so.
    bool commit(QString &errText);
    // Keeps the result under `path`, or, when a file has that name, the
    // first free one of path.1, path.2, ... (returned in `kept`), with the
    // target's mode when the target exists. Never replaces a file.
    bool keepAs(const QString &path, QString &kept, QString &errText);
    // Removes the temporary file.
    void discard();

    friend bool CommitAll(const std::vector<ReplacementFile *> &files, QString &errText,
                          int &failed, const std::function<void(int)> &placing);

private:
    // Mode, owner and disk; a nameless result gets a name beside its target.
    bool ready(QString &errText);
    // Puts the ready result at `to`: over what is there when `replace`
    // (keeping the old file aside when `keep_old`), else only while the name
    // is free. 0 or an errno.
    int place(const QString &to, bool replace, bool keep_old);
    // place(), and where a taken file cannot be renamed after all, a copy;
    // `errText` names the file and gives the reason.
    bool putInPlace(const QString &to, bool replace, bool keep_old, QString &errText);
    // Undoes place(): the old file back at its name, or the new name gone.
    void takeBack();
    // After place(): the folder to the disk, the old file and the
    // temporaries gone.
    bool settle(QString &errText);
    // Closes and releases everything; removes nothing.
    void forget();
    void removeUnplacedTemp();

    QString target_;
    QString folder_;
    QString temp_;
    QString taken_;   // a complete file moved over the target at commit()
    QString named_;   // the nameless file's name, once it has one
    QString ready_;   // the file place() renames
    QString backup_;  // the old target, aside until the others are placed
    QString placed_at_;
    bool replace_ = false;  // the target existed at open(): replacing it was agreed
    bool nameless_ = true;
    bool placed_ = false;
    bool placed_new_name_ = false;  // place() took a free name (nothing to put back)
    dev_t placed_dev_ = 0;
    ino_t placed_ino_ = 0;
    int fd_ = -1;       // the nameless file
    int lock_fd_ = -1;  // holds the named file's lock
    int old_fd_ = -1;   // holds the old target's lock while it is aside
    int dir_fd_ = -1;
    int last_errno_ = 0;
    TemporaryFileGuard guard_;
    TemporaryFileGuard ready_guard_;
    TemporaryFileGuard backup_guard_;
};

// Puts several results in place, all or none: every one is made ready
// first (mode, disk, a name beside its target); then each is placed, the
// file it replaces kept aside until the last one is in place; when one
// cannot be placed, those placed before it are taken back (a replaced file
// returns to its name, a new name goes) and every result is discarded.
// `failed` is the index of the result that could not be made ready or
// placed (or, all placed, whose folder the disk did not take: then false
// too, with every result in place); `placing`, when given, is told the
// index before each is placed.
bool CommitAll(const std::vector<ReplacementFile *> &files, QString &errText, int &failed,
               const std::function<void(int)> &placing = {});

}  // namespace velta
