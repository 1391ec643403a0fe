#pragma once
// Files the program writes for the person: the kind of a file at a path, and
// a result written beside its target and moved into place only when
// complete, so an existing file changes only by a complete result.
#include <QString>
#include <cstdint>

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
    // `target` names: a symbolic link is kept and the file it points to is
    // replaced. The file has no name (O_TMPFILE) where the file system
    // allows, else a short one (".velta-XXXXXX.part"). Refused (false,
    // `errText`) for a target that is not a regular file or a link to one,
    // and for a folder where no file can be created.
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

    // Gives the result the existing target's mode (and owner, where
    // allowed) or a new file's mode, flushes it to the disk and renames it
    // over the target.
    bool commit(QString &errText);
    // Keeps the result under `path`, or, when a file has that name, the
    // first free one of path.1, path.2, ... (returned in `kept`), with the
    // target's mode when the target exists.
    bool keepAs(const QString &path, QString &kept, QString &errText);
    // Removes the temporary file.
    void discard();

private:
    // Renames the result to `to`, replacing it or not, with the mode (and
    // owner) of the file `like` when that exists, else a new file's.
    bool finish(const QString &to, const QString &like, bool replace, QString &errText);
    // The taken file renamed over the target.
    bool commitTaken(QString &errText);

    QString target_;
    QString folder_;
    QString temp_;
    QString taken_;  // a complete file moved over the target at commit()
    bool nameless_ = true;
    int fd_ = -1;  // the nameless file
    int dir_fd_ = -1;
    int last_errno_ = 0;
    TemporaryFileGuard guard_;
};

}  // namespace velta
