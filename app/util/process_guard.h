#pragma once
// What a process running Velta does so that it keeps its secrets and leaves
// no files behind: no core files and no ptrace attach while it holds a key,
// and the temporary files of a run removed when SIGINT, SIGTERM or SIGHUP
// ends it. A kill -9 cannot be caught: the working folder it leaves is
// removed by the next start (see CreateWorkingFolder).
#include <QString>

namespace velta {

// RLIMIT_CORE 0 and PR_SET_DUMPABLE 0 (which also refuses ptrace attach by
// other processes of the user). Called first thing by each program.
void HardenProcess();

// Installs the handler that removes the registered temporary files and
// working folders on SIGINT, SIGTERM and SIGHUP, then lets the signal end
// the process as it would have.
void RemoveTemporaryFilesOnSignals();

// A temporary file the signal handler removes while the guard is held: the
// entries of the file's folder whose names begin with the file's name (so
// the temporaries that a writer such as QSaveFile makes from it go too).
// Dropping the guard does not remove the file.
class TemporaryFileGuard {
public:
    TemporaryFileGuard() = default;
    explicit TemporaryFileGuard(const QString &path) { hold(path); }
    ~TemporaryFileGuard() { release(); }
    TemporaryFileGuard(const TemporaryFileGuard &) = delete;
    TemporaryFileGuard &operator=(const TemporaryFileGuard &) = delete;

    // False when the folder cannot be opened or every slot is taken.
    bool hold(const QString &path);
    void release();

private:
    int slot_ = -1;
};

// A working folder emptied and removed by the signal handler. `folder_fd`
// is an open descriptor of the folder (it stays the caller's).
int GuardWorkingFolder(int folder_fd, const QString &folder);
void ReleaseWorkingFolderGuard(int slot);

}  // namespace velta
