// The operation core through its typed outcome, with the real engine: round
// trips of one image and of sets, and every way a run is refused, declined or
// fails, each with the reason it gives.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

#include "driver/engine_binding.h"
#include "driver/image_files.h"
#include "driver/operation.h"
#include "driver/status_messages.h"
#include "support/file_states.h"
#include "run_fixture.h"
#include "support/scripted_ui_port.h"
#include "util/fileutil.h"
#include "util/programtext.h"

namespace velta {
namespace {

// The key that run() passes whenever a test does not give one, so a hide and a later extract share
// it unless a case asks otherwise.
const QString kKey = QStringLiteral("Correct Horse Battery Staple 42");

// Returns an empty array when the file cannot be opened, so an output that never existed reads as
// empty and can still be compared before and after a run.
QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates before writing, so a rewrite replaces the whole earlier contents, as prepare() does
// when it rewrites data.bin for one case.
void WriteAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

using test::Noise;
using test::RecordingHost;

// Builds requests and runs them through PerformTheOperation against the real engine, collecting
// each result as an Outcome.
class OperationTest : public test::RunFixture<> {
protected:
    // Fills in only the operation, images and data file. Every other field keeps its default, so a
    // case that needs another setting, such as BmpPlacement turning off warn_on_overwrite, sets it
    // itself.
    OperationRequest hideRequest(const QList<RequestImage> &images, const QString &data) {
        OperationRequest r;
        r.operation = Operation::Hide;
        r.images = images;
        r.data_file = data;
        return r;
    }
    // Each stego path goes in through image() with no output given. data names the file the
    // extraction writes.
    OperationRequest extractRequest(const QStringList &stegos, const QString &data) {
        OperationRequest r;
        r.operation = Operation::Extract;
        r.warn_on_overwrite = false;  // the overwrite question has a case of its own
        for (const QString &s : stegos) {
            r.images << image(s);
        }
        r.data_file = data;
        return r;
    }

    // Resets the host and the UI record first, so the outcome, messages and launches checked
    // afterwards belong to this run alone, even when a test hides and then extracts. Answers
    // queued with answerQuestion before the call are expected to survive clearRecord.
    Outcome run(const OperationRequest &r, const QString &key = kKey) {
        host_ = RecordingHost();
        ui_.clearRecord();
        return PerformTheOperation(r, key, state_, host_, ui_);
    }

    // Replaced by a fresh RecordingHost at the start of every run.
    RecordingHost host_;
};

// ---- Round trips ---------------------------------------------------------------

struct TripCase {
    // Becomes the suffix of the test's name through the lambda at the end of the instantiation.
    const char *label;
    QList<const char *> photos;  // corpus photos, in the order the data fills them
    QList<const char *> names;   // as the user names them (.png or .bmp)
    // Size of the noise to hide. 150000 in the mixed set is enough to spill into all three images,
    // since the test expects images_used to equal the image count.
    int data_bytes;
};

// Each case hides noise in one carrier or a set, then extracts it again from the written outputs.
class RoundTrip : public OperationTest, public ::testing::WithParamInterface<TripCase> {};

TEST_P(RoundTrip, HiddenDataComesBackByteForByte) {
    const TripCase c = GetParam();
    QDir(dir_.path()).mkdir(QStringLiteral("out"));
    QList<RequestImage> images;
    for (int i = 0; i < c.photos.size(); ++i) {
        const QString name = QLatin1String(c.names[i]);
        images << image(carrier(c.photos[i], name), path(QStringLiteral("out/") + name));
    }
    // Noise with the same arguments gives the same bytes, which lets tests rebuild the expected
    // data instead of keeping it.
    const QByteArray data = Noise(c.data_bytes, 11);
    WriteAll(path(QStringLiteral("data.bin")), data);
    const Outcome hidden = run(hideRequest(images, path(QStringLiteral("data.bin"))));
    ASSERT_EQ(hidden.ending, Ending::Done) << hidden.text.toStdString();
    EXPECT_EQ(hidden.text, QStringLiteral("The data file has been hidden."));
    // For a finished hide, status carries the number of images written, which here is every image
    // of the case.
    EXPECT_EQ(hidden.status, images.size());
    EXPECT_EQ(hidden.images_used, images.size());
    EXPECT_EQ(hidden.data_bytes, c.data_bytes);
    QStringList outputs;
    for (const RequestImage &i : images) {
        outputs << i.output;
        // Each output must differ from its carrier, which shows the data went into the image and
        // was not just copied alongside it.
        EXPECT_NE(ReadAll(i.output), ReadAll(i.path)) << i.output.toStdString();
    }
    EXPECT_EQ(hidden.written, outputs);
    EXPECT_EQ(hidden.report.first(), QStringLiteral("Operation: Hide data"));
    EXPECT_TRUE(
        hidden.report.last().startsWith(QStringLiteral("The data file was successfully hidden")));
    // The working folder must be emptied after a successful hide.
    EXPECT_TRUE(QDir(state_.velta_folder).isEmpty()) << "the working folder is emptied";

    // A set comes back in any order.
    QStringList stegos = outputs;
    // Reversing the outputs checks that extraction orders the set by itself and not by the order
    // of the request.
    std::reverse(stegos.begin(), stegos.end());
    const Outcome back = run(extractRequest(stegos, path(QStringLiteral("back.bin"))));
    ASSERT_EQ(back.ending, Ending::Done) << back.text.toStdString();
    EXPECT_EQ(back.text, QStringLiteral("The data file has been extracted."));
    EXPECT_EQ(back.data_bytes, c.data_bytes);
    EXPECT_EQ(back.written, QStringList{path(QStringLiteral("back.bin"))});
    EXPECT_EQ(ReadAll(path(QStringLiteral("back.bin"))), data);
    EXPECT_EQ(back.report.first(), QStringLiteral("Operation: Extract data"));
}

// Carriers come from corpus photos, and the user's name for each one (.png or .bmp) picks the
// format of the output.
INSTANTIATE_TEST_SUITE_P(
    Carriers, RoundTrip,
    ::testing::Values(TripCase{"PngColour", {"kodim03-colour.png"}, {"Photo.png"}, 20000},
                      TripCase{"PngGrey", {"kodim01-grey.png"}, {"grey.png"}, 20000},
                      TripCase{"BmpColour", {"kodim07-colour.png"}, {"colour.bmp"}, 20000},
                      TripCase{"BmpGrey", {"kodim05-grey.png"}, {"grey.bmp"}, 20000},
                      TripCase{"MixedSetOfThree",
                               {"kodim01-grey.png", "kodim03-colour.png", "kodim07-colour.png"},
                               {"a.png", "b.png", "c.bmp"},
                               150000}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

// 3000 bytes fit in the first image, so the hide stops there: images_used is 1, only out/a.png is
// written and out/b.bmp never appears. That one image then extracts on its own.
TEST_F(OperationTest, ASetNeedsOnlyTheImagesTheDataReaches) {
    QDir(dir_.path()).mkdir(QStringLiteral("out"));
    const QList<RequestImage> images = {image(carrier("kodim03-colour.png",
                                                      QStringLiteral("a.png")),
                                              path(QStringLiteral("out/a.png"))),
                                        image(carrier("kodim01-grey.png", QStringLiteral("b.bmp")),
                                              path(QStringLiteral("out/b.bmp")))};
    WriteAll(path(QStringLiteral("data.bin")), Noise(3000, 5));
    const Outcome o = run(hideRequest(images, path(QStringLiteral("data.bin"))));
    ASSERT_EQ(o.ending, Ending::Done) << o.text.toStdString();
    EXPECT_EQ(o.images_used, 1);
    EXPECT_EQ(o.written, QStringList{path(QStringLiteral("out/a.png"))});
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out/b.bmp"))));
    const Outcome back =
        run(extractRequest({path(QStringLiteral("out/a.png"))}, path(QStringLiteral("x.bin"))));
    EXPECT_EQ(back.ending, Ending::Done) << back.text.toStdString();
    EXPECT_EQ(ReadAll(path(QStringLiteral("x.bin"))), Noise(3000, 5));
}

// A BMP hide puts the engine's output in place by a rename where the output
// folder is on the working folder's file system, by a copy where it is not:
// either way the link to the user's file stays, the file keeps its mode and
// nothing is left behind.
class BmpPlacement : public OperationTest, public ::testing::WithParamInterface<bool> {};

// With other_disk set, a tmpfs of 8 << 20 bytes (8 MiB) is mounted on the output folder so the
// engine's output must cross file systems. The case is skipped, with the reason, when the mount
// cannot be made.
TEST_P(BmpPlacement, KeepsTheLinkAndTheModeAndLeavesNothing) {
    const bool other_disk = GetParam();
    const QString folder = path(QStringLiteral("out"));
    std::optional<test::Tmpfs> tmpfs;
    if (other_disk) {
        tmpfs.emplace(folder, 8 << 20);
        if (!tmpfs->ok()) {
            GTEST_SKIP() << tmpfs->whyNot().toStdString();
        }
    }
    QDir().mkpath(folder + QStringLiteral("/real"));
    const QString real = folder + QStringLiteral("/real/stego.bmp");
    WriteAll(real, "the user's older stego image");
    // The unusual mode 0604 shows afterwards whether the replaced file kept its permissions rather
    // than taking a default.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0604), 0);
    const QString link = folder + QStringLiteral("/stego.bmp");
    // The output the user names is a link in out/ that points to real/stego.bmp, an older file.
    ASSERT_TRUE(QFile::link(real, link));

    const QByteArray data = Noise(20000, 21);
    WriteAll(path(QStringLiteral("data.bin")), data);
    OperationRequest r =
        hideRequest({image(carrier("kodim07-colour.png", QStringLiteral("photo.bmp")), link)},
                    path(QStringLiteral("data.bin")));
    // The output already exists through the link, so the overwrite question is switched off here.
    r.warn_on_overwrite = false;
    const Outcome o = run(r);
    ASSERT_EQ(o.ending, Ending::Done) << o.text.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(test::ModeOf(real), 0604u);
    // The real file now has the size of the stego image, which shows the link was written through
    // and not replaced.
    EXPECT_EQ(QFileInfo(real).size(), QFileInfo(path(QStringLiteral("photo.bmp"))).size());
    EXPECT_TRUE(QDir(state_.velta_folder).isEmpty()) << "the working folder is emptied";
    // Exactly one file in real/ and one entry in out/ (the link) means no temporary or backup file
    // was left in either place.
    EXPECT_EQ(QDir(folder + QStringLiteral("/real")).entryList(QDir::Files | QDir::Hidden).size(),
              1);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);

    const Outcome back = run(extractRequest({link}, path(QStringLiteral("back.bin"))));
    ASSERT_EQ(back.ending, Ending::Done) << back.text.toStdString();
    EXPECT_EQ(ReadAll(path(QStringLiteral("back.bin"))), data);
}

INSTANTIATE_TEST_SUITE_P(Disks, BmpPlacement, ::testing::Values(false, true), [](const auto &p) {
    return std::string(p.param ? "AnotherFileSystem" : "TheSameFileSystem");
});

// ---- Refusals, questions declined, failures -------------------------------------

struct EndCase {
    // Also names the setup that prepare() applies.
    const char *label;
    Ending ending;
    const char *text;    // contained in outcome.text
    const char *detail;  // contained in outcome.detail ("" for any)
};

// Each case starts from one valid hide of 5000 bytes into photo.png and changes one thing so the
// run ends in the expected way.
class Ends : public OperationTest, public ::testing::WithParamInterface<EndCase> {
protected:
    // Sets up the case named by the label and returns its request.
    OperationRequest prepare(const std::string &label) {
        const QString photo = carrier("kodim03-colour.png", QStringLiteral("photo.png"));
        const QString data = path(QStringLiteral("data.bin"));
        WriteAll(data, Noise(5000, 3));
        OperationRequest r = hideRequest({image(photo, path(QStringLiteral("stego.png")))}, data);
        if (label == "MissingOriginal") {
            r.images[0].path = path(QStringLiteral("gone.png"));
        } else if (label == "EmptyDataFile") {
            WriteAll(data, QByteArray());
        } else if (label == "OutputIsTheInput") {
            // Upper-cases the whole photo path, then puts the folder part back, so only the file
            // name differs in case, for example .../PHOTO.PNG. The run must still treat it as the
            // input.
            r.images[0].output = photo.toUpper().replace(dir_.path().toUpper(), dir_.path());
        } else if (label == "DataMoreThanHalfTheColourBytes") {
            // Together with the 300000 and 500000 cases: by the endings expected, 700000 bytes is
            // past the point of outright refusal, while the other two fall where the user is asked
            // first.
            WriteAll(data, Noise(700000, 3));
        } else if (label == "ProbablyTooSmallDeclined") {
            WriteAll(data, Noise(300000, 3));
            // Answering No to the probably-too-small question makes the run end as Declined
            // instead of going ahead.
            ui_.answerQuestion(MessageAnswer::No, QStringLiteral("Image file probably too small"));
        } else if (label == "ExistingOutputDeclined") {
            WriteAll(r.images[0].output, "keep me");
            ui_.answerQuestion(MessageAnswer::No, QStringLiteral("File exists"));
        } else if (label == "TooUniform") {
            // A hand-made 64x64 24-bit BMP: a 54-byte header and rows of 192 bytes, already a
            // multiple of 4, so no row needs padding. put32 stores values little-endian. Offset 2
            // holds the file size, 10 the pixel offset, 14 the info header size, 18 and 22 the
            // width and height, 26 the planes and 28 the bits per pixel.
            QByteArray bmp(54, '\0');
            const auto put32 = [&bmp](int at, int v) {
                for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
            };
            bmp[0] = 'B';
            bmp[1] = 'M';
            put32(2, 54 + 192 * 64);
            put32(10, 54);
            put32(14, 40);
            put32(18, 64);
            put32(22, 64);
            bmp[26] = 1;
            bmp[28] = 24;
            // Every pixel byte is 0x80, so the image is completely flat and must be refused as too
            // uniform.
            bmp += QByteArray(192 * 64, '\x80');
            WriteAll(path(QStringLiteral("flat.bmp")), bmp);
            WriteAll(data, Noise(500, 3));
            r.images = {image(path(QStringLiteral("flat.bmp")), path(QStringLiteral("stego.bmp")))};
        } else if (label == "ForcedButTheEngineRunsOutOfImage") {
            WriteAll(data, Noise(500000, 3));
            // Answering Yes forces the hide past the warning, so the refusal has to come from the
            // engine itself, as a failure.
            ui_.answerQuestion(MessageAnswer::Yes, QStringLiteral("Image file probably too small"));
        } else if (label == "DataPathTooLongForTheEngine") {
            QString deep = dir_.path();
            // Adds folders until the encoded path reaches at least 300 bytes, which is over the
            // 255-byte limit in the expected engine message.
            while (QFile::encodeName(deep).size() < 300) {
                deep += QStringLiteral("/a-rather-long-folder-name");
            }
            QDir().mkpath(deep);
            r.data_file = deep + QStringLiteral("/data.bin");
            WriteAll(r.data_file, Noise(5000, 3));
        } else if (label == "SetWithTwoEqualNames") {
            QDir(dir_.path()).mkdir(QStringLiteral("other"));
            // A copy of the photo under the same file name in another folder, so the two images of
            // the set share one name.
            QFile::copy(photo, path(QStringLiteral("other/photo.png")));
            r.images << image(path(QStringLiteral("other/photo.png")),
                              path(QStringLiteral("stego2.png")));
        }
        return r;
    }
};

TEST_P(Ends, WithItsReason) {
    const EndCase c = GetParam();
    const OperationRequest r = prepare(c.label);
    // Taken before the run, so the test can check that a run that does not succeed leaves the
    // output byte for byte as it was, or still missing.
    const QByteArray output_before = ReadAll(r.images[0].output);
    const Outcome o = run(r);
    EXPECT_EQ(o.ending, c.ending) << o.text.toStdString();
    EXPECT_TRUE(o.text.contains(QString::fromUtf8(c.text))) << o.text.toStdString();
    EXPECT_TRUE(o.detail.contains(QString::fromUtf8(c.detail))) << o.detail.toStdString();
    EXPECT_TRUE(o.written.isEmpty());
    EXPECT_EQ(ReadAll(r.images[0].output), output_before) << "an output changes only by success";
    if (c.ending == Ending::Declined) {
        // Every declined run must name the question that was refused.
        EXPECT_NE(o.declined, Question::None);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hiding, Ends,
    ::testing::Values(EndCase{"MissingOriginal", Ending::Refused,
                              "The original (input) file does not exist.", ""},
                      EndCase{"EmptyDataFile", Ending::Refused, "The data file is empty", ""},
                      EndCase{"OutputIsTheInput", Ending::Refused,
                              "The output file cannot be the same as the input file.", ""},
                      EndCase{"DataMoreThanHalfTheColourBytes", Ending::Refused,
                              "The image file is too small to hide the data file.", ""},
                      EndCase{"ProbablyTooSmallDeclined", Ending::Declined,
                              "The image file is probably too small to hide the data file.", ""},
                      EndCase{"ExistingOutputDeclined", Ending::Declined,
                              "The output image file exists.", "stego.png"},
                      EndCase{"TooUniform", Ending::Refused, "The input image is not suitable.",
                              "The image file flat.bmp is not suitable because it is too uniform."},
                      EndCase{"ForcedButTheEngineRunsOutOfImage", Ending::Failed,
                              "Error, the input image file is too small to hold all the data.", ""},
                      EndCase{"DataPathTooLongForTheEngine", Ending::Failed,
                              "Path to data file too long (is > 255 bytes).", ""},
                      EndCase{"SetWithTwoEqualNames", Ending::Refused,
                              "Two images of the set have the same name", ""}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

// Wrong keys and incomplete, foreign or repeated sets must each fail or be refused with their own
// reason, and none may touch an existing output file.
TEST_F(OperationTest, WrongKeyAndBrokenSetsFailWithTheirReason) {
    QDir(dir_.path()).mkdir(QStringLiteral("out"));
    const QList<RequestImage> images = {image(carrier("kodim01-grey.png", QStringLiteral("a.png")),
                                              path(QStringLiteral("out/a.png"))),
                                        image(carrier("kodim03-colour.png",
                                                      QStringLiteral("b.bmp")),
                                              path(QStringLiteral("out/b.bmp")))};
    WriteAll(path(QStringLiteral("data.bin")), Noise(100000, 9));
    // 100000 bytes need both images, so the set has two members and each image holds only part of
    // the data.
    ASSERT_EQ(run(hideRequest(images, path(QStringLiteral("data.bin")))).images_used, 2);
    const QString out = path(QStringLiteral("back.bin"));
    // An existing output file, checked after each failure to show it is left alone.
    WriteAll(out, "an older file");

    Outcome o = run(extractRequest({path(QStringLiteral("out/a.png"))}, out),
                    QStringLiteral("a different key of twenty"));
    EXPECT_EQ(o.ending, Ending::Failed);
    EXPECT_EQ(o.status, OMBRA_E_NOTHING_EXTRACTED);
    // The text is built as "Error, " plus the status message in lower case plus a full stop. The
    // report is the same message split into lines on kCrLf.
    EXPECT_EQ(o.text, QStringLiteral("Error, ") +
                          StatusMessage(OMBRA_E_NOTHING_EXTRACTED).toLower() + QStringLiteral("."));
    EXPECT_EQ(o.report,
              StatusMessage(OMBRA_E_NOTHING_EXTRACTED).append(QLatin1Char('.')).split(kCrLf));

    // The second image alone: the key is right, so the reason is the set.
    o = run(extractRequest({path(QStringLiteral("out/b.bmp"))}, out));
    EXPECT_EQ(o.ending, Ending::Failed);
    EXPECT_TRUE(o.text.contains(QStringLiteral("is number 2 of a set")) &&
                o.text.contains(QStringLiteral("Image number 1 of the set is missing")))
        << o.text.toStdString();
    EXPECT_FALSE(o.text.contains(QStringLiteral("stego key"))) << o.text.toStdString();
    EXPECT_EQ(ReadAll(out), QByteArray("an older file"));

    // The first image alone holds the start of the data but not its end: once
    // that passed for a whole extraction.
    o = run(extractRequest({path(QStringLiteral("out/a.png"))}, out));
    EXPECT_EQ(o.ending, Ending::Failed);
    EXPECT_EQ(o.status, OMBRA_E_IMAGES_ENDED);
    EXPECT_TRUE(o.text.contains(QStringLiteral("an image of the set is missing")))
        << o.text.toStdString();
    EXPECT_EQ(ReadAll(out), QByteArray("an older file"));
    ASSERT_FALSE(o.partial.isEmpty());
    // The partial file must hold a non-empty proper prefix of the hidden noise, which shows the
    // first image was read correctly before the data ran out.
    const QByteArray start = ReadAll(o.partial);
    EXPECT_GT(start.size(), 0);
    EXPECT_LT(start.size(), 100000);
    EXPECT_EQ(start, Noise(100000, 9).left(start.size()));
    // Removed so the later runs start with no partial file left over.
    QFile::remove(o.partial);

    o = run(
        extractRequest({path(QStringLiteral("out/b.bmp")), path(QStringLiteral("b.bmp"))}, out));
    EXPECT_EQ(o.ending, Ending::Failed);
    EXPECT_TRUE(o.text.contains(QStringLiteral("do not belong to the set")))
        << o.text.toStdString();
    EXPECT_TRUE(o.text.contains(path(QStringLiteral("b.bmp"))));

    // The same image given twice is refused before any extraction, with the output left unchanged.
    o = run(extractRequest({path(QStringLiteral("out/b.bmp")), path(QStringLiteral("out/b.bmp"))},
                           out));
    EXPECT_EQ(o.ending, Ending::Refused);
    EXPECT_TRUE(o.text.contains(QStringLiteral("is given twice")));
    EXPECT_EQ(ReadAll(out), QByteArray("an older file"));
}

TEST_F(OperationTest, OpeningTheExtractedFileThatNoApplicationTakesSaysSo) {
    const QString photo = carrier("kodim03-colour.png", QStringLiteral("photo.bmp"));
    WriteAll(path(QStringLiteral("notes.txt")), Noise(2000, 4));
    // The hide has to succeed first, because the extraction below needs its stego image.
    ASSERT_TRUE(run(hideRequest({image(photo, path(QStringLiteral("stego.bmp")))},
                                path(QStringLiteral("notes.txt"))))
                    .ok());
    OperationRequest r =
        extractRequest({path(QStringLiteral("stego.bmp"))}, path(QStringLiteral("back.txt")));
    r.open_after_extraction = true;
    // Makes the launch of the extracted file fail, as if no application takes it.
    ui_.launchAccepted = false;
    // The Yes answer to the Done question is what leads the run to try opening the file.
    ui_.answerQuestion(MessageAnswer::Yes, QStringLiteral("Done"));
    const Outcome o = run(r);
    EXPECT_TRUE(o.ok());
    EXPECT_EQ(ui_.launched(), QStringList{path(QStringLiteral("back.txt"))});
    // Exactly two messages: the open question, then the error shown after the launch fails. The
    // run itself still counts as a success.
    ASSERT_EQ(ui_.messages().size(), 2);
    EXPECT_EQ(ui_.messages()[0].question, Question::OpenExtractedFile);
    EXPECT_EQ(ui_.messages()[1].title, QStringLiteral("Error"));
    EXPECT_EQ(ui_.messages()[1].text,
              QStringLiteral("Error opening file ") + path(QStringLiteral("back.txt")) +
                  QStringLiteral(".\r\nPerhaps the file extension is incorrect."));
}

}  // namespace
}  // namespace velta
