/*
 * Tests the file utilities against real files in a temporary folder made for each test: existence
 * and length, path splitting, deletion with retries, emptying and removing folders, copying,
 * numbered file names, the private base of the working folders with its fallbacks, risky
 * extensions, a randomness score, size text and trimming. Tests that touch files derive from
 * FileFixture. Its scripted port turns any unexpected prompt into a test failure and records each
 * pause, so retry timing is checked without sleeping. Pure text helpers use plain or parameterised
 * suites. Cases that depend on permissions check the effective user: one skips under root, and one
 * runs only as root.
 */
#include "util/fileutil.h"
#include "util/format.h"
#include "util/launch.h"
#include "util/programtext.h"

#include <QDir>
#include <QMap>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "file_fixture.h"
#include "support/file_states.h"
#include <png.h>

#include <sys/stat.h>
#include <vector>

namespace velta {
namespace {

// An empty subclass that gives the suite its own name and keeps the fixture's folder and port.
class FileUtilTest : public test::FileFixture {};

TEST_F(FileUtilTest, ExistenceAndLength) {
    const QString f = write(QStringLiteral("five"), "12345");
    EXPECT_TRUE(FileExists(f));
    // A folder is not a file to FileExists, and an empty path gives false rather than an error.
    EXPECT_FALSE(FileExists(dir_.path()));
    EXPECT_FALSE(FileExists(QString()));
    // IsFolder ignores spaces around the path: two leading and one trailing are accepted.
    EXPECT_TRUE(IsFolder(QStringLiteral("  ") + dir_.path() + QStringLiteral(" ")));
    EXPECT_FALSE(IsFolder(f));
    EXPECT_EQ(FileLength(f), 5);
    // A missing file gives -53, while names that cannot be looked up give -52: an empty name, one
    // with an embedded NUL, or a 300-character component that is too long for the file system.
    EXPECT_EQ(FileLength(dir_.filePath(QStringLiteral("missing"))), -53);
    EXPECT_EQ(FileLength(QString()), -52);
    EXPECT_EQ(FileLength(dir_.path() + QChar(0) + QStringLiteral("x")), -52);
    EXPECT_EQ(FileLength(dir_.filePath(QString(300, QLatin1Char('n')))), -52);
}

// Resizing an empty file to 3 GiB makes it sparse, so no disk space is used. A file system that
// refuses the resize skips the test.
TEST_F(FileUtilTest, LengthAbove2GiBIsCapped) {
    const QString f = write(QStringLiteral("sparse"), {});
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // qint64(3) << 30 is 3,221,225,472 bytes, past INT32_MAX (2,147,483,647).
    if (!file.resize(qint64(3) << 30)) {
        GTEST_SKIP() << "no sparse files here";
    }
    file.close();
    // FileLength caps at INT32_MAX instead of wrapping negative. FileSizeText still reports the
    // true size: 3 × 1024³ with 2 decimals is "3.00 Gb", and the check skips the decimal separator
    // so it holds in any locale.
    EXPECT_EQ(FileLength(f), INT32_MAX);
    const QString text = FileSizeText(f, 2);
    EXPECT_TRUE(text.startsWith(QLatin1Char('3')) && text.endsWith(QStringLiteral("00 Gb")))
        << text.toStdString();
}

// Expected folder, name and extension for one path. An empty string means that part is absent.
struct PathCase {
    const char *path;
    const char *folder;
    const char *name;
    const char *ext;
};
class PathText : public ::testing::TestWithParam<PathCase> {};
TEST_P(PathText, Splits) {
    const QString p = QString::fromUtf8(GetParam().path);
    // With true, the expected folders end in their separator. With false, name and extension keep
    // their case, as "Photo.PNG" and "PNG" show.
    EXPECT_EQ(FolderOfPath(p, true), QString::fromUtf8(GetParam().folder));
    EXPECT_EQ(FileNameOfPath(p, false), QString::fromUtf8(GetParam().name));
    EXPECT_EQ(ExtensionOfPath(p, false), QString::fromUtf8(GetParam().ext));
}
// Only the last dot of the last name counts: "x.tar.gz" gives "gz", and the dot in the folder
// "/a.b/" gives no extension. A path ending in "/" has no name.
INSTANTIATE_TEST_SUITE_P(Paths, PathText,
                         ::testing::Values(PathCase{"/home/u/Photo.PNG", "/home/u/", "Photo.PNG",
                                                    "PNG"},
                                           PathCase{"/a.b/noext", "/a.b/", "noext", ""},
                                           PathCase{"bare.txt", "", "", "txt"},
                                           PathCase{"/d/Mixed/", "/d/Mixed/", "", ""},
                                           PathCase{"/d/x.tar.gz", "/d/", "x.tar.gz", "gz"}));

TEST(PathTextMisc, CaseAndSeparators) {
    // LowerCasePath returns this path unchanged, capitals included.
    EXPECT_EQ(LowerCasePath(QStringLiteral("/Home/U/A.PNG")), QStringLiteral("/Home/U/A.PNG"));
    // With true, name and extension are lowered, non-ASCII letters too: É becomes é.
    EXPECT_EQ(FileNameOfPath(QStringLiteral("/d/ÉTÉ.PNG"), true), QStringLiteral("été.png"));
    EXPECT_EQ(ExtensionOfPath(QStringLiteral("/d/a.PNG"), true), QStringLiteral("png"));
    QString p = QStringLiteral("/tmp///");
    // Three trailing slashes collapse to one. An empty path stays empty rather than becoming "/".
    WithTrailingBackslash(p);
    EXPECT_EQ(p, QStringLiteral("/tmp/"));
    p.clear();
    WithTrailingBackslash(p);
    EXPECT_TRUE(p.isEmpty());
    p = QStringLiteral("/tmp//");
    // Every trailing slash is stripped, except that the root "/" is kept whole.
    WithoutTrailingBackslash(p);
    EXPECT_EQ(p, QStringLiteral("/tmp"));
    p = QStringLiteral("/");
    WithoutTrailingBackslash(p);
    EXPECT_EQ(p, QStringLiteral("/"));
}

TEST_F(FileUtilTest, KillFile) {
    // A missing file counts as deleted, so KillFile returns true.
    EXPECT_TRUE(KillFile(dir_.filePath(QStringLiteral("missing")), ui_));
    // The file is made read-only for its owner. On POSIX, deletion depends on the folder's write
    // permission, so this succeeds at the first try and no pause is recorded.
    const QString ro = write(QStringLiteral(".hidden-readonly"));
    QFile::setPermissions(ro, QFileDevice::ReadOwner);
    EXPECT_TRUE(KillFile(ro, ui_));
    EXPECT_FALSE(QFileInfo::exists(ro));
    EXPECT_TRUE(ui_.pauses().isEmpty());
}

// Removing write permission from the holding folder makes every unlink fail. The port records
// three 500 ms pauses, and then KillFile returns false.
TEST_F(FileUtilTest, KillFileRetriesThreeTimesThenFails) {
    // Root ignores the folder's permission bits, so the deletion would succeed and the failure
    // could not be shown.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root deletes from a locked folder";
    }
    const QString sub = dir_.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(sub));
    const QString f = sub + QStringLiteral("/held");
    QFile(f).open(QIODevice::WriteOnly);
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(KillFile(f, ui_));
    EXPECT_EQ(ui_.pauses(), (QList<int>{500, 500, 500}));
    // Write permission is restored so that QTemporaryDir can delete the tree when the test ends.
    QFile::setPermissions(sub,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(FileUtilTest, EmptyAndRemoveFolder) {
    QString err;
    // A missing folder is not a failure: true is returned, with the note "Folder not found" in
    // err.
    EXPECT_TRUE(EmptyFolder(dir_.filePath(QStringLiteral("nope")), err, ui_));
    EXPECT_EQ(err, QStringLiteral("Folder not found"));
    const QString sub = dir_.filePath(QStringLiteral("sub"));
    QDir().mkpath(sub + QStringLiteral("/inner"));
    write(QStringLiteral("sub/a"));
    write(QStringLiteral("sub/inner/b"));
    // Only the folder's own files are deleted. inner/b survives, and the false result reports that
    // something is left.
    EXPECT_FALSE(EmptyFolder(sub, err, ui_));
    EXPECT_FALSE(QFileInfo::exists(sub + QStringLiteral("/a")));
    EXPECT_TRUE(QFileInfo::exists(sub + QStringLiteral("/inner/b")));
    // inner loses write permission, yet RemoveFolder with true still removes the whole tree, and
    // the path's trailing "//" is accepted.
    QFile::setPermissions(sub + QStringLiteral("/inner"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(RemoveFolder(sub + QStringLiteral("//"), err, true)) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(sub));
    // A second removal of the same folder fails and puts a message in err.
    EXPECT_FALSE(RemoveFolder(sub, err, true));
    EXPECT_FALSE(err.isEmpty());
}

TEST_F(FileUtilTest, RemoveFolderDoesNotFollowLinks) {
    const QString outside = write(QStringLiteral("keep"));
    const QString sub = dir_.filePath(QStringLiteral("w"));
    QDir().mkdir(sub);
    // The link inside w points back at the temporary folder itself. Removal must delete the link,
    // not walk into it, or the file "keep" would go.
    QFile::link(dir_.path(), sub + QStringLiteral("/up"));
    QString err;
    EXPECT_TRUE(RemoveFolder(sub, err, true));
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(FileUtilTest, CopyFileTo) {
    const QString a = write(QStringLiteral("a"), "new");
    const QString b = write(QStringLiteral("b"), "old");
    QString err;
    // Without overwrite, an existing destination makes the copy fail with a message, and b keeps
    // "old".
    EXPECT_FALSE(CopyFileTo(a, b, err, false));
    EXPECT_FALSE(err.isEmpty());
    // With overwrite the content is replaced and err is cleared after the earlier failure.
    EXPECT_TRUE(CopyFileTo(a, b, err, true));
    EXPECT_TRUE(err.isEmpty());
    QFile f(b);
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), QByteArray("new"));
    EXPECT_FALSE(CopyFileTo(dir_.filePath(QStringLiteral("missing")), b, err, true));
}

TEST_F(FileUtilTest, NewNumberedFileName) {
    // Takes the numbers 01 to 98 with two-digit names, so 99 is the only number left.
    for (int n = 1; n <= 98; ++n) {
        write(QStringLiteral("viewer%1.htm").arg(n, 2, 10, QLatin1Char('0')));
    }
    QString err;
    const QString expected = dir_.filePath(QStringLiteral("viewer99.htm"));
    EXPECT_EQ(NewNumberedFileName(dir_.path(), QStringLiteral("viewer"), QStringLiteral("htm"), err,
                                  ui_),
              expected);
    // A trailing slash on the folder and a leading dot on the extension give the same name.
    EXPECT_EQ(NewNumberedFileName(dir_.path() + QStringLiteral("/"), QStringLiteral("viewer"),
                                  QStringLiteral(".htm"), err, ui_),
              expected);
    // NewNumberedFileName only picks the name and does not create the file, so asking twice gives
    // viewer99 both times.
    EXPECT_FALSE(QFileInfo::exists(expected));
    write(QStringLiteral("viewer99.htm"));
    // With all 99 numbers taken, the result is empty and err names the 99th name tried.
    EXPECT_TRUE(
        NewNumberedFileName(dir_.path(), QStringLiteral("viewer"), QStringLiteral("htm"), err, ui_)
            .isEmpty());
    EXPECT_EQ(err, QStringLiteral("On 99th attempt, ") + expected +
                       QStringLiteral(" was not creatable."));
    const QString missing = dir_.filePath(QStringLiteral("gone"));
    NewNumberedFileName(missing, QStringLiteral("v"), QStringLiteral("htm"), err, ui_);
    // For a missing folder the message shows the folder with a slash added.
    EXPECT_EQ(err, missing + QStringLiteral("/ does not exist."));
}

TEST_F(FileUtilTest, WorkingFolderInPrivateBase) {
    // Pointing XDG_RUNTIME_DIR at the temporary folder makes FirstFixedDrive choose
    // <runtime>/velta.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.path()));
    const QString base = FirstFixedDrive();
    EXPECT_EQ(base, dir_.filePath(QStringLiteral("velta")));
    // The mask 0x0077 covers the read, write and execute bits of group and others.
    EXPECT_EQ(QFileInfo(base).permissions() & 0x0077, 0);  // group and others: nothing
    write(QStringLiteral("velta/VELTA001"));               // a file takes a number
    // An unlocked folder of an older Velta, untouched for two hours: a
    // crashed run's, removed and its number reused. One touched a minute
    // ago may be in use by such a Velta: kept.
    QDir().mkdir(base + QStringLiteral("/VELTA002"));
    write(QStringLiteral("velta/VELTA002/left.bmp"));
    ASSERT_TRUE(test::MakeOlder(base + QStringLiteral("/VELTA002"), 2 * 3600));
    QDir().mkdir(base + QStringLiteral("/VELTA003"));
    ASSERT_TRUE(test::MakeOlder(base + QStringLiteral("/VELTA003"), 60));
    // With true, the cleared VELTA002 is reused and returned with a trailing slash. With false,
    // the next free number is made and returned without one.
    EXPECT_EQ(CreateWorkingFolder(QStringLiteral("VELTA"), true),
              base + QStringLiteral("/VELTA002/"));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/VELTA002/left.bmp")));
    // VELTA001 (a file), VELTA002 (now taken) and the recent VELTA003 are passed over, so the new
    // folder is VELTA004.
    EXPECT_EQ(CreateWorkingFolder(QStringLiteral("VELTA"), false),
              base + QStringLiteral("/VELTA004"));
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/VELTA004")).isDir());
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/VELTA003")).isDir());
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/VELTA001")).isFile());
    // The variable is unset so that later tests fall back to their default base.
    qunsetenv("XDG_RUNTIME_DIR");
}

// Deleting a link once made its target writable first.
TEST_F(FileUtilTest, KillFileOnALinkLeavesItsTargetAlone) {
    // The target is mode 0440. After the link is deleted, its mode must still be 0440, so KillFile
    // must not change permissions through the link.
    const QString target = write(QStringLiteral("target.txt"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0440), 0);
    const QString link = dir_.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(KillFile(link, ui_));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(test::ModeOf(target), 0440u);
}

// Sets environment variables for one test, and puts them back.
class Environment {
public:
    // Puts back each saved variable. A null saved value means it was unset before, so it is unset
    // again.
    ~Environment() {
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
            if (it.value().isNull()) {
                qunsetenv(it.key().constData());
            } else {
                qputenv(it.key().constData(), it.value());
            }
        }
    }
    // Only the first set of a name saves the old value, so setting twice still restores what was
    // there before the test. A null value unsets the variable.
    void set(const char *name, const QString &value) {
        if (!saved_.contains(name)) {
            // An unset variable is saved as a null array, which the destructor reads as unset.
            saved_.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        }
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, QFile::encodeName(value));
        }
    }

private:
    QMap<QByteArray, QByteArray> saved_;
};

// A usual place of the working folders that will not do is passed over,
// and the notes say which and why: TMPDIR naming a missing folder once made
// a root run create /velta-0 at the root of the file system.
TEST_F(FileUtilTest, WorkingBasePassesOverWhatWillNotDoAndSaysWhy) {
    // run/velta is a symbolic link to "elsewhere", so the runtime base is refused. squatted is the
    // base that TMPDIR would give: temp/velta-<uid>.
    const QString uid = QString::number(::getuid());
    const QString temp = dir_.filePath(QStringLiteral("temp"));
    QDir().mkpath(temp);
    const QString run = dir_.filePath(QStringLiteral("run"));
    QDir().mkpath(run);
    QDir().mkpath(dir_.filePath(QStringLiteral("elsewhere")));
    ASSERT_TRUE(
        QFile::link(dir_.filePath(QStringLiteral("elsewhere")), run + QStringLiteral("/velta")));
    const QString squatted = temp + QStringLiteral("/velta-") + uid;
    const QString missing = dir_.filePath(QStringLiteral("missing"));
    // Each case gives the two variables, whether to plant a folder owned by another user, the
    // expected base and the notes that explain it. A null runtime leaves XDG_RUNTIME_DIR unset.
    const struct {
        const char *label;
        QString runtime;
        QString tmpdir;
        bool squat;  // another user's folder at TMPDIR's place (root only)
        QString base;
        QStringList notes;
    } cases[] = {
        {"a link in the runtime folder",
         run,
         temp,
         false,
         squatted,
         {run + QStringLiteral("/velta is a symbolic link")}},
        {"a relative runtime folder",
         QStringLiteral("relative/run"),
         temp,
         false,
         squatted,
         {QStringLiteral("XDG_RUNTIME_DIR names relative/run, which is not an absolute path")}},
        {"TMPDIR names a missing folder",
         QString(),
         missing,
         false,
         QStringLiteral("/tmp/velta-") + uid,
         {QStringLiteral("TMPDIR names ") + missing + QStringLiteral(", which does not exist")}},
        {"another user's folder in TMPDIR",
         QString(),
         temp,
         true,
         QStringLiteral("/tmp/velta-") + uid,
         {squatted + QStringLiteral(" belongs to another user (user ID 65534)")}},
    };
    // Records whether /velta-<uid> existed before, so that the final check proves the run created
    // nothing at the root.
    const bool root_made = QFileInfo::exists(QStringLiteral("/velta-") + uid);
    for (const auto &c : cases) {
        if (c.squat && ::geteuid() != 0) {
            continue;  // giving a folder to another user needs root
        }
        // Clears the TMPDIR base before each case, so a base made by one case cannot satisfy the
        // next.
        QDir(squatted).removeRecursively();
        if (c.squat) {
            ASSERT_TRUE(QDir().mkdir(squatted));
            // The planted folder is handed to user ID 65534, so the ownership check must refuse
            // it.
            ASSERT_EQ(::chown(QFile::encodeName(squatted).constData(), 65534, 65534), 0);
        }
        // Declared inside the loop so that each case's variables are restored when the iteration
        // ends.
        Environment env;
        env.set("XDG_RUNTIME_DIR", c.runtime);
        env.set("TMPDIR", c.tmpdir);
        QStringList notes;
        // The notes gather one reason for each place that was passed over. They are compared in
        // order.
        EXPECT_EQ(ChooseWorkingBase(&notes), c.base) << c.label;
        EXPECT_EQ(notes, c.notes) << c.label;
        EXPECT_EQ(QFileInfo(c.base).permissions() & 0x0077, 0) << c.label;
        const QString folder = CreateWorkingFolder(QStringLiteral("VELTA"), false);
        EXPECT_TRUE(folder.startsWith(c.base + QLatin1Char('/'))) << c.label;
        // The explanation joins the notes with "; " after "since" and ends with a full stop.
        EXPECT_EQ(WorkingFolderNote(folder, notes),
                  QStringLiteral("The working folder is ") + folder + QStringLiteral(", since ") +
                      c.notes.join(QStringLiteral("; ")) + QLatin1Char('.'));
        // Removes the created folder, so later cases and the final checks see no leftovers.
        RemoveWorkingFolders(folder);
    }
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/velta-") + uid), root_made);
    // The link is still a link and its target is still empty: nothing was created through it.
    EXPECT_TRUE(QFileInfo(run + QStringLiteral("/velta")).isSymLink());
    EXPECT_TRUE(QDir(dir_.filePath(QStringLiteral("elsewhere"))).isEmpty());
}

// ext is what HasRiskyExtension leaves in its out-parameter. "unchanged" marks that it is not
// written for a harmless name.
struct RiskCase {
    const char *name;
    bool risky;
    const char *ext;
};
class RiskyExtension : public ::testing::TestWithParam<RiskCase> {};
TEST_P(RiskyExtension, Table) {
    QString ext = QStringLiteral("unchanged");
    // A risky name gets its extension written back in capitals (xlsx becomes XLSX, Bat becomes
    // BAT). A harmless name, or one without an extension, leaves ext alone.
    EXPECT_EQ(HasRiskyExtension(QString::fromUtf8(GetParam().name), true, ext), GetParam().risky);
    EXPECT_EQ(ext, QString::fromUtf8(GetParam().ext));
}
INSTANTIATE_TEST_SUITE_P(Names, RiskyExtension,
                         ::testing::Values(RiskCase{"book.xlsx", true, "XLSX"},
                                           RiskCase{"a.ovl", true, "OVL"},
                                           RiskCase{"setup.exe", true, "EXE"},
                                           RiskCase{"x.Bat", true, "BAT"},
                                           RiskCase{"photo.png", false, "unchanged"},
                                           RiskCase{"README", false, "unchanged"}));

// Randomness on synthetic data and on the decoded pixels of the corpus photos.
TEST_F(FileUtilTest, RandomnessScale) {
    // Missing and empty files give a negative score, so a caller can tell that no score was made.
    EXPECT_LT(FileRandomness(dir_.filePath(QStringLiteral("missing")), 1024), 0);
    EXPECT_LT(FileRandomness(write(QStringLiteral("empty"), {}), 1024), 0);
    EXPECT_DOUBLE_EQ(FileRandomness(write(QStringLiteral("flat"), QByteArray(100000, 'A')), 1024),
                     0.0);
    QByteArray noise(100000, Qt::Uninitialized);
    // A fixed seed makes the noise, and so the score, the same on every run.
    QRandomGenerator gen(7);
    for (auto &c : noise) {
        c = static_cast<char>(gen.bounded(256));
    }
    EXPECT_GT(FileRandomness(write(QStringLiteral("noise"), noise), 1024), 0.95);
    // A flat grey image with a BMP-like header stays below the threshold.
    QByteArray flat(54, '\x01');
    flat += QByteArray(512 * 512, '\x80');
    // A 54-byte header followed by 262,144 identical bytes must stay under 0.07.
    EXPECT_LT(FileRandomness(write(QStringLiteral("flat.bmp"), flat), 1024), 0.07);
}

// Decodes a PNG with libpng's simplified API, into 3-byte BGR for colour images or 8-bit grey
// otherwise. Any read failure returns an empty array, which the caller asserts against.
QByteArray DecodedPixels(const QString &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, QFile::encodeName(path).constData())) {
        return {};
    }
    image.format = (image.format & PNG_FORMAT_FLAG_COLOR) ? PNG_FORMAT_BGR : PNG_FORMAT_GRAY;
    // PNG_IMAGE_SIZE sizes the buffer for the chosen format, with the minimal row stride that the
    // 0 passed below selects.
    QByteArray pixels(static_cast<qsizetype>(PNG_IMAGE_SIZE(image)), Qt::Uninitialized);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        return {};
    }
    return pixels;
}

TEST_F(FileUtilTest, CorpusPhotosScoreWellAboveThreshold) {
    // VELTA_TEST_DATA_DIR comes from the build, as a string naming the folder of test photos.
    const QDir photos(QStringLiteral(VELTA_TEST_DATA_DIR));
    for (const char *name :
         {"kodim01-grey.png", "kodim03-colour.png", "kodim05-grey.png", "kodim07-colour.png"}) {
        const QByteArray pixels = DecodedPixels(photos.filePath(QLatin1String(name)));
        ASSERT_FALSE(pixels.isEmpty()) << name;
        // Pixels are written to a file because FileRandomness reads files. Each photo overwrites
        // the same name.
        const double r = FileRandomness(write(QStringLiteral("pixels.raw"), pixels), 1024);
        // Real photo content must score above 0.3, well clear of the flat image's 0.07 bound.
        EXPECT_GT(r, 0.3) << name;
    }
}

TEST(SizeText, Table) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // Below 1024 the size is a whole number followed by "bytes", even for 1.
    EXPECT_EQ(SizeText(0, 2, us), QStringLiteral("0 bytes"));
    EXPECT_EQ(SizeText(1, 2, us), QStringLiteral("1 bytes"));
    EXPECT_EQ(SizeText(1023, 2, us), QStringLiteral("1023 bytes"));
    EXPECT_EQ(SizeText(1024, 2, us), QStringLiteral("1.00 Kb"));
    // 1048575 / 1024 is 1023.999, still under one Mb, so it stays in Kb and rounds to "1,024.00
    // Kb".
    EXPECT_EQ(SizeText(1048575, 2, us), QStringLiteral("1,024.00 Kb"));
    // 1572864 is 1.5 × 1048576, so "1.50 Mb". With 0 decimals it rounds to "2 Mb".
    EXPECT_EQ(SizeText(1572864, 2, us), QStringLiteral("1.50 Mb"));
    EXPECT_EQ(SizeText(3.0 * 1024 * 1024 * 1024, 2, us), QStringLiteral("3.00 Gb"));
    EXPECT_EQ(SizeText(1572864, 0, us), QStringLiteral("2 Mb"));
    const QLocale de(QLocale::German, QLocale::Germany);
    // The German locale swaps the separators: the group separator is "." and the decimal separator
    // is ",".
    EXPECT_EQ(SizeText(1048575, 2, de), QStringLiteral("1.024,00 Kb"));
    // The C locale omits group separators by default; sizes keep them.
    EXPECT_EQ(SizeText(1048575, 1, QLocale::c()), QStringLiteral("1,024.0 Kb"));
}

TEST(Trim, ControlCharacters) {
    QString t = QStringLiteral(" \r\n \t");
    // A string of nothing but spaces and control characters trims to empty.
    TrimControlChars(t);
    EXPECT_TRUE(t.isEmpty());
    t = QStringLiteral("\t a b \r\n");
    TrimControlChars(t);
    // Spaces, tabs and line ends go from both ends. The inner space stays.
    EXPECT_EQ(t, QStringLiteral("a b"));
    t = QStringLiteral("path ") + QChar(0) + QStringLiteral("\r\n");
    // Only the trailing NUL, CR and LF are removed. The plain space before them is kept.
    TrimTrailingControlChars(t);
    EXPECT_EQ(t, QStringLiteral("path "));
}

}  // namespace
}  // namespace velta
