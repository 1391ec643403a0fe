// Results written beside their target: what may be replaced and how (mode,
// owner, links), what is refused, what is left on failure and when a signal
// ends the process; the process's own protections.
#include "util/fileutil.h"
#include "util/output_file.h"
#include "util/process_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "file_fixture.h"
#include "support/file_states.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velta {
namespace {

using test::LeftBehind;
using test::ModeOf;

// Reads the whole file; a file that cannot be opened gives an empty array, so a content check
// against it fails instead of aborting the test.
QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens without O_CREAT, so the path must already exist, as tempPath() does after a successful
// open(); O_TRUNC drops any earlier content.
bool WriteInto(const QString &path, const QByteArray &bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // Short-circuit keeps write() off a failed descriptor; a short write counts as failure, since
    // all bytes must go in one call.
    const bool ok = fd >= 0 && ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) ==
                                   bytes.size();
    // Only a descriptor that was really opened is closed, and the result of close is not looked
    // at.
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// Each case with a nameless temporary file (O_TMPFILE) and with a named one.
class Replacement : public test::FileFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter goes straight to the ReplacementFile constructor: true for the nameless
    // temporary, false for the named one.
    bool nameless() const { return GetParam(); }
    // Every case must end with LeftBehind reporting nothing in the fixture folder; the message
    // lists whatever stayed, to show which temporary leaked.
    void TearDown() override {
        EXPECT_TRUE(LeftBehind(dir_.path()).isEmpty())
            << LeftBehind(dir_.path()).join(' ').toStdString();
    }
    // Creation applies the umask, so the exact mode is set afterwards; chmod's result is not
    // checked here, and the cases that depend on the mode assert it with ModeOf.
    QString chmodded(const QString &name, const QByteArray &content, mode_t mode) {
        const QString p = write(name, content);
        ::chmod(QFile::encodeName(p).constData(), mode);
        return p;
    }
};

TEST_P(Replacement, ANewFileGetsTheUsualModeOnlyWhenComplete) {
    const QString target = dir_.filePath(QStringLiteral("new.bin"));
    ReplacementFile out(nameless());
    QString error;
    ASSERT_TRUE(out.open(target, error)) << error.toStdString();
    // Mode 0600 is expected from the moment open() succeeds, before any byte is written.
    EXPECT_EQ(ModeOf(out.tempPath()), 0600u) << "private while it is written";
    // A nameless temporary has no folder of its own to compare, so the placement check applies
    // only to the named one.
    if (!nameless()) {
        EXPECT_EQ(QFileInfo(out.tempPath()).absolutePath(), dir_.path()) << "beside the target";
    }
    ASSERT_TRUE(WriteInto(out.tempPath(), "complete"));
    // Until commit the target must not exist at all, so a reader never sees a partial file under
    // its name.
    EXPECT_FALSE(QFileInfo::exists(target));
    ASSERT_TRUE(out.commit(error)) << error.toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("complete"));
    // Compared with NewFileMode() instead of a fixed number, because the mode a new file gets is
    // decided by that function.
    EXPECT_EQ(ModeOf(target), NewFileMode());
}

// The mode and owner stay; set-user-ID and set-group-ID do not: they were
// granted to the program that was there, not to this data.
TEST_P(Replacement, AnExistingFileKeepsItsModeAndOwner) {
    // Plain permissions pass unchanged, and the set-ID bits are cleared: 04755 loses 04000 and
    // becomes 0755; 02750 loses 02000 and becomes 0750; 06711 loses both and becomes 0711.
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0600, 0600}, {0640, 0640}, {04755, 0755}, {02750, 0750}, {06711, 0711}};
    // Only root can hand the file to another owner, so the owner half of the check runs only then;
    // the mode cases run for everyone.
    const bool root = ::geteuid() == 0;
    for (const auto &c : cases) {
        const QString target = chmodded(QStringLiteral("old.bin"), "old", c.before);
        if (root) {
            // 65534 serves as an owner different from the one running the test, so a preserved
            // owner can be told apart from the creator.
            ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
            ::chmod(QFile::encodeName(target).constData(), c.before);  // chown drops the bits
        }
        ASSERT_EQ(ModeOf(target), c.before);
        ReplacementFile out(nameless());
        QString error;
        ASSERT_TRUE(out.open(target, error)) << error.toStdString();
        ASSERT_TRUE(WriteInto(out.tempPath(), "new"));
        ASSERT_TRUE(out.commit(error)) << error.toStdString();
        EXPECT_EQ(ReadAll(target), QByteArray("new"));
        EXPECT_EQ(ModeOf(target), c.after) << std::oct << c.before;
        if (root) {
            EXPECT_EQ(QFileInfo(target).ownerId(), 65534u);
        }
        // Removed so that the next case creates the file afresh under the same name.
        QFile::remove(target);
    }
}

TEST_P(Replacement, ALinkStaysAndItsTargetIsReplaced) {
    QDir(dir_.path()).mkdir(QStringLiteral("real"));
    const QString real = chmodded(QStringLiteral("real/file.bin"), "old", 0640);
    const QString link = dir_.filePath(QStringLiteral("link.bin"));
    ASSERT_TRUE(QFile::link(real, link));
    ReplacementFile out(nameless());
    QString error;
    ASSERT_TRUE(out.open(link, error)) << error.toStdString();
    // target() reports the resolved file, not the link, and that is the path that gets replaced.
    EXPECT_EQ(out.target(), real);
    ASSERT_TRUE(WriteInto(out.tempPath(), "new"));
    ASSERT_TRUE(out.commit(error));
    // The link itself must still be a link: the rename goes to the real file, not over the link.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadAll(real), QByteArray("new"));
    EXPECT_EQ(ModeOf(real), 0640u);
    // Temporaries are made beside the resolved file, so the folder holding the real file is the
    // one checked for leftovers.
    EXPECT_TRUE(LeftBehind(dir_.filePath(QStringLiteral("real"))).isEmpty());
}

// Links in shared folders are followed as the kernel's protected-symlinks
// rule follows them, whatever the system's setting: a link another user
// planted in a folder such as /tmp never leads a run to a file of the user's.
TEST_P(Replacement, ALinkInASharedFolderIsFollowedOnlyWhereTheSystemWould) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a link to another user";
    }
    // Stands for any user other than root; the cases pair it against owner 0.
    constexpr uid_t kOther = 65534;
    const QString precious = write(QStringLiteral("precious"), "root's own");
    const struct {
        const char *label;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky folder every user writes to", 01777, 0, kOther, false},
        {"the folder owner's link there", 01777, kOther, kOther, true},
        {"the follower's own link there", 01777, 0, 0, true},
        {"another user's link in a folder that is not sticky", 0777, 0, kOther, true},
        {"another user's link in a sticky folder only its owner writes to", 01755, 0, kOther, true},
    };
    // Numbers the folders shared0, shared1, …, so each case starts in a fresh folder with its own
    // owner and mode.
    int n = 0;
    for (const auto &c : cases) {
        const QString folder = dir_.filePath(QStringLiteral("shared%1").arg(n++));
        const QByteArray f = QFile::encodeName(folder);
        // The folder is made private, then given its owner, and its final mode is applied last, so
        // the mode under test is exactly folder_mode.
        ASSERT_EQ(::mkdir(f.constData(), 0700), 0);
        ASSERT_EQ(::chown(f.constData(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(::chmod(f.constData(), c.folder_mode), 0);
        const QString link = folder + QStringLiteral("/stego.png");
        ASSERT_TRUE(QFile::link(precious, link));
        // lchown sets the owner of the link itself, not of the file it points to, which is what
        // the sticky-folder rule looks at.
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), c.link_owner, c.link_owner), 0);
        ReplacementFile out(nameless());
        QString error;
        // Only the first case is refused: the folder is sticky and writable by all, and the link's
        // owner is neither the folder's owner nor the follower.
        EXPECT_EQ(out.open(link, error), c.followed) << c.label << ": " << error.toStdString();
        if (c.followed) {
            ASSERT_TRUE(WriteInto(out.tempPath(), "replaced"));
            ASSERT_TRUE(out.commit(error)) << error.toStdString();
            EXPECT_EQ(ReadAll(precious), QByteArray("replaced")) << c.label;
            // Restores the content so that the next case can again tell a replacement apart.
            ASSERT_TRUE(WriteInto(precious, "root's own"));
        } else {
            // The refusal message must start with the link, the reason and the folder it sits in.
            EXPECT_TRUE(error.startsWith(link +
                                         QStringLiteral(" is a symbolic link that another "
                                                        "user owns, in ") +
                                         folder))
                << error.toStdString();
            EXPECT_EQ(ReadAll(precious), QByteArray("root's own"));
            // Nor through a link of one's own that leads to it.
            const QString mine = dir_.filePath(QStringLiteral("mine.png"));
            // A second link, in the fixture folder, leads to the refused one; the rule holds at
            // every step of the chain, and the error names the inner link.
            ASSERT_TRUE(QFile::link(link, mine));
            EXPECT_FALSE(out.open(mine, error));
            EXPECT_TRUE(error.startsWith(link)) << error.toStdString();
        }
    }
}

TEST_P(Replacement, WhatIsNotARegularFileIsRefused) {
    const QString fifo = dir_.filePath(QStringLiteral("fifo"));
    ASSERT_TRUE(test::MakeFifo(fifo));
    QDir(dir_.path()).mkdir(QStringLiteral("folder"));
    // A link to a name that does not exist; the return value is not checked, and the case below
    // expects it to be reported as dangling.
    QFile::link(dir_.filePath(QStringLiteral("nowhere")),
                dir_.filePath(QStringLiteral("dangling")));
    // Each path is paired with a fragment its error must contain; the last has no parent folder,
    // and the system's own ENOENT text is expected.
    const struct {
        QString path;
        const char *says;
    } cases[] = {{fifo, "a FIFO (named pipe)"},
                 {QStringLiteral("/dev/null"), "a device"},
                 {dir_.filePath(QStringLiteral("folder")), "a folder"},
                 {dir_.filePath(QStringLiteral("dangling")), "a symbolic link to a missing file"},
                 {dir_.filePath(QStringLiteral("missing/file")), "No such file or directory"}};
    for (const auto &c : cases) {
        ReplacementFile out(nameless());
        QString error;
        EXPECT_FALSE(out.open(c.path, error)) << c.path.toStdString();
        // Only a fragment is matched, so the wording around it may change.
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    }
}

TEST_P(Replacement, AnUncommittedResultLeavesNothing) {
    const QString target = write(QStringLiteral("keep.bin"), "the user's");
    {
        ReplacementFile out(nameless());
        QString error;
        ASSERT_TRUE(out.open(target, error));
        ASSERT_TRUE(WriteInto(out.tempPath(), "half of something"));
    }
    EXPECT_EQ(ReadAll(target), QByteArray("the user's"));
    // Hidden files are counted too, and only the target may remain.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_P(Replacement, KeptBesideUnderAFreeNameWithTheTargetsMode) {
    const QString target = chmodded(QStringLiteral("notes.txt"), "old", 0600);
    // Two rounds with the same requested name: the first takes ".partial", the second finds it
    // taken and gets ".partial.1"; the target itself is never touched.
    for (const char *expected : {"notes.txt.partial", "notes.txt.partial.1"}) {
        ReplacementFile out(nameless());
        QString error;
        QString kept;
        ASSERT_TRUE(out.open(target, error));
        ASSERT_TRUE(WriteInto(out.tempPath(), "recovered"));
        // 9 is the byte length of "recovered".
        EXPECT_EQ(out.tempSize(), 9);
        ASSERT_TRUE(out.keepAs(target + QStringLiteral(".partial"), kept, error))
            << error.toStdString();
        EXPECT_EQ(kept, dir_.filePath(QLatin1String(expected)));
        EXPECT_EQ(ReadAll(kept), QByteArray("recovered"));
        // The kept file takes the target's 0600, not the usual mode for new files.
        EXPECT_EQ(ModeOf(kept), 0600u);
    }
    EXPECT_EQ(ReadAll(target), QByteArray("old"));
}

// The engine takes paths of at most 255 bytes; a deep folder is reached
// through the process's descriptor of it.
TEST_P(Replacement, AShortPathReachesADeepFolder) {
    // Each appended segment adds 26 bytes, and the loop stops at 300 or more, so the path exceeds
    // the 255-byte limit.
    QString deep = dir_.path();
    while (QFile::encodeName(deep).size() < 300) {
        deep += QStringLiteral("/a-rather-long-folder-name");
    }
    ASSERT_TRUE(QDir().mkpath(deep));
    ReplacementFile out(nameless());
    QString error;
    ASSERT_TRUE(out.open(deep + QStringLiteral("/data.bin"), error));
    // Asks for a path of at most 255 bytes leading to the same temporary; an empty string would
    // mean none could be made.
    const QString shorter = out.shortTempPath(255);
    ASSERT_FALSE(shorter.isEmpty());
    EXPECT_LE(QFile::encodeName(shorter).size(), 255);
    ASSERT_TRUE(WriteInto(shorter, "through the short path"));
    ASSERT_TRUE(out.commit(error));
    EXPECT_EQ(ReadAll(deep + QStringLiteral("/data.bin")), QByteArray("through the short path"));
    EXPECT_TRUE(LeftBehind(deep).isEmpty());
}

// Follows links, so a link's number is that of its target; it returns 0 when stat fails.
ino_t InodeOf(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A file made elsewhere on the same file system (the engine's output in the
// working folder) is renamed over the target, with the target's mode, the
// link kept.
TEST_P(Replacement, AFileMadeOnTheSameFileSystemIsMovedIntoPlace) {
    QDir(dir_.path()).mkdir(QStringLiteral("work"));
    QDir(dir_.path()).mkdir(QStringLiteral("real"));
    const QString made = chmodded(QStringLiteral("work/made.bmp"), "made by the engine", 0644);
    const ino_t made_inode = InodeOf(made);
    const QString real = chmodded(QStringLiteral("real/stego.bmp"), "old", 0640);
    const QString link = dir_.filePath(QStringLiteral("stego.bmp"));
    ASSERT_TRUE(QFile::link(real, link));
    ReplacementFile out(nameless());
    QString error;
    ASSERT_TRUE(out.open(link, error)) << error.toStdString();
    // takeByRename only records the file to move; the move itself happens at commit, as the next
    // checks show.
    ASSERT_TRUE(out.takeByRename(made));
    EXPECT_TRUE(out.tookByRename());
    EXPECT_EQ(ReadAll(real), QByteArray("old")) << "nothing moves before the commit";
    ASSERT_TRUE(out.commit(error)) << error.toStdString();
    EXPECT_EQ(ReadAll(real), QByteArray("made by the engine"));
    // An equal inode shows the file was renamed into place rather than copied.
    EXPECT_EQ(InodeOf(real), made_inode) << "moved, not copied";
    // The target's old 0640 is kept, not the 0644 that the engine's file had.
    EXPECT_EQ(ModeOf(real), 0640u);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_TRUE(LeftBehind(dir_.filePath(QStringLiteral("real"))).isEmpty());
    // Exactly one entry is left in the real folder: the moved file.
    EXPECT_EQ(
        QDir(dir_.filePath(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden).size(),
        1);
}

TEST_P(Replacement, AFileOnAnotherFileSystemIsCopiedInstead) {
    // A separate 1 MiB (1 << 20 bytes) tmpfs, so the made file lies on another file system; the
    // case is skipped where it cannot be mounted.
    test::Tmpfs other(dir_.filePath(QStringLiteral("other")), 1 << 20);
    if (!other.ok()) {
        GTEST_SKIP() << other.whyNot().toStdString();
    }
    const QString made = write(QStringLiteral("other/made.bmp"), "made on another disk");
    const QString target = write(QStringLiteral("stego.bmp"), "old");
    ReplacementFile out(nameless());
    QString error;
    ASSERT_TRUE(out.open(target, error)) << error.toStdString();
    // A rename cannot cross file systems, so the take is refused and the caller copies into the
    // temporary instead.
    EXPECT_FALSE(out.takeByRename(made));
    EXPECT_FALSE(out.tookByRename());
    ASSERT_TRUE(CopyFileContents(made, out.tempPath(), error)) << error.toStdString();
    ASSERT_TRUE(out.commit(error)) << error.toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("made on another disk"));
    EXPECT_EQ(ReadAll(made), QByteArray("made on another disk")) << "the original stays";
}

TEST_P(Replacement, ATakenFileThatIsGoneFailsAndChangesNothing) {
    QDir(dir_.path()).mkdir(QStringLiteral("work"));
    const QString made = write(QStringLiteral("work/made.bmp"), "made");
    const QString target = write(QStringLiteral("stego.bmp"), "the user's");
    ReplacementFile out(nameless());
    QString error;
    ASSERT_TRUE(out.open(target, error));
    ASSERT_TRUE(out.takeByRename(made));
    // The taken file disappears between take and commit; the commit must fail with the system's
    // text and leave the target as it was.
    ASSERT_TRUE(QFile::remove(made));
    EXPECT_FALSE(out.commit(error));
    EXPECT_TRUE(error.contains(QStringLiteral("No such file"))) << error.toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("the user's"));
    // What is no regular file is never taken.
    EXPECT_FALSE(out.takeByRename(dir_.filePath(QStringLiteral("work"))));
    EXPECT_FALSE(out.takeByRename(made));
}

TEST_P(Replacement, GrowthIsTriedAndTakenBackOnAFullDisk) {
    // A 32768-byte (32 * 1024) disk, small enough to be filled on purpose.
    test::Tmpfs disk(dir_.filePath(QStringLiteral("disk")), 32 * 1024);
    if (!disk.ok()) {
        GTEST_SKIP() << disk.whyNot().toStdString();
    }
    // A non-ASCII name checks that the path survives encoding to bytes.
    const QString target = write(QStringLiteral("disk/данные.bin"), "the user's");
    ReplacementFile out(nameless());
    QString error;
    ASSERT_TRUE(out.open(target, error)) << error.toStdString();
    ASSERT_TRUE(WriteInto(out.tempPath(), QByteArray(8000, 'r')));
    // An empty string means the temporary can hold 8000 bytes; that many are already written.
    EXPECT_EQ(out.growthProblem(8000), QString());
    EXPECT_EQ(out.tempSize(), 8000);
    // 65536 bytes cannot fit on the 32768-byte disk, so the system's "No space left" text comes
    // back.
    EXPECT_TRUE(out.growthProblem(64 * 1024).contains(QStringLiteral("No space left")));
    EXPECT_EQ(out.tempSize(), 8000) << "what was written stays, nothing more";
    EXPECT_EQ(ReadAll(target), QByteArray("the user's"));
}

// Runs every Replacement case twice, named Nameless and Named.
INSTANTIATE_TEST_SUITE_P(Temporaries, Replacement, ::testing::Values(true, false),
                         [](const auto &p) { return std::string(p.param ? "Nameless" : "Named"); });

// ---- Signals -----------------------------------------------------------------------

class Signals : public test::FileFixture, public ::testing::WithParamInterface<int> {};

// A process with a result half written (named, as where O_TMPFILE is
// missing), a writer's own temporary beside it and a working folder, ended
// by the signal: nothing of it remains, and it ends as the signal ends a
// process.
TEST_P(Signals, EndTheProcessWithoutLeavingFiles) {
    const QString run = dir_.filePath(QStringLiteral("run"));
    QDir().mkpath(run);
    const QString target = write(QStringLiteral("stego.png"), "the user's");
    // The child writes one byte once its files exist; the parent blocks on it, so the signal never
    // arrives before the handlers are set.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        // Points the runtime folder into the test folder, so the working folder lands under
        // run/velta, where the end of the test looks.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
        // Set before any file is made, so that everything made afterwards is covered by the
        // removal.
        RemoveTemporaryFilesOnSignals();
        const QString folder = CreateWorkingFolder(QStringLiteral("VELTA"), true);
        QFile(folder + QStringLiteral("photo.bmp")).open(QIODevice::WriteOnly);
        // false asks for a named temporary, the case in which something is left on disk to remove.
        ReplacementFile out(false);
        QString error;
        // On a setup failure the child exits with 3 without writing; the parent then reads
        // end-of-file instead of a byte, and its assertion fails.
        if (folder.isEmpty() || !out.open(target, error) || !WriteInto(out.tempPath(), "half")) {
            ::_exit(3);
        }
        // A file named after the temporary plus a suffix stands for a writer's own temporary
        // beside it.
        QFile(out.tempPath() + QStringLiteral(".AbCdEf")).open(QIODevice::WriteOnly);
        (void)!::write(ready[1], "x", 1);
        // Waits for signals only; the child ends solely through the signal sent by the parent.
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child could not set up";
    ::close(ready[0]);
    // Leftovers must exist before the signal, so the emptiness check afterwards proves removal.
    EXPECT_FALSE(LeftBehind(dir_.path()).isEmpty());
    ::kill(pid, GetParam());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child must die by the signal itself, not by a normal exit after cleaning up, and by the
    // same signal number.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_TRUE(LeftBehind(dir_.path()).isEmpty())
        << LeftBehind(dir_.path()).join(' ').toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("the user's"));
    EXPECT_TRUE(QDir(run + QStringLiteral("/velta"))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// Test names come from sigabbrev_np, e.g. "INT" for SIGINT.
INSTANTIATE_TEST_SUITE_P(Each, Signals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto &p) { return std::string(sigabbrev_np(p.param)); });

TEST(ProcessGuard, HardenedProcessIsNotDumpableAndWritesNoCore) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Hardening happens in a forked child, so the test process itself keeps its dump settings.
        HardenProcess();
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        // The first byte is PR_GET_DUMPABLE's answer, expected 0; the second is 1 only when both
        // the soft and hard core limits are 0.
        const char answer[2] = {static_cast<char>(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)),
                                static_cast<char>(core.rlim_cur == 0 && core.rlim_max == 0)};
        (void)!::write(pipe_fds[1], answer, 2);
        ::_exit(0);
    }
    // Starts at -1, so a child that wrote nothing fails both checks.
    char answer[2] = {-1, -1};
    EXPECT_EQ(::read(pipe_fds[0], answer, 2), 2);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(answer[0], 0) << "dumpable";
    EXPECT_EQ(answer[1], 1) << "core files allowed";
}

}  // namespace
}  // namespace velta
