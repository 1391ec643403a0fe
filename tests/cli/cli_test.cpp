// velta-cli end to end: the built program run on corpus photos, its exit
// statuses and the texts it prints.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "cli_process.h"
#include "driver/image_files.h"
#include "support/bmp_bytes.h"

namespace {

// The key that SetUp writes to key.txt and that the round trip types on standard input. It must be
// longer than the key of the short_key refusal, which the program turns down for having fewer than
// 16 significant characters.
const QString kKey = QStringLiteral("Correct horse battery staple 42");

// Joins the compile-time data folder with a photo's name. Tests read corpus photos only. Anything
// written goes to the temporary folder.
QString Corpus(const char *name) {
    return QStringLiteral(VELTA_TEST_DATA_DIR "/") + QLatin1String(name);
}

using Result = velta::test::CliResult;

// Each test gets a fresh temporary folder and a key file inside it. That folder is also the
// working folder of every velta-cli run, so relative names the program writes land there.
class CliTest : public ::testing::Test {
protected:
    // A fatal failure here stops the test before any run, so no run starts without its folder or
    // key file.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The key file ends in a newline, as a file saved from an editor would.
        key_file_ = path("key.txt");
        write(key_file_, kKey.toUtf8() + "\n");
    }

    // Names a file inside the test's temporary folder. The file need not exist yet.
    QString path(const QString &name) const { return dir_.filePath(name); }

    // Creates or truncates `file`. If it cannot be opened, the fatal failure returns from this
    // helper only.
    static void write(const QString &file, const QByteArray &bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Gives an empty array when the file cannot be opened. A missing file therefore compares equal
    // to an empty one, so `read(out) == before` holds both when the output never existed and when
    // it kept its bytes.
    static QByteArray read(const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Fills the file from the global generator with values 0 to 255, so the contents differ on
    // every run. Tests compare files with each other, never with fixed bytes.
    QString randomFile(const QString &name, int bytes) {
        QByteArray data(bytes, '\0');
        for (char &c : data) {
            c = static_cast<char>(QRandomGenerator::global()->bounded(256));
        }
        const QString p = path(name);
        write(p, data);
        return p;
    }
    // A corpus photo as the format the case asks for.
    QString carrier(const char *photo, const QString &format) {
        // A PNG carrier is the corpus file itself, used in place and never copied.
        if (format == QStringLiteral("png")) {
            return Corpus(photo);
        }
        // For a BMP carrier, the photo is converted into the temporary folder under the same stem.
        // For example, "kodim05-grey.png" becomes "kodim05-grey.bmp" there.
        QString name = QString::fromLatin1(photo);
        name.replace(QStringLiteral(".png"), QStringLiteral(".bmp"));
        QString message;
        // A failed conversion only records a failure, so the path is still returned and the later
        // hide reports the missing file.
        EXPECT_TRUE(velta::ConvertImageFile(Corpus(photo), path(name), message))
            << message.toStdString();
        return path(name);
    }

    // RunToEnd writes `stdin_bytes` and then closes standard input, so a program waiting for a key
    // sees the end of input rather than hanging. The two-minute limit also applies.
    Result run(const QStringList &args, const QByteArray &stdin_bytes = QByteArray()) {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.setArguments(args);
        return velta::test::RunToEnd(p, stdin_bytes);
    }
    // Puts the key file last. It takes `args` by value, so the caller's list is left unchanged.
    QStringList withKey(QStringList args) const {
        return args << QStringLiteral("--key-file") << key_file_;
    }

    // Removed with everything in it when the fixture is destroyed, since automatic removal is
    // QTemporaryDir's default.
    QTemporaryDir dir_;
    QString key_file_;
};

// ---- Round trips --------------------------------------------------------------

struct TripCase {
    // The file name of a photo in the corpus folder.
    const char *photo;
    // Either "png" or "bmp". It chooses whether the carrier is converted and which extension the
    // stego image gets.
    const char *format;
};

// One instance per TripCase, so each photo and format runs as its own test.
class CliRoundTrip : public CliTest, public ::testing::WithParamInterface<TripCase> {};

// Hidden with the key from a file, extracted with the key on standard input.
TEST_P(CliRoundTrip, HidesAndExtractsTheSameBytes) {
    const QString format = QString::fromLatin1(GetParam().format);
    const QString image = carrier(GetParam().photo, format);
    // 12000 random bytes. This fits in any of the four carriers, since every case must succeed.
    const QString data = randomFile(QStringLiteral("data.bin"), 12000);
    const QString stego = path(QStringLiteral("stego.") + format);
    Result h = run(withKey({QStringLiteral("hide"), QStringLiteral("--image"), image,
                            QStringLiteral("--data"), data, QStringLiteral("--out"), stego}));
    ASSERT_EQ(h.code, 0) << h.err.toStdString();
    // Progress and success texts go to standard error, not standard output.
    EXPECT_TRUE(h.err.contains(QStringLiteral("The data file has been hidden.")));
    EXPECT_EQ(velta::IsPngFile(stego), format == QStringLiteral("png") ? 1 : 0);

    const QString back = path(QStringLiteral("back.bin"));
    // No --key-file is given, so the key is read from standard input. It is sent lowercased with
    // two leading spaces.
    Result x = run({QStringLiteral("extract"), QStringLiteral("--image"), stego,
                    QStringLiteral("--out"), back},
                   ("  " + kKey.toLower() + "\n").toUtf8());  // spaces and case ignored
    ASSERT_EQ(x.code, 0) << x.err.toStdString();
    EXPECT_TRUE(x.err.contains(QStringLiteral("The data file has been extracted.")));
    // The extracted bytes must equal the hidden file exactly, not just have the same length.
    EXPECT_EQ(read(back), read(data));
}

// The four cases cover grey and colour photos, each as PNG and as BMP.
INSTANTIATE_TEST_SUITE_P(Formats, CliRoundTrip,
                         ::testing::Values(TripCase{"kodim01-grey.png", "png"},
                                           TripCase{"kodim03-colour.png", "png"},
                                           TripCase{"kodim05-grey.png", "bmp"},
                                           TripCase{"kodim07-colour.png", "bmp"}));

// ---- Image sets -----------------------------------------------------------------

TEST_F(CliTest, SetOfThreeExtractsInAnyOrderAndNamesWhatIsWrong) {
    const QString data = randomFile(QStringLiteral("data.bin"), 150000);
    QDir(dir_.path()).mkdir(QStringLiteral("set"));
    const QString set = path(QStringLiteral("set"));
    // The carriers are two PNGs and one BMP. --force answers the capacity question that the
    // probably_too_small refusal stops at, so the hide goes on.
    Result h = run(
        withKey({QStringLiteral("hide"), QStringLiteral("--image"), Corpus("kodim01-grey.png"),
                 QStringLiteral("--image"), Corpus("kodim03-colour.png"), QStringLiteral("--image"),
                 carrier("kodim07-colour.png", QStringLiteral("bmp")), QStringLiteral("--data"),
                 data, QStringLiteral("--out-dir"), set, QStringLiteral("--force")}));
    ASSERT_EQ(h.code, 0) << h.err.toStdString();
    // The stego images in --out-dir keep the input names and formats. The BMP carrier therefore
    // comes out as a .bmp file.
    const QString a = set + QStringLiteral("/kodim01-grey.png");
    const QString b = set + QStringLiteral("/kodim03-colour.png");
    const QString c = set + QStringLiteral("/kodim07-colour.bmp");
    ASSERT_TRUE(QFile::exists(c)) << "the data should need all three images";

    const QString back = path(QStringLiteral("back.bin"));
    // The images are given out of order (third, first, second), and the extraction must still
    // succeed.
    Result x = run(
        withKey({QStringLiteral("extract"), QStringLiteral("--image"), c, QStringLiteral("--image"),
                 a, QStringLiteral("--image"), b, QStringLiteral("--out"), back}));
    ASSERT_EQ(x.code, 0) << x.err.toStdString();
    EXPECT_EQ(read(back), read(data));

    const QString other = path(QStringLiteral("other.bin"));
    // The second image of the hide order is left out. The program names the gap by its place in
    // that order: number 2, which is kodim03-colour.png.
    Result missing = run(withKey({QStringLiteral("extract"), QStringLiteral("--image"), c,
                                  QStringLiteral("--image"), a, QStringLiteral("--out"), other}));
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("Image number 2 of the set is missing.")))
        << missing.err.toStdString();

    // All three set members are given, plus a stego-free photo. The stranger alone makes the run
    // fail, no output is written, and the message names the stranger.
    Result foreign = run(
        withKey({QStringLiteral("extract"), QStringLiteral("--image"), b, QStringLiteral("--image"),
                 Corpus("kodim05-grey.png"), QStringLiteral("--image"), a,
                 QStringLiteral("--image"), c, QStringLiteral("--out"), other}));
    EXPECT_EQ(foreign.code, 1);
    EXPECT_TRUE(foreign.err.contains(QStringLiteral("do not belong to the set")));
    EXPECT_TRUE(foreign.err.contains(QStringLiteral("kodim05-grey.png")));
    EXPECT_FALSE(QFile::exists(other));

    // The first image alone: its blocks are the start of the data, and the
    // end never comes. A failure, the older file kept, the start beside it.
    const QString notes = path(QStringLiteral("notes.bin"));
    write(notes, "older notes");
    // --overwrite would allow replacing notes.bin, but the run fails, so the older contents must
    // survive.
    Result first = run(withKey({QStringLiteral("extract"), QStringLiteral("--image"), a,
                                QStringLiteral("--out"), notes, QStringLiteral("--overwrite")}));
    EXPECT_EQ(first.code, 1);
    EXPECT_TRUE(first.err.contains(QStringLiteral("an image of the set is missing")))
        << first.err.toStdString();
    EXPECT_EQ(read(notes), QByteArray("older notes"));
    // The recovered start of the data is written beside the output as ".partial". It must be a
    // non-empty prefix of the hidden bytes.
    const QByteArray start = read(notes + QStringLiteral(".partial"));
    EXPECT_GT(start.size(), 0);
    EXPECT_EQ(start, read(data).left(start.size()));
}

// ---- Key and refusals -------------------------------------------------------------

TEST_F(CliTest, WrongKeyFailsWithTheEngineTextAndLeavesNoFile) {
    // 5000 bytes hidden in a PNG with the right key, so only the key differs at extraction.
    const QString data = randomFile(QStringLiteral("data.bin"), 5000);
    const QString stego = path(QStringLiteral("stego.png"));
    ASSERT_EQ(run(withKey({QStringLiteral("hide"), QStringLiteral("--image"),
                           Corpus("kodim03-colour.png"), QStringLiteral("--data"), data,
                           QStringLiteral("--out"), stego}))
                  .code,
              0);
    const QString back = path(QStringLiteral("back.bin"));
    // The wrong key arrives on standard input. The expected text is the engine's message, which
    // also mentions the input file.
    Result x = run({QStringLiteral("extract"), QStringLiteral("--image"), stego,
                    QStringLiteral("--out"), back},
                   "a different key of twenty chars\n");
    EXPECT_EQ(x.code, 1);
    EXPECT_TRUE(
        x.err.contains(QStringLiteral("Error, unable to extract data. please check that\n"
                                      "the input file and the stego key are correct.")))
        << x.err.toStdString();
    // A failed extraction leaves no file, not even an empty one.
    EXPECT_FALSE(QFile::exists(back));
}

// `name` selects the setup in the test body. `expected` must appear somewhere in standard error.
struct RefusalCase {
    const char *name;
    const char *expected;
};

class CliRefusal : public CliTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    // A 24-bit BMP of one colour: big enough, too uniform.
    QString uniformBmp() {
        // 64 by 64 pixels. Every byte of the pixel rows, padding included, is 0x80, so all pixels
        // have one colour.
        const int w = 64, h = 64;
        const QByteArray b =
            velta::test::Bmp24(w, h, QByteArray(velta::test::BmpStride(w) * h, '\x80'));
        const QString p = path(QStringLiteral("uniform.bmp"));
        write(p, b);
        return p;
    }
};

TEST_P(CliRefusal, RefusesWithItsText) {
    const std::string name = GetParam().name;
    QString image = Corpus("kodim03-colour.png");
    QString data = randomFile(QStringLiteral("data.bin"), 5000);
    QString out = path(QStringLiteral("stego.png"));
    QStringList extra;
    // Default case: 5000 bytes into kodim03-colour.png, which succeeds. 700000 bytes is more than
    // that photo can hold, so it is refused outright.
    if (name == "too_small") {
        data = randomFile(QStringLiteral("data.bin"), 700000);
    } else if (name == "probably_too_small") {
        // 300000 bytes falls in the range where the program is not sure it fits. It asks, and
        // refuses without --force.
        data = randomFile(QStringLiteral("data.bin"), 300000);
    } else if (name == "existing_output") {
        write(out, "keep me");
    } else if (name == "missing_image") {
        image = path(QStringLiteral("nothere.png"));
    } else if (name == "missing_data") {
        data = path(QStringLiteral("nothere.bin"));
    } else if (name == "unsuitable") {
        // The uniform BMP is refused for its uniformity. The small data keeps the capacity check
        // from being the reason, and the .bmp output keeps the format the same.
        image = uniformBmp();
        data = randomFile(QStringLiteral("data.bin"), 500);  // below the capacity question
        out = path(QStringLiteral("stego.bmp"));
    } else if (name == "short_key") {
        // Replaces the key in key.txt with a shorter one, so this case fails on the key alone.
        write(key_file_, "only fifteen ch\n");
    }
    const QByteArray before = read(out);
    Result r = run(withKey({QStringLiteral("hide"), QStringLiteral("--image"), image,
                            QStringLiteral("--data"), data, QStringLiteral("--out"), out}) +
                   extra);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(GetParam().expected))) << r.err.toStdString();
    EXPECT_EQ(read(out), before);
}

// Test names end in the case name, for example Hide/CliRefusal.RefusesWithItsText/too_small.
INSTANTIATE_TEST_SUITE_P(
    Hide, CliRefusal,
    ::testing::Values(
        RefusalCase{"too_small", "The image file is too small to hide the data file."},
        RefusalCase{"probably_too_small", "No: give --force to proceed anyway."},
        RefusalCase{"existing_output",
                    "The output image file exists.\nOK to overwrite it?\nNo: give --overwrite"},
        RefusalCase{"missing_image", "The original (input) file does not exist."},
        RefusalCase{"missing_data", "The file containing the data to be hidden does not exist."},
        RefusalCase{"unsuitable",
                    "The image file uniform.bmp is not suitable because it is too uniform."},
        RefusalCase{"short_key", "fewer than 16 significant characters"}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(CliTest, ExistingDataFileIsKeptUnlessOverwrite) {
    // 3000 bytes in a BMP carrier, so extraction also works from a BMP stego image.
    const QString data = randomFile(QStringLiteral("data.bin"), 3000);
    const QString stego = path(QStringLiteral("stego.bmp"));
    ASSERT_EQ(run(withKey({QStringLiteral("hide"), QStringLiteral("--image"),
                           carrier("kodim05-grey.png", QStringLiteral("bmp")),
                           QStringLiteral("--data"), data, QStringLiteral("--out"), stego}))
                  .code,
              0);
    const QString back = path(QStringLiteral("back.bin"));
    write(back, "old");
    const QStringList args = withKey({QStringLiteral("extract"), QStringLiteral("--image"), stego,
                                      QStringLiteral("--out"), back});
    // The same arguments are run twice: first without --overwrite to see the refusal and the old
    // contents kept, then with it to see them replaced.
    Result refused = run(args);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(
        refused.err.contains(QStringLiteral("The file to contain the extracted message exists.")));
    EXPECT_EQ(read(back), QByteArray("old"));
    EXPECT_EQ(run(args + QStringList{QStringLiteral("--overwrite")}).code, 0);
    EXPECT_EQ(read(back), read(data));
}

// Failures that end in a report line rather than a box still print why.
TEST_F(CliTest, PathsTheEngineCannotTakePrintTheirReason) {
    // Folder segments of 26 bytes are added until the encoded path is at least 420 bytes, well
    // past the 255-byte limit in the message.
    QString deep = dir_.path();
    while (QFile::encodeName(deep).size() < 420) {
        deep += QStringLiteral("/a-rather-long-folder-name");
    }
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString data = deep + QStringLiteral("/data.bin");
    write(data, QByteArray(3000, 'd'));
    ASSERT_GE(QFile::encodeName(data).size(), 431);
    // The long path belongs to the data file. The hide fails with the report text rather than
    // passing the path on.
    Result h = run(withKey({QStringLiteral("hide"), QStringLiteral("--image"),
                            Corpus("kodim03-colour.png"), QStringLiteral("--data"), data,
                            QStringLiteral("--out"), path(QStringLiteral("stego.png"))}));
    EXPECT_EQ(h.code, 1);
    EXPECT_TRUE(h.err.contains(QStringLiteral("Path to data file too long (is > 255 bytes).")))
        << h.err.toStdString();

    // A plain hide from a short path, so the extraction below has a valid stego image. Only its
    // output path is too long.
    ASSERT_EQ(run(withKey({QStringLiteral("hide"), QStringLiteral("--image"),
                           Corpus("kodim03-colour.png"), QStringLiteral("--data"),
                           randomFile(QStringLiteral("short.bin"), 3000), QStringLiteral("--out"),
                           path(QStringLiteral("stego.png"))}))
                  .code,
              0);
    // The extraction must give the same reason for an output path as the hide gave for an input
    // path, and must create nothing.
    const QString out = deep + QStringLiteral("/back.bin");
    Result x = run(withKey({QStringLiteral("extract"), QStringLiteral("--image"),
                            path(QStringLiteral("stego.png")), QStringLiteral("--out"), out}));
    EXPECT_EQ(x.code, 1);
    EXPECT_TRUE(x.err.contains(QStringLiteral("Path to data file too long (is > 255 bytes).")))
        << x.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(CliTest, InfoReportsSuitabilityAndCapacity) {
    // info prints to standard output, unlike hide and extract. It takes the image as a bare
    // argument, without --image.
    Result r = run({QStringLiteral("info"), Corpus("kodim01-grey.png")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The grey corpus photo is 768 by 512 pixels.
    EXPECT_TRUE(r.out.contains(QStringLiteral("768 x 512")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("8 bits per pixel, grey")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Suitable:    yes")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Capacity:")));
    Result missing = run({QStringLiteral("info"), path(QStringLiteral("nothere.png"))});
    // A missing image makes info exit with status 1.
    EXPECT_EQ(missing.code, 1);
}

// Status 2 is for usage errors: a missing option value, an unknown command, or an unknown --format
// value. --help is not an error.
TEST_F(CliTest, BadUsageIsStatusTwo) {
    EXPECT_EQ(run({QStringLiteral("hide"), QStringLiteral("--image")}).code, 2);
    EXPECT_EQ(run({QStringLiteral("frobnicate")}).code, 2);
    EXPECT_EQ(run({QStringLiteral("hide"), QStringLiteral("--image"), QStringLiteral("a.png"),
                   QStringLiteral("--data"), QStringLiteral("d"), QStringLiteral("--out"),
                   QStringLiteral("s.png"), QStringLiteral("--format"), QStringLiteral("gif")})
                  .code,
              2);
    EXPECT_EQ(run({QStringLiteral("--help")}).code, 0);
}

}  // namespace

// CliProgram calls applicationDirPath, which needs this application object to exist before any
// test runs.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
