// The checks before an operation, in their order, and the capacity
// questions with their thresholds.
#include <QPlainTextEdit>

#include "driver/prechecks.h"
#include "util/digest.h"
#include "util/fileutil.h"
#include "util/keyderivation.h"
#include "gui_fixture.h"

namespace velta::test {
namespace {

// Entry states: file names refer to files that exist ("photo.png", "data.txt",
// "empty.txt") or not ("missing.*"); "" is an empty box.
struct EntryState {
    // label becomes the name of the test instance.
    const char *label;
    // hide selects hide mode when true and extract mode when false, and bmp selects the BMP format
    // when true.
    bool hide;
    bool bmp;
    // The three file fields are resolved inside the test folder, and an empty string leaves its
    // box empty.
    const char *data;
    const char *original;
    const char *stego;
    // key says whether an admissible key of sixteen significant characters is set.
    bool key;
    // first_message is the exact text of the only message the click may show.
    const char *first_message;
};

// Each state fills just enough entries to reach the check under test, so the table gives the check
// order. For example, HidePngWithBmpOutput names a missing original yet reports the output's
// extension, so extension checks run before existence checks. HideSameImageButCase shows that the
// input and output names are compared ignoring case.
const EntryState kStates[] = {
    {"HideAllEmpty", true, false, "", "", "", false,
     "The original (input) file has not been specified."},
    {"HidePngWithBmpOriginal", true, false, "", "MISSING.BMP", "", false,
     "The file format is set to 'PNG'\r\nbut the input file has extension 'BMP'."},
    {"HidePngWithBmpOutput", true, false, "", "missing.png", "out.Bmp", false,
     "The file format is set to 'PNG'\r\nbut the output file has extension 'BMP'."},
    {"HideBmpWithPngOriginal", true, true, "", "photo.png", "", false,
     "The file format is set to 'BMP'\r\nbut the input file has extension 'PNG'."},
    {"HideOriginalMissing", true, false, "", "missing.png", "", false,
     "The original (input) file does not exist."},
    {"HideNoStego", true, false, "", "photo.png", "", false,
     "The image file in which to hide the data has not been specified."},
    {"HideNoData", true, false, "", "photo.png", "out.png", false,
     "The file containing the data to be hidden has not been specified."},
    {"HideDataMissing", true, false, "missing.txt", "photo.png", "out.png", false,
     "The file containing the data to be hidden does not exist."},
    {"HideNoKey", true, false, "data.txt", "photo.png", "out.png", false,
     "The key has not been specified."},
    {"HideEmptyData", true, false, "empty.txt", "photo.png", "out.png", true,
     "The data file is empty: there is nothing to hide."},
    {"HideSameImageButCase", true, false, "data.txt", "photo.png", "PHOTO.png", true,
     "The output file cannot be the same as the input file."},
    {"ExtractAllEmpty", false, false, "", "", "", false,
     "The stego (input) file has not been specified."},
    {"ExtractPngWithBmp", false, false, "", "", "missing.bmp", false,
     "The file format is set to 'PNG'\r\nbut the input file has extension 'BMP'."},
    {"ExtractStegoMissing", false, false, "", "", "missing.png", false,
     "The stego (input) file does not exist."},
    {"ExtractNoData", false, false, "", "", "photo.png", false,
     "The file to contain the extracted data has not been specified."},
    {"ExtractNoKey", false, false, "out.txt", "", "photo.png", false,
     "The key has not been specified."},
};

class Validation : public MainWindowTest, public ::testing::WithParamInterface<EntryState> {};

TEST_P(Validation, FirstProblemIsShownAndReported) {
    const EntryState s = GetParam();
    // The sample image is copied in as photo.png, and data.txt and empty.txt are written, so the
    // names in the table refer to real files.
    QFile::copy(Corpus("kodim03-colour.png"), file(QStringLiteral("photo.png")));
    WriteAll(file(QStringLiteral("data.txt")), "some data");
    WriteAll(file(QStringLiteral("empty.txt")), "");
    // An empty C string becomes an empty QString, and any other name becomes a path in the test
    // folder.
    const auto path = [this](const char *name) {
        return *name ? file(QLatin1String(name)) : QString();
    };
    if (!s.hide) {
        click(QStringLiteral("optExtract"));
    }
    if (s.bmp) {
        click(QStringLiteral("optBMP"));
    }
    w->txbMessageFile->setText(path(s.data));
    w->txbImageFile[0]->setText(path(s.original));
    w->txbImageFile[1]->setText(path(s.stego));
    // The key given here has sixteen or more significant characters, and an empty key leaves none
    // set.
    setKey(s.key ? QStringLiteral("sixteen significant chars") : QString());
    click(QStringLiteral("cmdPerformTheOperation"));
    ASSERT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(ui.messages()[0].title, QStringLiteral("Invalid input"));
    EXPECT_EQ(ui.messages()[0].icon, MessageIcon::Information);
    EXPECT_EQ(ui.messages()[0].text, QLatin1String(s.first_message));
    // The same text goes into the report, whose plain text separates lines with '\n' where the
    // message uses CRLF.
    EXPECT_EQ(w->txbReport->toPlainText(),
              QString(QLatin1String(s.first_message)).replace("\r\n", "\n"));
    EXPECT_TRUE(ui.pauses().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Order, Validation, ::testing::ValuesIn(kStates),
                         [](const auto &param_info) {
                             return std::string(param_info.param.label);
                         });

struct CapacityCase {
    const char *label;
    // data is the data file's size in bytes. colour_bytes and file_bytes are the two image sizes
    // that CapacityIsSufficient compares it against.
    int64_t data, colour_bytes, file_bytes;
    bool png;
    MessageAnswer answer;  // Ok: no question expected
    // titles lists the titles of the boxes expected, in order, and result is true when the
    // capacity should be judged sufficient.
    QStringList titles;
    bool result;
};

class Capacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(Capacity, QuestionsAndRefusals) {
    const CapacityCase c = GetParam();
    // The test uses its own port with no window. onUnexpected turns any prompt that was not
    // scripted into a test failure.
    ScriptedUiPort ui;
    ui.onUnexpected = [](const QString &what) { ADD_FAILURE() << what.toStdString(); };
    if (c.answer != MessageAnswer::Ok) {
        ui.answerQuestion(c.answer);
    }
    QString shown;
    // The expected result is Sufficient, or Declined when the user answered No, or TooSmall when
    // the image was refused outright.
    const CapacityAnswer expected = c.result                        ? CapacityAnswer::Sufficient
                                    : c.answer == MessageAnswer::No ? CapacityAnswer::Declined
                                                                    : CapacityAnswer::TooSmall;
    EXPECT_EQ(CapacityIsSufficient(c.data, c.colour_bytes, c.file_bytes,
                                   c.png ? ImageFormat::Png : ImageFormat::Bmp, ui, shown),
              expected);
    // shown is filled exactly when a message box was shown.
    EXPECT_EQ(shown.isEmpty(), c.titles.isEmpty());
    EXPECT_EQ(ui.titles(), c.titles);
    // Every queued answer must have been consumed, so a question that was expected but never asked
    // also fails.
    EXPECT_EQ(ui.pendingAnswers(), 0);
}

// kProbably is the title of the question that asks whether to go on, and kTooSmall is the title of
// the refusal.
const QString kProbably = QStringLiteral("Image file probably too small");
const QString kTooSmall = QStringLiteral("Image file too small");

// The worked cases show the thresholds. With 400 colour bytes, 100 data bytes is exactly a quarter
// and raises no question; 101 is above a quarter and asks; 201 is above half and is refused. For
// PNG the data is also compared with the file size: with 10000 file bytes, 5000 bytes passes, 6000
// asks, and 12000 is refused. After a Yes to the quarter question no PNG-stage question follows,
// and BMP has no file-size stage at all.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, Capacity,
    ::testing::Values(
        CapacityCase{
            "QuarterExactlyNoQuestion", 100, 400, 1000000, false, MessageAnswer::Ok, {}, true},
        CapacityCase{
            "AboveQuarterAsksYes", 101, 400, 1000000, false, MessageAnswer::Yes, {kProbably}, true},
        CapacityCase{
            "AboveQuarterAsksNo", 101, 400, 1000000, false, MessageAnswer::No, {kProbably}, false},
        CapacityCase{
            "AboveHalfRefused", 201, 400, 1000000, false, MessageAnswer::Ok, {kTooSmall}, false},
        CapacityCase{"HugeDataNoOverflow",
                     700000000,
                     2000000,
                     1000000,
                     false,
                     MessageAnswer::Ok,
                     {kTooSmall},
                     false},
        CapacityCase{
            "PngHalfFileAsks", 6000, 10000000, 10000, true, MessageAnswer::Yes, {kProbably}, true},
        CapacityCase{"PngBeyondFileRefused",
                     12000,
                     10000000,
                     10000,
                     true,
                     MessageAnswer::Ok,
                     {kTooSmall},
                     false},
        CapacityCase{"PngWithinHalfFile", 5000, 10000000, 10000, true, MessageAnswer::Ok, {}, true},
        CapacityCase{"YesSkipsPngStage", 101, 400, 50, true, MessageAnswer::Yes, {kProbably}, true},
        CapacityCase{
            "BmpHasNoFileStage", 6000, 10000000, 10000, false, MessageAnswer::Ok, {}, true}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

TEST(CapacityText, NumbersAreGroupedAndLinesEndInCrLf) {
    ScriptedUiPort ui;
    // The US English locale groups digits with commas. The default locale is put back straight
    // after the call.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QString shown;
    // The data, 1500000 bytes, is above half of the 2000000 colour bytes, so it is refused. The
    // message quotes the file size, 1234567, not the colour bytes.
    CapacityIsSufficient(1500000, 2000000, 1234567, ImageFormat::Bmp, ui, shown);
    QLocale::setDefault(QLocale::system());
    ASSERT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(
        ui.messages()[0].text,
        QStringLiteral(
            "The data file has 1,500,000 bytes and\r\nthe input image file has 1,234,567 bytes.\r\n"
            "The image file is too small to hide the data file.\r\n"
            "To hide the data file you must use a larger image file."));
}

TEST(PlacingFiles, AFailedCopyLeavesTheFileThereAsItWas) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("stego.bmp"));
    WriteAll(target, "existing");
    QString error;
    // The source file does not exist, so the copy fails and must leave the existing target as it
    // was.
    EXPECT_FALSE(CopyFileTo(dir.filePath(QStringLiteral("vanished.bmp")), target, error, true));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadAll(target), QByteArray("existing"));
    // QDir::Hidden is included so that a leftover dot-file from the failed copy would also be
    // counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(WorkingFolderNames, FoldedLikeTheEngineFoldsThem) {
    // Only ASCII letters are lowercased: 'Ü' stays uppercase while 'P' becomes 'p', and the
    // extension becomes 'bmp'.
    EXPECT_EQ(ConvertedBmpPath("/w/VELTA001/", "/home/u/Ünïcode Photo.PNG"),
              QStringLiteral("/w/VELTA001/Ünïcode photo.bmp"));
    // In the extension 'jpeg', the last three characters are replaced by 'bmp', giving 'jbmp'.
    EXPECT_EQ(ConvertedBmpPath("/w/", "/p/picture.jpeg"), QStringLiteral("/w/picture.jbmp"));
    // CheckCopyPath adds '2' to the base name, in front of the extension.
    EXPECT_EQ(CheckCopyPath("/w/photo.bmp"), QStringLiteral("/w/photo2.bmp"));
    EXPECT_EQ(EngineOutputPath("/w/", "/p/My.BMP"), QStringLiteral("/w/my.bmp"));
}

}  // namespace
}  // namespace velta::test
