// velta-cli as a user meets it on a bad day: keys in other scripts, keys
// from endless input, runs interrupted by Ctrl-C, kill or kill -9, two runs
// at once, FIFOs given as files, outputs that are inputs, a damaged stego
// image over an existing file. The program is run as a separate process,
// with its working folders in a folder of the test's own.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/image_files.h"
#include "cli_process.h"
#include "support/bmp_bytes.h"
#include "support/file_states.h"

namespace {

using velta::test::CliProgram;
using velta::test::CliResult;
using velta::test::LeftBehind;
using velta::test::RunToEnd;

// Returns an empty array when the file cannot be opened, so a missing output compares equal to an
// empty expectation; callers that must tell "absent" from "empty" check QFileInfo::exists
// separately.
QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper only returns from WriteAll, not from the calling test, so a failed
// open shows as a failure while the caller goes on; the Truncate flag makes every call replace the
// whole old content.
void WriteAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Deterministic filler: the same size and seed always give the same bytes, so tests compare
// recovered data against a fresh Noise(size, seed) call instead of keeping a copy; different seeds
// give different data for runs that must be told apart.
QByteArray Noise(qsizetype size, uint32_t seed) {
    QByteArray out(size, '\0');
    for (char &c : out) {
        // One linear congruential step on the 32-bit seed; unsigned arithmetic wraps modulo 2^32
        // by the language rules, so the overflow is defined.
        seed = seed * 1103515245u + 12345u;
        // Shifting by 16 and narrowing to char keeps bits 16 to 23 of the state as the output
        // byte.
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

// A noisy 24-bit BMP of w x h pixels.
QByteArray NoiseBmp(int w, int h, uint32_t seed) {
    // The pixel buffer is stride times height, so BmpStride(w) must already include any row
    // padding Bmp24 expects; the qsizetype cast keeps the product out of int arithmetic, for
    // example 3000 x 2000 rows of 9000 bytes give 18,000,000 bytes.
    return velta::test::Bmp24(w, h, Noise(qsizetype{velta::test::BmpStride(w)} * h, seed));
}

// Polls every 2 ms until the condition holds or `ms` runs out (60 s by default); the condition is
// checked at least once, even on an expired deadline, and false means only that the time ran out.
bool WaitUntil(const std::function<bool()> &condition, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(2);
    }
    return true;
}

// A file in `folder` that process `pid` has open and has begun to write.
bool GrowingIn(pid_t pid, const QString &folder) {
    // Each entry of /proc/PID/fd is a symbolic link to what that descriptor has open; the "." and
    // ".." entries fail readlink and are skipped by the n > 0 test.
    const QByteArray fds = QStringLiteral("/proc/%1/fd").arg(pid).toUtf8();
    // The trailing slash keeps a sibling folder whose name merely starts with the same text (for
    // example "out2" beside "out") from matching.
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    DIR *dir = ::opendir(fds.constData());
    if (dir == nullptr) {
        return false;
    }
    bool growing = false;
    // The whole listing is read, not stopped at the first hit, so the closedir below is always
    // reached.
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray link = fds + '/' + e->d_name;
        char target[4096];
        // readlink writes no terminating NUL, which is why the target is built from its returned
        // length n rather than read as a C string.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        struct stat st {};
        // stat on the fd link follows it to the open file itself, so its size is seen even when
        // that file has no name in the folder; an empty file does not count, since the point is a
        // write already under way.
        if (n > 0 && QByteArray(target, static_cast<int>(n)).startsWith(prefix) &&
            ::stat(link.constData(), &st) == 0 && st.st_size > 0) {
            growing = true;
        }
    }
    ::closedir(dir);
    return growing;
}

using Result = CliResult;

class TrustCli : public ::testing::Test {
protected:
    // Runs once for the whole suite: the large image is costly to make, so every test reuses
    // big.png from a folder held in a static pointer, which outlives each test's own dir_.
    static void SetUpTestSuite() {
        // A 6-megapixel photo of noise: a run long enough to be interrupted.
        big_dir_ = new QTemporaryDir;
        const QString bmp = big_dir_->filePath(QStringLiteral("big.bmp"));
        // 3000 x 2000 is the 6-megapixel size; seed 17 makes the image the same on every run.
        WriteAll(bmp, NoiseBmp(3000, 2000, 17));
        QString message;
        // The BMP is converted once into the PNG that the interruption tests feed to hide; a
        // failed conversion ends the suite setup with the converter's message.
        ASSERT_TRUE(
            velta::ConvertImageFile(bmp, big_dir_->filePath(QStringLiteral("big.png")), message))
            << message.toStdString();
    }
    // Deletes the shared folder and with it big.bmp and big.png; resetting the pointer keeps a
    // second teardown from deleting it again.
    static void TearDownTestSuite() {
        delete big_dir_;
        big_dir_ = nullptr;
    }
    // Each test gets a fresh dir_: "run" takes the program's working folders (see prepare) and
    // "out" holds results, so TearDown can check both for leftovers.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkpath(QStringLiteral("run"));
        QDir(dir_.path()).mkpath(QStringLiteral("out"));
        key_file_ = path(QStringLiteral("key.txt"));
        // A plain ASCII key with a newline, read with --key-file by the tests that go through
        // withKey.
        WriteAll(key_file_, "Correct horse battery staple 42\n");
    }
    // Every test, passing or not, must leave nothing that LeftBehind reports, both in "out" and in
    // the test's own folder.
    void TearDown() override {
        EXPECT_TRUE(LeftBehind(path(QStringLiteral("out"))).isEmpty());
        EXPECT_TRUE(LeftBehind(dir_.path()).isEmpty());
    }

    QString path(const QString &name) const { return dir_.filePath(name); }
    static QString big() { return big_dir_->filePath(QStringLiteral("big.png")); }
    static QString corpus(const char *name) {
        return QStringLiteral(VELTA_TEST_DATA_DIR "/") + QLatin1String(name);
    }
    // Where the working folders appear once XDG_RUNTIME_DIR points at dir_/run; each entry below
    // it is the folder of one run.
    QString workingBase() const { return path(QStringLiteral("run/velta")); }
    QStringList workingFolders() const {
        return QDir(workingBase()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // XDG_RUNTIME_DIR is replaced so the program's working folders land in dir_/run and never in
    // the user's real runtime folder; relative paths resolve against dir_.
    void prepare(QProcess &p, const QStringList &args) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir_.path());
        p.setProgram(CliProgram());
        p.setArguments(args);
    }
    // With `input_file` set, standard input is read from that file (for example /dev/zero) and
    // `input` is not used; otherwise `input` is what RunToEnd is given as the key text.
    Result run(const QStringList &args, const QByteArray &input = QByteArray(),
               const QString &input_file = QString()) {
        QProcess p;
        prepare(p, args);
        if (!input_file.isEmpty()) {
            p.setStandardInputFile(input_file);
        }
        return RunToEnd(p, input, !input_file.isEmpty());
    }
    // Appends the key file to a command, so the key comes from key.txt rather than standard input.
    QStringList withKey(QStringList args) const {
        return args << QStringLiteral("--key-file") << key_file_;
    }
    // A hide of the shared 6-megapixel PNG with data.bin as payload; callers write data.bin first
    // and add --overwrite where the target already exists.
    QStringList hideBig(const QString &out) const {
        return withKey({QStringLiteral("hide"), QStringLiteral("--image"), big(),
                        QStringLiteral("--data"), path(QStringLiteral("data.bin")),
                        QStringLiteral("--out"), out, QStringLiteral("--quiet")});
    }

    static QTemporaryDir *big_dir_;
    QTemporaryDir dir_;
    QString key_file_;
};

// Set in SetUpTestSuite and cleared in TearDownTestSuite.
QTemporaryDir *TrustCli::big_dir_ = nullptr;

// ---- Keys ---------------------------------------------------------------------------

// Every key of characters outside Windows-1252 was once "????????????????".
TEST_F(TrustCli, ACyrillicKeyOpensItsDataAndNoOtherScriptDoes) {
    // 5000 bytes from seed 1, checked against a fresh Noise(5000, 1) at the end.
    WriteAll(path(QStringLiteral("data.bin")), Noise(5000, 1));
    const QString stego = path(QStringLiteral("out/stego.png"));
    // No --key-file here, so the key is the line given on standard input: sixteen Cyrillic
    // letters.
    Result h = run({QStringLiteral("hide"), QStringLiteral("--image"), corpus("kodim03-colour.png"),
                    QStringLiteral("--data"), path(QStringLiteral("data.bin")),
                    QStringLiteral("--out"), stego, QStringLiteral("--quiet")},
                   "абвгдеёжзийклмно\n");
    ASSERT_EQ(h.code, 0) << h.err.toStdString();
    // --overwrite is given so that a wrong key, not a refusal to replace back.bin, is what makes
    // each wrong-key attempt fail.
    const QStringList extract = {
        QStringLiteral("extract"),    QStringLiteral("--image"),        stego,
        QStringLiteral("--out"),      path(QStringLiteral("back.bin")), QStringLiteral("--quiet"),
        QStringLiteral("--overwrite")};
    // Every wrong key has the same sixteen characters as the right one, in Cyrillic, CJK, ASCII
    // question marks, emoji and Latin-1 letters, so none can be told apart by length; the
    // question-mark key is the one that other scripts were once reduced to.
    for (const char *other : {"пропропропропроп", "中文密钥测试一二三四五六七八九十",
                              "????????????????", "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", "µµµµµµµµµµµµµµµµ"}) {
        Result x = run(extract, QByteArray(other) + "\n");
        EXPECT_EQ(x.code, 1) << other;
        EXPECT_TRUE(x.err.contains(QStringLiteral("stego key are correct")))
            << other << x.err.toStdString();
        // A failed extraction must not create the output file at all, even with --overwrite.
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("back.bin"))));
    }
    // The right letters in other case and with spaces added must open the data that the lower-case
    // key hid.
    Result x = run(extract, " АБВГДЕЁЖЗИЙ клмно \n");  // case and spaces ignored
    ASSERT_EQ(x.code, 0) << x.err.toStdString();
    EXPECT_EQ(ReadAll(path(QStringLiteral("back.bin"))), Noise(5000, 1));
}

TEST_F(TrustCli, KeyInputIsBoundedAndMustBeUtf8) {
    const QStringList args = {QStringLiteral("extract"), QStringLiteral("--image"),
                              corpus("kodim03-colour.png"), QStringLiteral("--out"),
                              path(QStringLiteral("back.bin"))};
    // /dev/zero as standard input gives endless zero bytes and no newline, so the key read has to
    // stop at its 4096-byte line limit rather than read forever.
    Result endless = run(args, QByteArray(), QStringLiteral("/dev/zero"));
    EXPECT_EQ(endless.code, 1);
    EXPECT_TRUE(endless.err.contains(
        QStringLiteral("The key on standard input holds a line of more than 4096 bytes.")))
        << endless.err.toStdString();
    // The same endless input, given as a key file, must fail with a message that names the file.
    Result file =
        run(args + QStringList{QStringLiteral("--key-file"), QStringLiteral("/dev/zero")});
    EXPECT_EQ(file.code, 1);
    EXPECT_TRUE(file.err.contains(
        QStringLiteral("The key file /dev/zero holds a line of more than 4096 bytes.")))
        << file.err.toStdString();
    // Latin-1 bytes such as \xe9 are not valid UTF-8; "e" is written as \x65 because a plain "e"
    // right after \xe9 would be read as part of that hex escape.
    Result latin1 = run(args, "caf\xe9 cr\xe8me br\xfbl\xe9\x65 et plus\n");
    EXPECT_EQ(latin1.code, 1);
    EXPECT_TRUE(latin1.err.contains(QStringLiteral("is not UTF-8 text")))
        << latin1.err.toStdString();
}

// Copies of the program and of `files` in a folder of /tmp that user
// nobody can enter and read: the repository may be cloned into a folder
// only its owner may enter (mktemp -d, /root), where nobody reaches nothing.
class SharedCopy {
public:
    // The XXXXXX in the template is replaced with a unique name when the folder is made.
    explicit SharedCopy(const QStringList &files)
        : dir_(QStringLiteral("/tmp/velta-shared-XXXXXX")) {
        // The program, its library and its data file are taken from the folder of the running test
        // binary, so that folder must hold all three.
        const QString program = QCoreApplication::applicationDirPath();
        QStringList all = {program + QStringLiteral("/velta-cli"),
                           program + QStringLiteral("/libombra.so"),
                           program + QStringLiteral("/velta.dat")};
        all << files;
        // 0755 lets any user enter and list the folder; ok_ starts false, so a folder that could
        // not be made or opened up stays not ok.
        ok_ = dir_.isValid() && ::chmod(QFile::encodeName(dir_.path()).constData(), 0755) == 0;
        // Each copy keeps only its file name, so two inputs with the same name would collide:
        // QFile::copy does not replace an existing file and ok_ turns false.
        for (const QString &file : all) {
            const QString copy = dir_.filePath(QFileInfo(file).fileName());
            // The && short-circuits: after a first failure no more copies are tried; the
            // permissions add read access for group and others to what the source file already
            // had.
            ok_ = ok_ && QFile::copy(file, copy) &&
                  QFile::setPermissions(copy, QFileInfo(file).permissions() |
                                                  QFileDevice::ReadOther | QFileDevice::ReadGroup);
        }
    }
    bool ok() const { return ok_; }
    QString path(const QString &name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

// While it holds a key, velta-cli is not dumpable: no core file, no ptrace
// attach. The kernel shows it: the files in /proc/PID of a process that is
// not dumpable belong to root, whoever runs it. Seen from a run as nobody.
TEST_F(TrustCli, AKeyHoldingProcessIsNotDumpable) {
    // Only root can switch to user nobody; without root or setpriv the test is skipped rather than
    // failed.
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) {
        GTEST_SKIP() << "needs root and setpriv to run velta-cli as another user";
    }
    // The corpus image is copied too, since user nobody must be able to read it.
    const SharedCopy shared({corpus("kodim03-colour.png")});
    ASSERT_TRUE(shared.ok());
    const QString cli = shared.path(QStringLiteral("velta-cli"));
    // Real user and group are switched to nobody and nogroup and supplementary groups dropped, so
    // the program runs with none of root's rights.
    const QStringList as_nobody = {QStringLiteral("--reuid=nobody"),
                                   QStringLiteral("--regid=nogroup"),
                                   QStringLiteral("--clear-groups")};
    // prepare supplies the environment and working folder; program and arguments are then replaced
    // so setpriv runs first and starts velta-cli with the original arguments.
    QProcess p;
    prepare(p, {QStringLiteral("extract"), QStringLiteral("--image"),
                shared.path(QStringLiteral("kodim03-colour.png")), QStringLiteral("--out"),
                QStringLiteral("/tmp/never-written.bin")});
    // The order matters: setpriv's options, then the program, then the program's own arguments.
    p.setArguments(as_nobody + QStringList{cli} + p.arguments());
    p.setProgram(QStringLiteral("/usr/bin/setpriv"));
    // Its working folders in the shared folder too, in one of its own.
    const QString run = shared.path(QStringLiteral("run"));
    // The runtime folder for the nobody run lives in the shared copy and is handed to 65534, the
    // user ID this test expects nobody to have (it checks the same number in /proc/PID/status), so
    // that user can make its working folders there.
    ASSERT_TRUE(QDir().mkpath(run));
    ASSERT_EQ(::chown(QFile::encodeName(run).constData(), 65534, 65534), 0);
    // Starts from the environment prepare set and only overrides XDG_RUNTIME_DIR, since dir_/run
    // belongs to root and nobody cannot write there.
    QProcessEnvironment env = p.processEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    p.setProcessEnvironment(env);
    // No key file and no closeWriteChannel: velta-cli blocks reading the key from the open pipe,
    // which keeps it alive while its /proc entries are looked at.
    p.start();  // standard input stays open: velta-cli waits for the key
    ASSERT_TRUE(p.waitForStarted());
    // /proc/PID first belongs to setpriv; only once /proc/PID/exe points at the copied velta-cli
    // has the switch of program happened.
    const QString proc = QStringLiteral("/proc/%1").arg(p.processId());
    ASSERT_TRUE(
        WaitUntil([&] { return QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget() == cli; },
                  10000));
    // Waiting for the key on its standard input: past main's first lines.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The wait channel shows where the process sleeps in the kernel; pipe_read means it is
            // blocked on standard input; the waitForFinished(0) arm stops the wait early if the
            // program ended instead.
            return ReadAll(proc + QStringLiteral("/wchan")).contains("pipe_read") ||
                   p.waitForFinished(0);
        },
        10000));
    // An early exit would make the ownership check below meaningless, so the test stops here with
    // the program's error output.
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    struct stat st {};
    // The owner of /proc/PID/environ is what tells a dumpable process from one that is not, as the
    // comment above the test says.
    ASSERT_EQ(::stat(QFile::encodeName(proc + QStringLiteral("/environ")).constData(), &st), 0);
    EXPECT_TRUE(ReadAll(proc + QStringLiteral("/status")).contains("Uid:\t65534"));
    // Root ownership is expected even though the status line above shows the process running as
    // 65534.
    EXPECT_EQ(st.st_uid, 0u) << "dumpable: /proc/PID/environ belongs to the user";
    // The program never gets a key and would wait forever, so it is killed and reaped before the
    // QProcess goes out of scope.
    p.kill();
    p.waitForFinished();
}

// A folder another user made at /tmp/velta-<uid> once locked the user out
// with "Attempt to create temporary folder was unsuccessful.", naming
// neither the folder nor why. Seen as user nobody: the working folders go
// to its cache folder, and where no place will do, the message says what
// was tried and why.
TEST_F(TrustCli, AWorkingFolderPlaceTakenByAnotherUserIsPassedOverAndSaid) {
    // As above, switching to nobody needs root and setpriv.
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) {
        GTEST_SKIP() << "needs root and setpriv to run velta-cli as another user";
    }
    // /tmp/velta-65534 is the place the program would take for user 65534 in /tmp, which is the
    // place root takes here.
    const QString squat = QStringLiteral("/tmp/velta-65534");
    // An existing folder or a dangling symbolic link there may belong to a real nobody session, so
    // the test does not touch it.
    if (QFileInfo::exists(squat) || QFileInfo(squat).isSymLink()) {
        GTEST_SKIP() << squat.toStdString() << " exists: user nobody may be using it";
    }
    const SharedCopy shared({corpus("kodim03-colour.png")});
    ASSERT_TRUE(shared.ok());
    const QString cache = shared.path(QStringLiteral("cache"));
    ASSERT_TRUE(QDir().mkpath(cache));
    ASSERT_EQ(::chown(QFile::encodeName(cache).constData(), 65534, 65534), 0);
    // Made by root, so it belongs to another user from nobody's point of view.
    ASSERT_TRUE(QDir().mkdir(squat));  // root's
    // The destructor removes the folder root made on every way out of the test, including a failed
    // ASSERT.
    struct Removed {
        QString folder;
        ~Removed() { QDir(folder).removeRecursively(); }
    } removed{squat};
    // Runs `velta-cli info` as nobody with every usual hint for a temporary place removed and HOME
    // pointing nowhere; only `cache_home`, when not empty, gives a usable place.
    const auto as_nobody = [&](const QString &cache_home) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without XDG_RUNTIME_DIR and TMPDIR, the program is left with the place in /tmp that root
        // has taken and with the cache folders.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("TMPDIR"));
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        if (!cache_home.isEmpty()) {
            env.insert(QStringLiteral("XDG_CACHE_HOME"), cache_home);
        }
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QStringLiteral("/"));
        p.start(QStringLiteral("/usr/bin/setpriv"),
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                 QStringLiteral("--clear-groups"), shared.path(QStringLiteral("velta-cli")),
                 QStringLiteral("info"), shared.path(QStringLiteral("kodim03-colour.png"))});
        // Closing standard input keeps the program from waiting on the pipe if it reads from it.
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(60000));
        Result r;
        // A run ended by a signal gets code -1, so it cannot pass for a normal exit with code 0 or
        // 1.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    };
    // With a cache folder nobody owns, the run must succeed and say which working folder it chose
    // and why the /tmp place was passed over.
    Result cached = as_nobody(cache);
    EXPECT_EQ(cached.code, 0) << cached.err.toStdString();
    EXPECT_TRUE(cached.err.contains(QStringLiteral("The working folder is ") + cache +
                                    QStringLiteral("/velta/VELTA001, since ") + squat +
                                    QStringLiteral(" belongs to another user (user ID 0).")))
        << cached.err.toStdString();
    // With no cache folder at all, /nonexistent/.cache/velta cannot be made either, so the run
    // fails and the message names each place tried and its reason.
    Result nowhere = as_nobody(QString());
    EXPECT_EQ(nowhere.code, 1);
    EXPECT_TRUE(nowhere.err.contains(
        QStringLiteral("Attempt to create temporary folder was unsuccessful.\n") + squat +
        QStringLiteral(" belongs to another user (user ID 0); /nonexistent/.cache/velta cannot be "
                       "made: No such file or directory.")))
        << nowhere.err.toStdString();
}

// ---- Interrupted runs ---------------------------------------------------------------------

struct Interruption {
    // Becomes the name of each test instance, so it may hold only letters, digits and underscores.
    const char *label;
    // The signal sent to the running program: SIGINT as from Ctrl-C, or SIGTERM as from kill.
    int sig;
    // Compared as text in the wait below; any value other than "converting" waits for the result
    // file to grow.
    const char
        *moment;  // "converting": the working folder has the image; "writing": the result grows
};

// Runs the same interruption test once for each Interruption given to INSTANTIATE_TEST_SUITE_P
// below, with TrustCli's folders and helpers.
class Interrupted : public TrustCli, public ::testing::WithParamInterface<Interruption> {};

// The program is given --overwrite over an existing file and interrupted partway; the old file
// must survive untouched and no working folder or partial output may remain.
TEST_P(Interrupted, LeavesNothingBehind) {
    const Interruption c = GetParam();
    // A 1,000,000-byte payload keeps the run busy long enough to be caught at the chosen moment.
    WriteAll(path(QStringLiteral("data.bin")), Noise(1000000, 4));
    const QString out = path(QStringLiteral("out/stego.png"));
    // A file with recognisable content at the output name; only a finished run may replace it.
    WriteAll(out, "the user's old stego image");
    QProcess p;
    // --overwrite gives consent to replace the old file, so a survival of the old file is due to
    // the interruption and not to a refusal.
    prepare(p, hideBig(out) << QStringLiteral("--overwrite"));
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    // Closing standard input leaves the key file as the only key source.
    p.closeWriteChannel();
    // Waits up to the 60-second default; "converting" is reached when the first working folder
    // holds at least one file, the other moment when a descriptor of the process points at a
    // non-empty file in out/.
    const bool reached = WaitUntil([&] {
        if (std::string(c.moment) == "converting") {
            const QStringList folders = workingFolders();
            return !folders.isEmpty() && !QDir(workingBase() + QLatin1Char('/') + folders.front())
                                              .entryList(QDir::Files)
                                              .isEmpty();
        }
        // The stego PNG growing in its file beside the target (which has no
        // name yet: it is seen through the process's descriptors).
        return GrowingIn(static_cast<pid_t>(p.processId()), path(QStringLiteral("out")));
    });
    // If the run ended or never reached the moment, sending the signal would test nothing, so the
    // test stops.
    ASSERT_TRUE(reached) << "the run never got there";
    ::kill(static_cast<pid_t>(p.processId()), c.sig);
    // Waits for the exit the signal causes; the program may still clean up before it goes.
    ASSERT_TRUE(p.waitForFinished(60000));
    // QProcess reports CrashExit only when the process was ended by a signal; a normal exit after
    // handling the signal would fail here.
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << "ended by the signal";
    // The old content must be byte-for-byte what was written before the run.
    EXPECT_EQ(ReadAll(out), QByteArray("the user's old stego image"));
    EXPECT_TRUE(workingFolders().isEmpty()) << workingFolders().join(' ').toStdString();
    // Hidden files are counted too, so exactly one entry means the old stego.png is there and no
    // temporary file is left beside it.
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Four instances: each signal at each moment; the lambda names each instance by its label, for
// example Signals/Interrupted.CtrlCWhileWriting.
INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(Interruption{"CtrlCWhileConverting", SIGINT, "converting"},
                      Interruption{"CtrlCWhileWriting", SIGINT, "writing"},
                      Interruption{"TermWhileConverting", SIGTERM, "converting"},
                      Interruption{"TermWhileWriting", SIGTERM, "writing"}),
    [](const auto &p) { return std::string(p.param.label); });

// kill -9 cannot be caught: the result had no name yet, so nothing is left
// beside the target; the working folder stays until the next run, which
// removes it. Meanwhile a run still going keeps its folder.
TEST_F(TrustCli, AKilledRunsFolderGoesWithTheNextRunAndARunningOneStays) {
    // The same 1,000,000-byte payload makes both the killed and the long run last long enough to
    // be caught.
    WriteAll(path(QStringLiteral("data.bin")), Noise(1000000, 4));
    QProcess killed;
    prepare(killed, hideBig(path(QStringLiteral("out/killed.png"))));
    killed.start();
    ASSERT_TRUE(killed.waitForStarted());
    killed.closeWriteChannel();
    // Killed once its folder is marked as locked: a folder killed in the
    // moment before counts as an older Velta's and stays for an hour.
    ASSERT_TRUE(WaitUntil([&] {
        // The .locked marker is hidden, so it is checked by name rather than through an entry
        // listing.
        const QStringList f = workingFolders();
        // Exactly one folder is expected, since no other run exists yet.
        return f.size() == 1 && QFileInfo::exists(workingBase() + QStringLiteral("/") + f.front() +
                                                  QStringLiteral("/.locked"));
    }));
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    // After SIGKILL no handler runs, so the folder is expected to stay as it was.
    killed.waitForFinished();
    // The killed run's folder stays; VELTA001 is the name its folder had as the only run so far.
    ASSERT_EQ(workingFolders(), QStringList{QStringLiteral("VELTA001")});
    // killed.png must not exist, since the result had no name before the kill.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/killed.png"))));

    // A long run starts (and removes the killed run's folder) ...
    QProcess running;
    // A second hide of the big image, with its own output name so it does not clash with anything
    // left before.
    prepare(running, hideBig(path(QStringLiteral("out/long.png"))));
    running.start();
    ASSERT_TRUE(running.waitForStarted());
    running.closeWriteChannel();
    // Held still once it has files in its folder, so that it cannot end
    // before the short run has had its turn, however busy the machine is.
    const pid_t long_pid = static_cast<pid_t>(running.processId());
    // The long run is stopped with SIGSTOP only after the killed run's folder has gone and its own
    // folder holds files, so it is held in the middle of its work; the condition also turns true
    // if it already ended, which the ASSERT below catches.
    ASSERT_TRUE(WaitUntil([&] {
        // QProcess learns of an exit only when asked to wait for it.
        if (running.waitForFinished(0) || running.state() != QProcess::Running) return true;
        // A single folder means the killed run's VELTA001 has already been removed, and the one
        // left is the long run's.
        const QStringList f = workingFolders();
        // kill() returning 0 makes the stop part of the condition, so the wait ends only once the
        // signal was actually sent.
        return f.size() == 1 &&
               !QDir(workingBase() + QStringLiteral("/") + f.front())
                    .entryList(QDir::Files)
                    .isEmpty() &&
               ::kill(long_pid, SIGSTOP) == 0;
    }));
    // If the long run ended before it could be held, the test cannot check that a live run's
    // folder survives another run.
    ASSERT_EQ(running.state(), QProcess::Running)
        << "the long run ended before it was seen at work";
    // The destructor sends SIGCONT on every way out, including a failed expectation, so the
    // stopped process is never left stopped.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{long_pid};
    // ... and while it goes on, a short one starts and ends.
    WriteAll(path(QStringLiteral("small.bin")), Noise(3000, 8));
    // The short run's --key-file and small 3000-byte payload make it finish quickly while the long
    // run is held.
    Result quick = run(withKey({QStringLiteral("hide"), QStringLiteral("--image"),
                                corpus("kodim03-colour.png"), QStringLiteral("--data"),
                                path(QStringLiteral("small.bin")), QStringLiteral("--out"),
                                path(QStringLiteral("out/short.png")), QStringLiteral("--quiet")}));
    // The short run must succeed despite the held run's folder beside its own.
    EXPECT_EQ(quick.code, 0) << quick.err.toStdString();
    // Only the held run's folder is left: the short run removed its own and did not take the held
    // run's for a dead one.
    EXPECT_EQ(workingFolders().size(), 1) << "the held run's folder stays";
    ::kill(long_pid, SIGCONT);
    // Resumed by hand here so the wait below sees it finish; the second SIGCONT from Resume at the
    // end is harmless.
    ASSERT_TRUE(running.waitForFinished(120000));
    EXPECT_EQ(running.exitCode(), 0) << running.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/long.png"))));
    // After a normal end, the long run must have removed its own working folder too.
    EXPECT_TRUE(workingFolders().isEmpty()) << workingFolders().join(' ').toStdString();
}

// ---- Files that are not what they seem ------------------------------------------------------

TEST_F(TrustCli, AFifoIsRefusedAtOnceEverywhere) {
    // The FIFO is named like a PNG, so only its file type, not its name, can tell it apart.
    const QString fifo = path(QStringLiteral("pipe.png"));
    // MakeFifo's result is checked since every case below needs the FIFO to exist.
    ASSERT_TRUE(velta::test::MakeFifo(fifo));
    WriteAll(path(QStringLiteral("data.bin")), Noise(3000, 2));
    // Each case pairs a command that meets the FIFO in one role with the message expected for that
    // role.
    const struct {
        QStringList args;
        const char *says;
    } cases[] = {
        {{QStringLiteral("info"), fifo},
         "The image file %1 is a FIFO (named pipe), not a regular file."},
        {withKey({QStringLiteral("hide"), QStringLiteral("--image"), fifo, QStringLiteral("--data"),
                  path(QStringLiteral("data.bin")), QStringLiteral("--out"),
                  path(QStringLiteral("out/s.png"))}),
         "The original (input) file is a FIFO (named pipe), not a regular file."},
        {withKey({QStringLiteral("hide"), QStringLiteral("--image"), corpus("kodim03-colour.png"),
                  QStringLiteral("--data"), fifo, QStringLiteral("--out"),
                  path(QStringLiteral("out/s.png"))}),
         "The file containing the data to be hidden is a FIFO (named pipe), not a regular file."},
        {withKey({QStringLiteral("extract"), QStringLiteral("--image"), fifo,
                  QStringLiteral("--out"), path(QStringLiteral("back.bin"))}),
         "The stego (input) file is a FIFO (named pipe), not a regular file."},
    };
    // A FIFO opened for reading blocks until a writer comes, so a program that opened it would
    // hang; run() turns a hang into a failure.
    for (const auto &c : cases) {
        Result r = run(c.args);  // a hang ends in a failure of run()
        EXPECT_EQ(r.code, 1);
        // Only the first message has a %1 for the FIFO's path; arg() on the others finds no place
        // marker and leaves the text unchanged.
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says).arg(fifo))) << r.err.toStdString();
    }
}

// An output naming an input must be refused before anything is written, so the input stays as it
// was.
TEST_F(TrustCli, AnOutputThatIsAnInputIsRefused) {
    const QString data = path(QStringLiteral("data.bin"));
    WriteAll(data, Noise(3000, 2));
    // The data file is given as the output too, with --format png so the format is not taken from
    // its .bin name, and --overwrite so consent is not the reason for a refusal.
    Result h = run(withKey({QStringLiteral("hide"), QStringLiteral("--image"),
                            corpus("kodim03-colour.png"), QStringLiteral("--data"), data,
                            QStringLiteral("--out"), data, QStringLiteral("--format"),
                            QStringLiteral("png"), QStringLiteral("--overwrite")}));
    EXPECT_EQ(h.code, 1);
    EXPECT_TRUE(h.err.contains(QStringLiteral("The output image file cannot be the data file.")))
        << h.err.toStdString();
    // The data must be exactly the 3000 bytes of seed 2 written above.
    EXPECT_EQ(ReadAll(data), Noise(3000, 2));

    // A real stego image is made first, so the extract cases below have a valid input to refuse as
    // an output.
    const QString stego = path(QStringLiteral("out/stego.png"));
    ASSERT_EQ(run(withKey({QStringLiteral("hide"), QStringLiteral("--image"),
                           corpus("kodim03-colour.png"), QStringLiteral("--data"), data,
                           QStringLiteral("--out"), stego}))
                  .code,
              0);
    const QByteArray before = ReadAll(stego);
    // On Unix QFile::link makes a symbolic link, so alias.bin is the stego image under another
    // name.
    ASSERT_TRUE(QFile::link(stego, path(QStringLiteral("alias.bin"))));
    // The output is first the stego file itself and then the link to it; both must be recognised
    // as the input.
    for (const QString &out : {stego, path(QStringLiteral("alias.bin"))}) {
        Result x = run(withKey({QStringLiteral("extract"), QStringLiteral("--image"), stego,
                                QStringLiteral("--out"), out, QStringLiteral("--overwrite")}));
        EXPECT_EQ(x.code, 1);
        EXPECT_TRUE(x.err.contains(QStringLiteral("cannot be the stego (input) file.")))
            << x.err.toStdString();
    }
    // Neither refused extraction may have changed a byte of the stego image.
    EXPECT_EQ(ReadAll(stego), before);
}

// ---- Outputs: all or nothing, and only with consent ---------------------------------------

// The second image of a set cannot be replaced (immutable): neither is, and
// the old set still gives the old data.
TEST_F(TrustCli, ASetIsReplacedWholeOrNotAtAll) {
    // The set is written into out/, so the TearDown check of out/ also covers it.
    const QString set = path(QStringLiteral("out"));
    const QStringList images = {QStringLiteral("--image"), corpus("kodim03-colour.png"),
                                QStringLiteral("--image"), corpus("kodim07-colour.png")};
    // The images of the set are named after their sources inside the --out-dir folder.
    const QString first = set + QStringLiteral("/kodim03-colour.png");
    const QString second = set + QStringLiteral("/kodim07-colour.png");
    WriteAll(path(QStringLiteral("old.bin")), Noise(150000, 21));
    WriteAll(path(QStringLiteral("new.bin")), Noise(150000, 22));
    // Each call hides the given file across both images, replacing the set that is there
    // (--overwrite).
    const auto hide = [&](const char *data) {
        return run(withKey(QStringList{QStringLiteral("hide")}
                           << images << QStringLiteral("--data") << path(QLatin1String(data))
                           << QStringLiteral("--out-dir") << set << QStringLiteral("--overwrite")
                           << QStringLiteral("--quiet")));
    };
    Result h = hide("old.bin");
    ASSERT_EQ(h.code, 0) << h.err.toStdString();
    // The payload of 150,000 bytes must need the second image too; otherwise the immutable second
    // image would not be written and the test would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(second)) << "the data should need both images";
    const QByteArray first_before = ReadAll(first);
    // The immutable flag makes the second image impossible to replace, even for root; where chattr
    // fails, for example on a file system without that attribute, the test is skipped.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), second}) != 0) {
        GTEST_SKIP() << "chattr +i is not possible here";
    }
    // The destructor clears the flag on every way out, so the temporary folder can be removed
    // afterwards.
    struct Mutable {
        QString file;
        ~Mutable() { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), file}); }
    } undo{second};
    // The new hide must fail while writing the second image and leave the first as it was.
    Result again = hide("new.bin");
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("Unable to write the stego image ") + second) &&
                again.err.contains(QStringLiteral("No image of the set was changed.")))
        << again.err.toStdString();
    // The first image is compared with its content before the failed run.
    EXPECT_EQ(ReadAll(first), first_before);
    QStringList extract = QStringList{QStringLiteral("extract"),
                                      QStringLiteral("--image"),
                                      first,
                                      QStringLiteral("--image"),
                                      second,
                                      QStringLiteral("--out"),
                                      path(QStringLiteral("back.bin")),
                                      QStringLiteral("--quiet")};
    // Both images still hold the old data, so extraction gives back the 150,000 bytes of seed 21.
    Result x = run(withKey(extract));
    ASSERT_EQ(x.code, 0) << x.err.toStdString();
    EXPECT_EQ(ReadAll(path(QStringLiteral("back.bin"))), Noise(150000, 21));
}

// Two runs writing one output, neither with --overwrite: both find the name
// free at the start; only the first to finish takes it, the other says why.
TEST_F(TrustCli, TwoRunsWritingOneOutputDoNotBothSayDone) {
    // Both runs target out/stego.png and neither has --overwrite.
    const QString out = path(QStringLiteral("out/stego.png"));
    // Each run has its own payload, seeds 30 and 31, so the data extracted afterwards shows which
    // run's image took the name.
    QProcess runs[2];
    for (int i = 0; i < 2; ++i) {
        const QString data = path(QStringLiteral("data%1.bin").arg(i));
        WriteAll(data, Noise(200000, 30 + static_cast<uint32_t>(i)));
        prepare(runs[i], withKey({QStringLiteral("hide"), QStringLiteral("--image"), big(),
                                  QStringLiteral("--data"), data, QStringLiteral("--out"), out,
                                  QStringLiteral("--quiet")}));
    }
    // Both are started before either is waited on, so both see the name free at the start.
    for (QProcess &p : runs) {
        p.start();
        ASSERT_TRUE(p.waitForStarted());
        p.closeWriteChannel();
    }
    int done = 0;
    QString refusal;
    // Each run is waited for in turn, up to 120 s each; whichever exits non-zero gives the refusal
    // text.
    for (QProcess &p : runs) {
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // A run ended by a signal would count as a refusal here too, and its empty message would
        // fail the check below.
        if (p.exitCode() == 0) {
            ++done;
        } else {
            refusal = err;
        }
    }
    // Exactly one run may report success.
    ASSERT_EQ(done, 1) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(out + QStringLiteral(": a file of this name appeared while Velta "
                                                      "was at work; it was not replaced")))
        << refusal.toStdString();
    Result x = run(
        withKey({QStringLiteral("extract"), QStringLiteral("--image"), out, QStringLiteral("--out"),
                 path(QStringLiteral("back.bin")), QStringLiteral("--quiet")}));
    ASSERT_EQ(x.code, 0) << x.err.toStdString();
    const QByteArray back = ReadAll(path(QStringLiteral("back.bin")));
    // The image at the name must be a whole one from either run, not a mix of the two.
    EXPECT_TRUE(back == Noise(200000, 30) || back == Noise(200000, 31));
}

// On a USB stick's file system (exFAT: no O_TMPFILE, no hard links): a
// damaged stego image keeps the blocks that checked out beside the data
// file, and the recovered data a run killed with kill -9 left there in a
// hidden file is removed by the next run.
TEST_F(TrustCli, OnAUsbStickWhatChecksOutIsKeptAndAKilledRunLeavesNothingForLong) {
    // ExfatMount provides the exFAT file system at dir_/stick; where it cannot, the test is
    // skipped with its reason.
    velta::test::ExfatMount stick(path(QStringLiteral("stick")));
    if (!stick.ok()) {
        GTEST_SKIP() << stick.whyNot().toStdString();
    }
    // A large payload in a 6-megapixel noise BMP, so the extraction takes long enough to be killed
    // while it writes.
    const QByteArray data = Noise(1000000, 40);
    WriteAll(path(QStringLiteral("data.bin")), data);
    const QString bmp = path(QStringLiteral("noise.bmp"));
    WriteAll(bmp, NoiseBmp(3000, 2000, 41));
    const QString stego = path(QStringLiteral("stego.bmp"));
    // The stego image stays outside the stick; only the extraction output is written to the stick.
    Result h = run(withKey({QStringLiteral("hide"), QStringLiteral("--image"), bmp,
                            QStringLiteral("--data"), path(QStringLiteral("data.bin")),
                            QStringLiteral("--out"), stego, QStringLiteral("--quiet")}));
    ASSERT_EQ(h.code, 0) << h.err.toStdString();
    const QString back = stick.path() + QStringLiteral("/back.bin");
    const QStringList extract = withKey({QStringLiteral("extract"), QStringLiteral("--image"),
                                         stego, QStringLiteral("--out"), back,
                                         QStringLiteral("--quiet"), QStringLiteral("--overwrite")});
    // The extraction may finish before a growing file is seen, so up to five attempts are made
    // until one is killed mid-write.
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        QProcess p;
        prepare(p, extract);
        p.start();
        ASSERT_TRUE(p.waitForStarted());
        p.closeWriteChannel();
        // The pid is kept before the wait, since the lambda kills by pid.
        const pid_t pid = static_cast<pid_t>(p.processId());
        // Killed while the recovered data grows in its hidden file.
        caught = WaitUntil(
            [&] {
                // A hidden file that LeftBehind lists on the stick, with data in it, is the
                // recovered data growing; the first such file triggers the kill.
                for (const QString &name : LeftBehind(stick.path())) {
                    if (QFileInfo(stick.path() + QLatin1Char('/') + name).size() > 0) {
                        // The wait ends only if SIGKILL was actually sent.
                        return ::kill(pid, SIGKILL) == 0;
                    }
                }
                // If the extraction ends first, the wait ends too, and the CrashExit check below
                // marks the attempt as not caught.
                return p.waitForFinished(0);
            },
            60000);
        // Reaps the process, whether killed or finished, before its exit status is read.
        p.waitForFinished();
        // Only an end by the signal counts as caught.
        caught = caught && p.exitStatus() == QProcess::CrashExit;
        // A finished attempt may have written back.bin; it is removed so the next attempt starts
        // from the same state.
        QFile::remove(back);
    }
    ASSERT_TRUE(caught) << "the extraction always ended before it could be killed";
    // The killed run must have left its hidden file on the stick, since kill -9 gives it no chance
    // to clean up.
    const QStringList left = LeftBehind(stick.path());
    ASSERT_FALSE(left.isEmpty());
    // The file holds a prefix of the payload, as far as it got before the kill.
    EXPECT_TRUE(data.startsWith(ReadAll(stick.path() + QLatin1Char('/') + left.front())))
        << "the recovered data, in plain text";

    // The stego image is damaged by flipping the lowest bit of 200,000 bytes starting halfway into
    // what follows the first 54 bytes; for a 1,054-byte file that would start at 54 + 500 = 554.
    QByteArray damaged = ReadAll(stego);
    const qsizetype from = 54 + (damaged.size() - 54) / 2;
    for (qsizetype i = from; i < from + 200000; ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 1);
    }
    WriteAll(stego, damaged);
    // An older data file at the output name, which must survive the failed extraction.
    WriteAll(back, "old data");
    // The same command as before; the run fails on the damage but must also remove the hidden file
    // the killed run left.
    Result x = run(extract);
    EXPECT_EQ(x.code, 1);
    EXPECT_EQ(ReadAll(back), QByteArray("old data"));
    // What checked out before the damage goes to back.bin.partial beside the output, not into
    // back.bin.
    const QByteArray partial = ReadAll(back + QStringLiteral(".partial"));
    ASSERT_FALSE(partial.isEmpty()) << x.err.toStdString();
    EXPECT_TRUE(data.startsWith(partial));
    EXPECT_TRUE(x.err.contains(QStringLiteral("bytes of the data were recovered into ") + back +
                               QStringLiteral(".partial.")))
        << x.err.toStdString();
    // Both the hidden file of the killed run and any of this run's own must be gone.
    EXPECT_TRUE(LeftBehind(stick.path()).isEmpty())
        << LeftBehind(stick.path()).join(' ').toStdString();
}

// A damaged stego image over an existing data file: the file stays, the
// blocks before the damage are kept beside it, and the message says so.
TEST_F(TrustCli, ADamagedStegoImageLeavesTheOldFileAndKeepsWhatChecksOut) {
    // 61,000 bytes of seed 6 hidden in kodim07 converted to a BMP.
    const QByteArray data = Noise(61000, 6);
    WriteAll(path(QStringLiteral("data.bin")), data);
    const QString bmp = path(QStringLiteral("photo.bmp"));
    QString message;
    // The PNG from the corpus is converted to BMP first, and the result is written without
    // compression, so a flipped byte damages only the part of the data stored there.
    ASSERT_TRUE(velta::ConvertImageFile(corpus("kodim07-colour.png"), bmp, message));
    const QString stego = path(QStringLiteral("out/stego.bmp"));
    ASSERT_EQ(run(withKey({QStringLiteral("hide"), QStringLiteral("--image"), bmp,
                           QStringLiteral("--data"), path(QStringLiteral("data.bin")),
                           QStringLiteral("--out"), stego}))
                  .code,
              0);
    QByteArray damaged = ReadAll(stego);
    // The damage starts 55% of the way into what follows the first 54 bytes; for 1,054 bytes that
    // is 54 + 550 = 604.
    const qsizetype from = 54 + (damaged.size() - 54) * 55 / 100;
    for (qsizetype i = from; i < from + 200000; ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 1);
    }
    WriteAll(stego, damaged);
    // An existing file at the output name, which must stay as it was.
    const QString notes = path(QStringLiteral("notes.bin"));
    WriteAll(notes, "old notes");
    // --overwrite gives consent, so only the damage keeps notes.bin from being replaced.
    Result x = run(withKey({QStringLiteral("extract"), QStringLiteral("--image"), stego,
                            QStringLiteral("--out"), notes, QStringLiteral("--overwrite")}));
    EXPECT_EQ(x.code, 1);
    // notes.bin keeps its old content.
    EXPECT_EQ(ReadAll(notes), QByteArray("old notes"));
    const QByteArray partial = ReadAll(notes + QStringLiteral(".partial"));
    ASSERT_FALSE(partial.isEmpty());
    // The kept blocks are exactly the start of the payload, as long as partial.
    EXPECT_EQ(partial, data.left(partial.size()));
    EXPECT_TRUE(x.err.contains(QStringLiteral("bytes of the data were recovered into ") + notes +
                               QStringLiteral(".partial.")))
        << x.err.toStdString();
    // The message must also say that the existing file was not touched.
    EXPECT_TRUE(x.err.contains(QStringLiteral("The file ") + notes +
                               QStringLiteral(" was left as it was.")));

    // With every name beside it taken, the blocks are lost, and it says so.
    for (int n = 0; n < 100; ++n) {
        // Fills notes.bin.partial and notes.bin.partial.1 up to .99, 100 names in all; the first
        // overwrites what the previous run kept there.
        WriteAll(notes + QStringLiteral(".partial") +
                     (n == 0 ? QString() : QStringLiteral(".%1").arg(n)),
                 "taken");
    }
    // The same failing extraction, now with no free name beside the output.
    Result lost = run(withKey({QStringLiteral("extract"), QStringLiteral("--image"), stego,
                               QStringLiteral("--out"), notes, QStringLiteral("--overwrite")}));
    EXPECT_EQ(lost.code, 1);
    // The message must say that the blocks could not be kept and why.
    EXPECT_TRUE(lost.err.contains(QStringLiteral("bytes of the data could not be kept beside the "
                                                 "data file: No free name beside ") +
                                  notes + QStringLiteral(".partial")))
        << lost.err.toStdString();
    // Even then the old file is not replaced with the kept blocks.
    EXPECT_EQ(ReadAll(notes), QByteArray("old notes"));
}

// Two failures the engine reports as "nothing extracted" whose reason is
// not the key: a disk that cannot take the first block, and the second image
// of a set given alone.
TEST_F(TrustCli, FailuresThatAreNotTheKeysSayWhatTheyAre) {
    // The key is given on standard input in Cyrillic, and the file and folder names are Cyrillic
    // too.
    const QByteArray key = "ключ шифрования тест\n";
    WriteAll(path(QStringLiteral("данные.bin")), Noise(150000, 12));
    // The set is written into its own folder under dir_.
    const QString set = path(QStringLiteral("набор"));
    QDir().mkpath(set);
    // The 150,000-byte payload is spread over both images of the set.
    Result h = run({QStringLiteral("hide"), QStringLiteral("--image"), corpus("kodim03-colour.png"),
                    QStringLiteral("--image"), corpus("kodim07-colour.png"),
                    QStringLiteral("--data"), path(QStringLiteral("данные.bin")),
                    QStringLiteral("--out-dir"), set, QStringLiteral("--quiet")},
                   key);
    ASSERT_EQ(h.code, 0) << h.err.toStdString();

    // Only the second image is given, so the engine finds nothing to extract even though the key
    // is right.
    Result alone = run({QStringLiteral("extract"), QStringLiteral("--image"),
                        set + QStringLiteral("/kodim07-colour.png"), QStringLiteral("--out"),
                        path(QStringLiteral("назад.bin")), QStringLiteral("--quiet")},
                       key);
    EXPECT_EQ(alone.code, 1);
    // The message must name the image's place in the set and say which one is missing.
    EXPECT_TRUE(alone.err.contains(QStringLiteral("is number 2 of a set hidden with this key")) &&
                alone.err.contains(QStringLiteral("Image number 1 of the set is missing.")))
        << alone.err.toStdString();
    // No hint of a wrong key, since the key is right.
    EXPECT_FALSE(alone.err.contains(QStringLiteral("stego key"))) << alone.err.toStdString();

    // A small tmpfs stands for a full disk that cannot take the first block; without it the test
    // is skipped, after the set checks above have run.
    velta::test::Tmpfs full(path(QStringLiteral("полный")), 16 * 1024);
    if (!full.ok()) {
        GTEST_SKIP() << full.whyNot().toStdString();
    }
    // An existing file on the small tmpfs, which must survive the failed write.
    const QString out = full.path() + QStringLiteral("/назад.bin");
    WriteAll(out, "old");
    // Both images and the right key, so only the lack of space can make the run fail.
    Result x = run({QStringLiteral("extract"), QStringLiteral("--image"),
                    set + QStringLiteral("/kodim03-colour.png"), QStringLiteral("--image"),
                    set + QStringLiteral("/kodim07-colour.png"), QStringLiteral("--out"), out,
                    QStringLiteral("--overwrite"), QStringLiteral("--quiet")},
                   key);
    EXPECT_EQ(x.code, 1);
    // The message names the output file and the system's reason.
    EXPECT_TRUE(x.err.contains(QStringLiteral("Writing ") + out +
                               QStringLiteral(" failed: No space left on device")))
        << x.err.toStdString();
    EXPECT_FALSE(x.err.contains(QStringLiteral("stego key"))) << x.err.toStdString();
    // The old content must survive; nothing the failed run wrote may be left on the tmpfs.
    EXPECT_EQ(ReadAll(out), QByteArray("old"));
    EXPECT_TRUE(LeftBehind(full.path()).isEmpty());
}

}  // namespace
