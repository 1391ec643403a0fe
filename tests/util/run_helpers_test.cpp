// The helpers the operation run and the front ends use to place files: temporary
// names beside a target, the removal of old working folders, and the content
// comparison that must not pass on unreadable files.
#include "util/digest.h"
#include "util/fileutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "file_fixture.h"
#include "support/file_states.h"

#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace velta {
namespace {

QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class RunHelpersTest : public test::FileFixture {};

TEST_F(RunHelpersTest, SiblingTempPathIsFreeAndBesideTheTarget) {
    const QString target = dir_.filePath(QStringLiteral("out.png"));
    for (int i = 0; i < 20; ++i) {
        const QString temp = SiblingTempPath(target);
        EXPECT_EQ(FolderOfPath(temp, false), FolderOfPath(target, false));
        EXPECT_FALSE(QFileInfo(temp).exists() || QFileInfo(temp).isSymLink());
        write(NamePart(temp), "taken");  // the next one must avoid it
    }
}

// A copy over an existing file goes through a new name: a file of the user's
// called "<destination>.part" is neither used nor deleted.
TEST_F(RunHelpersTest, CopyLeavesTheUsersPartFileAlone) {
    const QString source = write(QStringLiteral("a.bin"), "new content");
    const QString dest = write(QStringLiteral("b.bin"), "old");
    const QString part = write(QStringLiteral("b.bin.part"), "the user's own");
    QString error;
    ASSERT_TRUE(CopyFileTo(source, dest, error, true)) << error.toStdString();
    EXPECT_EQ(ReadAll(dest), QByteArray("new content"));
    EXPECT_EQ(ReadAll(part), QByteArray("the user's own"));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(RunHelpersTest, KillFileRetriesAFileNobodyMayDelete) {
    // Not even root may unlink a /proc entry.
    const QString held = QStringLiteral("/proc/self/status");
    ASSERT_TRUE(QFileInfo::exists(held));
    EXPECT_FALSE(KillFile(held, ui_));
    EXPECT_EQ(ui_.pauses(), (QList<int>{500, 500, 500}));
}

TEST_F(RunHelpersTest, SameContentDigestNeedsTwoReadableEqualFiles) {
    const QString a = write(QStringLiteral("a"), "same bytes");
    const QString b = write(QStringLiteral("b"), "same bytes");
    const QString c = write(QStringLiteral("c"), "same byteS");
    const QString missing = dir_.filePath(QStringLiteral("missing"));
    EXPECT_TRUE(SameContentDigest(a, b));
    EXPECT_FALSE(SameContentDigest(a, c));
    EXPECT_FALSE(SameContentDigest(a, missing));
    // The silent comparison lets two missing files pass; this one does not.
    int32_t code = 0;
    QString err;
    EXPECT_TRUE(SameDigitalSignature(missing, missing, code, err, false));
    EXPECT_FALSE(SameContentDigest(missing, missing));
}

struct NameCase {
    const char *path;
    const char *name_part;
    const char *ascii_lower;
};

class NameParts : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameParts, Table) {
    const QString path = QString::fromUtf8(GetParam().path);
    EXPECT_EQ(NamePart(path), QString::fromUtf8(GetParam().name_part));
    EXPECT_EQ(AsciiLower(NamePart(path)), QString::fromUtf8(GetParam().ascii_lower));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NameParts,
    ::testing::Values(NameCase{"/a/B.PNG", "B.PNG", "b.png"},
                      NameCase{"Photo.png", "Photo.png", "photo.png"},  // no separator
                      // A backslash is a character of the name on Linux.
                      NameCase{"/a/back\\slash.PNG", "back\\slash.PNG", "back\\slash.png"},
                      NameCase{"/dir.x/", "", ""},
                      // The engine folds A-Z only: É stays as it is.
                      NameCase{"/p/ÉTÉ Z.BMP", "ÉTÉ Z.BMP", "ÉtÉ z.bmp"}));

TEST_F(RunHelpersTest, FileLength64IsNotCapped) {
    const QString f = write(QStringLiteral("sparse"), "");
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    if (!file.resize(qint64{3} << 30)) {
        GTEST_SKIP() << "no sparse files here";
    }
    file.close();
    EXPECT_EQ(FileLength64(f), qint64{3} << 30);
    EXPECT_EQ(FileLength(f), INT32_MAX);
    EXPECT_EQ(FileLength64(dir_.filePath(QStringLiteral("none"))), -53);
    EXPECT_EQ(FileLength64(QString()), -52);
}

class WorkingFolders : public RunHelpersTest {
protected:
    void SetUp() override {
        RunHelpersTest::SetUp();
        old_ = qgetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("run")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.filePath(QStringLiteral("run"))));
    }
    void TearDown() override {
        qputenv("XDG_RUNTIME_DIR", old_);
        RunHelpersTest::TearDown();
    }
    QByteArray old_;
};

// Another process that made a working folder and holds it until told to
// go (or killed).
class OtherProcess {
public:
    OtherProcess() {
        int to_parent[2];
        int to_child[2];
        if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_parent[0]);
            ::close(to_child[1]);
            const QByteArray folder =
                QFile::encodeName(CreateWorkingFolder(QStringLiteral("VELTA"), false));
            (void)!::write(to_parent[1], folder.constData(), static_cast<size_t>(folder.size()));
            ::close(to_parent[1]);
            char c = 0;
            (void)!::read(to_child[0], &c, 1);  // until the parent says so
            ::_exit(0);                         // without removing its folder
        }
        ::close(to_parent[1]);
        ::close(to_child[0]);
        release_ = to_child[1];
        char buffer[4096];
        const ssize_t n = ::read(to_parent[0], buffer, sizeof buffer);
        ::close(to_parent[0]);
        if (n > 0) {
            folder_ = QFile::decodeName(QByteArray(buffer, static_cast<qsizetype>(n)));
        }
    }
    ~OtherProcess() { end(SIGKILL); }
    const QString &folder() const { return folder_; }
    // Ends the process with a signal (SIGKILL: nothing of it runs).
    void end(int sig) {
        if (pid_ > 0) {
            ::kill(pid_, sig);
            ::waitpid(pid_, nullptr, 0);
            ::close(release_);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    QString folder_;
};

TEST_F(WorkingFolders, OnlyFoldersWhoseProcessIsGoneAreRemoved) {
    const QString base = FirstFixedDrive();
    // A crashed run's folder from before (of a Velta without locks, hours
    // ago): nobody holds it.
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/VELTA001")));
    write(QStringLiteral("run/velta/VELTA001/photo.bmp"));
    ASSERT_TRUE(test::MakeOlder(base + QStringLiteral("/VELTA001"), 2 * 3600));
    // One such Velta still at work: its folder was touched just now.
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/VELTA009")));
    OtherProcess running;
    ASSERT_TRUE(running.folder().endsWith(QStringLiteral("/VELTA001")))
        << running.folder().toStdString();
    OtherProcess killed;
    ASSERT_TRUE(killed.folder().endsWith(QStringLiteral("/VELTA002")));
    write(QStringLiteral("run/velta/VELTA002/photo.bmp"));
    killed.end(SIGKILL);  // its folder stays behind, unlocked

    // A start removes the killed one's folder and takes its number; the
    // running one's stays.
    const QString own = CreateWorkingFolder(QStringLiteral("VELTA"), true);
    EXPECT_EQ(own, base + QStringLiteral("/VELTA002/"));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/VELTA002/photo.bmp")));
    EXPECT_TRUE(QFileInfo(running.folder()).isDir());
    EXPECT_TRUE(IsOwnWorkingFolder(own));
    EXPECT_FALSE(IsOwnWorkingFolder(running.folder()));

    // Quitting removes this process's folder, not the running one's.
    RemoveWorkingFolders(own);
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_TRUE(QFileInfo(running.folder()).isDir());

    // Once that process is killed, the next quit removes its folder too.
    running.end(SIGKILL);
    const QString again = CreateWorkingFolder(QStringLiteral("VELTA"), true);
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/VELTA003")));  // left since the start
    ASSERT_TRUE(test::MakeOlder(base + QStringLiteral("/VELTA003"), 2 * 3600));
    RemoveWorkingFolders(again);
    EXPECT_EQ(QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("VELTA009")});
}

TEST_F(WorkingFolders, NothingOutsideTheBaseIsRemoved) {
    const QString outside = dir_.filePath(QStringLiteral("VELTA001"));
    ASSERT_TRUE(QDir().mkdir(outside));
    RemoveWorkingFolders(outside);
    RemoveWorkingFolders(outside + QStringLiteral("/"));
    const QString base = FirstFixedDrive();
    ASSERT_FALSE(base.isEmpty());
    const QString nested = base + QStringLiteral("/VELTA001/VELTA001");
    ASSERT_TRUE(QDir().mkpath(nested));
    RemoveWorkingFolders(nested);
    EXPECT_TRUE(QFileInfo(outside).isDir());
    EXPECT_TRUE(QFileInfo(nested).isDir());
}

}  // namespace
}  // namespace velta
