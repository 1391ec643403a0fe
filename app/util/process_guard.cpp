/*
 * Keeps a fixed table of registered temporary files and working folders that a signal handler can
 * clean using only system calls. A guard claims a free slot, fills in the folder descriptor and
 * name, and only then marks it active. The handler removes the entries of each active slot: names
 * starting with the slot's prefix, or everything in a whole folder, which is then removed itself.
 * Free marks a slot closing before closing its descriptors, so the handler never uses one that is
 * being closed.
 */
#include "util/process_guard.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velta {

namespace {

// At most this many guards at once; beyond that, hold() and GuardWorkingFolder fail.
constexpr int kSlots = 64;
// A name plus its terminating NUL must fit, so CopyName refuses names of 256 bytes or more.
constexpr size_t kNameBytes = 256;

// A slot goes Free, Filling (Claim), Active (filled), Closing (Free), then back to Free; only
// Active slots are cleaned.
enum SlotState : int { kFree = 0, kFilling = 1, kActive = 2, kClosing = 3 };

// Everything the handler reads is here, filled before the slot turns
// active: descriptors and names, nothing to allocate or convert.
struct Slot {
    std::atomic<int> state{kFree};
    bool whole_folder = false;
    int dir_fd = -1;          // the folder the entries are in
    int parent_fd = -1;       // whole_folder: the folder holding it
    char name[kNameBytes]{};  // file name prefix, or the folder's own name
};

Slot g_slots[kSlots];
// getdents64 output for the handler; static, so the handler allocates nothing.
alignas(8) char g_dents[8192];

// Matches the kernel's getdents64 record: each entry is d_reclen bytes, and d_name is
// NUL-terminated.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// An empty prefix matches any name; a shorter `s` fails when its NUL meets a prefix character.
bool StartsWith(const char *s, const char *prefix) {
    while (*prefix != '\0') {
        if (*s++ != *prefix++) {
            return false;
        }
    }
    return true;
}

bool IsDot(const char *name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Async-signal-safe: system calls only.
void Clean(Slot &slot) {
    // Rewinds first, since earlier reads may have left the descriptor's offset at the end of the
    // listing.
    if (::lseek(slot.dir_fd, 0, SEEK_SET) < 0) {
        return;
    }
    // Unlinking while reading can make getdents skip entries: read again
    // until a pass removes nothing.
    for (int pass = 0; pass < 8; ++pass) {
        bool removed = false;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, slot.dir_fd, g_dents, sizeof g_dents);
            if (n <= 0) {
                break;
            }
            for (long at = 0; at < n;) {
                const auto *d = reinterpret_cast<const LinuxDirent64 *>(g_dents + at);
                at += d->d_reclen;
                // Skips "." and "..". A file guard only touches names with its prefix; for
                // "x.part", "x.part.tmp" goes too.
                if (IsDot(d->d_name) || (!slot.whole_folder && !StartsWith(d->d_name, slot.name))) {
                    continue;
                }
                // A working folder's own mark is an empty folder.
                bool gone = ::unlinkat(slot.dir_fd, d->d_name, 0) == 0;
                // Only empty subfolders go this way (AT_REMOVEDIR fails otherwise), such as the
                // ".locked" mark.
                if (!gone && errno == EISDIR && slot.whole_folder) {
                    gone = ::unlinkat(slot.dir_fd, d->d_name, AT_REMOVEDIR) == 0;
                }
                removed = gone || removed;
            }
        }
        if (!removed || ::lseek(slot.dir_fd, 0, SEEK_SET) < 0) {
            break;
        }
    }
    // Removes the emptied folder by its name in the parent; this fails quietly if something is
    // still inside.
    if (slot.whole_folder) {
        ::unlinkat(slot.parent_fd, slot.name, AT_REMOVEDIR);
    }
}

void CleanAll() {
    for (Slot &slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) == kActive) {
            Clean(slot);
        }
    }
}

void OnSignal(int sig) {
    // errno is restored because the handler may have interrupted code that is about to read it.
    const int saved = errno;
    CleanAll();
    errno = saved;
    // End the process as the signal would have.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The compare-exchange gives each slot to one caller only, even when threads claim at the same
// time.
int Claim() {
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (g_slots[i].state.compare_exchange_strong(expected, kFilling)) {
            return i;
        }
    }
    return -1;
}

void Free(int i) {
    if (i < 0 || i >= kSlots) {
        return;
    }
    Slot &slot = g_slots[i];
    slot.state.store(kClosing, std::memory_order_release);
    // A whole folder's descriptor belongs to the caller, so only the parent descriptor opened here
    // is closed.
    if (slot.dir_fd >= 0 && !slot.whole_folder) {
        ::close(slot.dir_fd);
    }
    if (slot.parent_fd >= 0) {
        ::close(slot.parent_fd);
    }
    slot.dir_fd = slot.parent_fd = -1;
    slot.state.store(kFree, std::memory_order_release);
}

// Copies the NUL as well; QByteArray data is NUL-terminated.
bool CopyName(char *to, const QByteArray &name) {
    if (name.isEmpty() || static_cast<size_t>(name.size()) >= kNameBytes) {
        return false;
    }
    std::memcpy(to, name.constData(), static_cast<size_t>(name.size()) + 1);
    return true;
}

}  // namespace

void HardenProcess() {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void RemoveTemporaryFilesOnSignals() {
    // Blocking all three signals during the handler keeps a second signal from starting another
    // cleaning pass midway.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&sa.sa_mask, sig);
    }
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(sig, &sa, nullptr);
    }
}

// Any slot held before is dropped first; the folder is the path's folder, and the prefix is its
// file name.
bool TemporaryFileGuard::hold(const QString &path) {
    release();
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.path());
    const int i = Claim();
    if (i < 0) {
        return false;
    }
    Slot &slot = g_slots[i];
    slot.whole_folder = false;
    slot.parent_fd = -1;
    slot.dir_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (slot.dir_fd < 0 || !CopyName(slot.name, QFile::encodeName(info.fileName()))) {
        Free(i);
        return false;
    }
    slot.state.store(kActive, std::memory_order_release);
    slot_ = i;
    return true;
}

void TemporaryFileGuard::release() {
    Free(slot_);
    slot_ = -1;
}

int GuardWorkingFolder(int folder_fd, const QString &folder) {
    QString f = folder;
    // With trailing slashes removed, "/tmp/velta-1000/run001/" gives the parent "/tmp/velta-1000"
    // and the name "run001".
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) {
        f.chop(1);
    }
    const QFileInfo info(f);
    const int i = Claim();
    if (i < 0) {
        return -1;
    }
    Slot &slot = g_slots[i];
    slot.whole_folder = true;
    slot.dir_fd = folder_fd;
    slot.parent_fd =
        ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (slot.parent_fd < 0 || !CopyName(slot.name, QFile::encodeName(info.fileName()))) {
        Free(i);
        return -1;
    }
    slot.state.store(kActive, std::memory_order_release);
    return i;
}

void ReleaseWorkingFolderGuard(int slot) { Free(slot); }

}  // namespace velta
