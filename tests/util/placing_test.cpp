// Results put in place on every file system: a local folder with all its
// calls, the same folder with hard links and rename flags refused as FAT
// refuses them (and named temporaries, as without O_TMPFILE), and a real
// exFAT mount (a USB stick's file system). A name that was free is never
// taken from a file made meanwhile; a set is placed whole or not at all; the
// folder goes to the disk after the name; what a run killed with kill -9
// left is removed by the next run, and what a running one holds stays.
#include "util/output_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "file_fixture.h"
#include "support/file_states.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// ---- The system calls of this test program, seen, and refused on request ----

namespace {

std::atomic<bool> g_like_fat{false};
std::atomic<bool> g_recording{false};
std::atomic<bool> g_folders_fail_to_sync{false};
std::mutex g_calls_mutex;
std::vector<std::string> g_calls;

void Record(const std::string &call) {
    if (g_recording) {
        const std::lock_guard<std::mutex> lock(g_calls_mutex);
        g_calls.push_back(call);
    }
}

}  // namespace

extern "C" {

int renameat2(int old_dir, const char *from, int new_dir, const char *to, unsigned flags) noexcept {
    if (g_like_fat && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    const long r = ::syscall(SYS_renameat2, old_dir, from, new_dir, to, flags);
    if (r == 0) {
        Record("rename");
    }
    return static_cast<int>(r);
}

int renameat(int old_dir, const char *from, int new_dir, const char *to) noexcept {
    return renameat2(old_dir, from, new_dir, to, 0);
}

int rename(const char *from, const char *to) noexcept {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int linkat(int old_dir, const char *from, int new_dir, const char *to, int flags) noexcept {
    if (g_like_fat) {
        errno = EPERM;
        return -1;
    }
    const long r = ::syscall(SYS_linkat, old_dir, from, new_dir, to, flags);
    if (r == 0) {
        Record("link");
    }
    return static_cast<int>(r);
}

int link(const char *from, const char *to) noexcept {
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int fsync(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        Record(S_ISDIR(st.st_mode) ? "sync folder " + std::to_string(st.st_ino) : "sync file");
        if (S_ISDIR(st.st_mode) && g_folders_fail_to_sync) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

}  // extern "C"

namespace velta {
namespace {

using test::LeftBehind;

QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Through a descriptor of its own, as the engine and the PNG writer do.
bool WriteInto(const QString &path, const QByteArray &bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) ==
                                   bytes.size();
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

enum class Disk { Local, LikeFat, Exfat };

class Placing : public test::FileFixture, public ::testing::WithParamInterface<Disk> {
protected:
    void SetUp() override {
        test::FileFixture::SetUp();
        if (GetParam() == Disk::Exfat) {
            stick_ = std::make_unique<test::ExfatMount>(dir_.filePath(QStringLiteral("stick")));
            if (!stick_->ok()) {
                GTEST_SKIP() << stick_->whyNot().toStdString();
            }
            folder_ = stick_->path();
        } else {
            folder_ = dir_.filePath(QStringLiteral("disk"));
            ASSERT_TRUE(QDir().mkpath(folder_));
        }
        g_like_fat = GetParam() == Disk::LikeFat;
    }
    void TearDown() override {
        g_like_fat = false;
        g_recording = false;
        g_folders_fail_to_sync = false;
        if (!folder_.isEmpty()) {
            EXPECT_TRUE(LeftBehind(folder_).isEmpty())
                << LeftBehind(folder_).join(' ').toStdString();
        }
        stick_.reset();
    }
    QString at(const QString &name) const { return folder_ + QLatin1Char('/') + name; }
    // On a local disk without the FAT rules, nameless where the system can.
    std::unique_ptr<ReplacementFile> result(const QString &target, const QByteArray &bytes) {
        auto out = std::make_unique<ReplacementFile>(GetParam() != Disk::LikeFat);
        QString error;
        EXPECT_TRUE(out->open(target, error)) << error.toStdString();
        EXPECT_TRUE(WriteInto(out->tempPath(), bytes));
        return out;
    }
    static std::vector<std::string> Calls() {
        const std::lock_guard<std::mutex> lock(g_calls_mutex);
        return g_calls;
    }

    std::unique_ptr<test::ExfatMount> stick_;
    QString folder_;
};

// A file made at a free name while the result was written (another run,
// another program) is not the person's to lose: the name is taken only
// while it is free. What was there at the start was agreed to, and goes.
TEST_P(Placing, ANameThatWasFreeIsNeverTakenFromAFileMadeMeanwhile) {
    const QString target = at(QStringLiteral("stego.png"));
    auto out = result(target, "this run's");
    ASSERT_TRUE(WriteFile(target, "another run's"));
    QString error;
    EXPECT_FALSE(out->commit(error));
    EXPECT_TRUE(error.contains(target + QStringLiteral(": a file of this name appeared while "
                                                       "Velta was at work; it was not replaced")))
        << error.toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("another run's"));
    out.reset();

    const struct {
        const char *label;
        bool there_at_start;
        bool there_at_end;
    } cases[] = {{"replaced, as agreed", true, true},
                 {"removed meanwhile", true, false},
                 {"free all along", false, false}};
    for (const auto &c : cases) {
        QFile::remove(target);
        if (c.there_at_start) {
            ASSERT_TRUE(WriteFile(target, "old"));
        }
        auto next = result(target, "new");
        if (!c.there_at_end) {
            QFile::remove(target);
        }
        EXPECT_TRUE(next->commit(error)) << c.label << ": " << error.toStdString();
        EXPECT_EQ(ReadAll(target), QByteArray("new")) << c.label;
    }
}

// The blocks that checked out are kept beside the data file on every disk.
TEST_P(Placing, KeptBesideUnderAFreeName) {
    const QString target = at(QStringLiteral("notes.txt"));
    ASSERT_TRUE(WriteFile(target, "old notes"));
    for (const char *expected : {"notes.txt.partial", "notes.txt.partial.1"}) {
        auto out = result(target, "recovered");
        QString kept;
        QString error;
        ASSERT_TRUE(out->keepAs(target + QStringLiteral(".partial"), kept, error))
            << error.toStdString();
        EXPECT_EQ(kept, at(QLatin1String(expected)));
        EXPECT_EQ(ReadAll(kept), QByteArray("recovered"));
    }
    EXPECT_EQ(ReadAll(target), QByteArray("old notes"));
}

// An image set: when the last image cannot be placed (its name became a
// folder), the first has its old file back and the second's new name is
// gone; when all can be, all are placed.
TEST_P(Placing, ASetIsPlacedWholeOrNotAtAll) {
    const QString a = at(QStringLiteral("img1.png"));
    const QString b = at(QStringLiteral("img2.png"));
    const QString c = at(QStringLiteral("img3.png"));
    ASSERT_TRUE(WriteFile(a, "old 1"));
    ASSERT_TRUE(WriteFile(c, "old 3"));
    {
        auto ra = result(a, "new 1");
        auto rb = result(b, "new 2");
        auto rc = result(c, "new 3");
        ASSERT_TRUE(QFile::remove(c));
        ASSERT_TRUE(QDir().mkdir(c));
        QString error;
        int failed = -1;
        EXPECT_FALSE(CommitAll({ra.get(), rb.get(), rc.get()}, error, failed));
        EXPECT_EQ(failed, 2);
        EXPECT_TRUE(error.startsWith(c + QStringLiteral(": "))) << error.toStdString();
        EXPECT_EQ(ReadAll(a), QByteArray("old 1"));
        EXPECT_FALSE(QFileInfo::exists(b));
        EXPECT_TRUE(QFileInfo(c).isDir());
        EXPECT_TRUE(LeftBehind(folder_).isEmpty()) << LeftBehind(folder_).join(' ').toStdString();
    }
    ASSERT_TRUE(QDir().rmdir(c));
    ASSERT_TRUE(WriteFile(c, "old 3"));
    auto ra = result(a, "new 1");
    auto rb = result(b, "new 2");
    auto rc = result(c, "new 3");
    QString error;
    int failed = -1;
    QList<int> told;
    ASSERT_TRUE(CommitAll({ra.get(), rb.get(), rc.get()}, error, failed, [&](int i) { told << i; }))
        << error.toStdString();
    EXPECT_EQ(told, (QList<int>{0, 1, 2}));
    EXPECT_EQ(ReadAll(a), QByteArray("new 1"));
    EXPECT_EQ(ReadAll(b), QByteArray("new 2"));
    EXPECT_EQ(ReadAll(c), QByteArray("new 3"));
}

// A crash right after "done" must not take the new name back: the folder's
// entries are synced after the last rename of each way of placing.
TEST_P(Placing, TheFolderGoesToTheDiskAfterTheName) {
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(folder_).constData(), &folder), 0);
    const std::string synced = "sync folder " + std::to_string(folder.st_ino);
    const auto placed_then_synced = [&](const char *what) {
        const std::vector<std::string> calls = Calls();
        size_t last_name = calls.size();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == "rename" || calls[i] == "link") last_name = i;
        }
        bool after = false;
        for (size_t i = last_name; i < calls.size(); ++i) {
            after = after || calls[i] == synced;
        }
        EXPECT_TRUE(last_name < calls.size() && after) << what;
    };
    const QString target = at(QStringLiteral("data.bin"));
    const auto recorded = [&] {
        const std::lock_guard<std::mutex> lock(g_calls_mutex);
        g_calls.clear();
        g_recording = true;
    };
    QString error;
    auto one = result(target, "one");
    recorded();
    ASSERT_TRUE(one->commit(error)) << error.toStdString();
    placed_then_synced("a new file");
    auto two = result(target, "two");
    recorded();
    ASSERT_TRUE(two->commit(error)) << error.toStdString();
    placed_then_synced("a replaced file");
    auto three = result(target, "three");
    QString kept;
    recorded();
    ASSERT_TRUE(three->keepAs(target + QStringLiteral(".partial"), kept, error));
    placed_then_synced("a file kept beside");
    auto four = result(target, "four");
    auto five = result(at(QStringLiteral("more.bin")), "five");
    int failed = -1;
    recorded();
    ASSERT_TRUE(CommitAll({four.get(), five.get()}, error, failed)) << error.toStdString();
    placed_then_synced("a set");
}

// A disk that fails to take the folder after the rename (EIO): the new
// names may not survive a crash, and that is said, for a set with the
// index of the first image it concerns; the results are in place.
TEST_P(Placing, AFolderTheDiskDidNotTakeIsSaid) {
    const QString a = at(QStringLiteral("img1.png"));
    const QString b = at(QStringLiteral("img2.png"));
    auto one = result(a, "one");
    auto two = result(b, "two");
    g_folders_fail_to_sync = true;
    QString error;
    int failed = -1;
    EXPECT_FALSE(CommitAll({one.get(), two.get()}, error, failed));
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(error, a + QStringLiteral(": in place, but the disk did not take its folder: "
                                        "Input/output error"));
    EXPECT_EQ(ReadAll(a), QByteArray("one"));
    EXPECT_EQ(ReadAll(b), QByteArray("two"));
}

// A result with a name (no O_TMPFILE) left by a run killed with kill -9
// holds the recovered data in plain text; the next run into that folder
// removes it, with what a writer made of its name, and leaves alone what a
// run still at work holds.
TEST_P(Placing, WhatAKilledRunLeftGoesWithTheNextRunAndARunningOnesStays) {
    const auto start_run = [&](const QString &name) -> pid_t {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ReplacementFile out(GetParam() != Disk::LikeFat);
            QString error;
            if (!out.open(at(name), error) || !WriteInto(out.tempPath(), "recovered plain data")) {
                ::_exit(3);
            }
            if (!out.tempPath().startsWith(QStringLiteral("/proc/"))) {
                WriteFile(out.tempPath() + QStringLiteral(".AbCdEf"), "a writer's own");
            }
            (void)!::write(ready[1], "x", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        const bool up = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        return up ? pid : -1;
    };
    const auto end = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    };
    const pid_t killed = start_run(QStringLiteral("first.bin"));
    ASSERT_GT(killed, 0);
    const QStringList killed_left = LeftBehind(folder_);
    const pid_t running = start_run(QStringLiteral("second.bin"));
    ASSERT_GT(running, 0);
    ASSERT_TRUE(end(killed));
    if (GetParam() == Disk::Local) {
        EXPECT_TRUE(LeftBehind(folder_).isEmpty()) << "nameless: nothing to leave";
        EXPECT_TRUE(end(running));
        return;
    }
    ASSERT_EQ(killed_left.size(), 2) << killed_left.join(' ').toStdString();
    QStringList running_left = LeftBehind(folder_);
    for (const QString &name : killed_left) {
        running_left.removeAll(name);
    }
    ASSERT_EQ(running_left.size(), 2);

    ReplacementFile next(GetParam() != Disk::LikeFat);
    QString error;
    ASSERT_TRUE(next.open(at(QStringLiteral("third.bin")), error)) << error.toStdString();
    next.discard();
    EXPECT_EQ(LeftBehind(folder_), running_left);
    ASSERT_TRUE(end(running));
    ASSERT_TRUE(next.open(at(QStringLiteral("third.bin")), error)) << error.toStdString();
    next.discard();
    EXPECT_TRUE(LeftBehind(folder_).isEmpty()) << LeftBehind(folder_).join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("first.bin"))));
}

INSTANTIATE_TEST_SUITE_P(Disks, Placing, ::testing::Values(Disk::Local, Disk::LikeFat, Disk::Exfat),
                         [](const auto &p) {
                             switch (p.param) {
                             case Disk::Local: return std::string("Local");
                             case Disk::LikeFat: return std::string("LocalLikeFat");
                             case Disk::Exfat: return std::string("ExfatMount");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace velta
