// Whole operations through the real main window: hide, extract, wrong key,
// and the faults of the run that must not lose or misreport data.
#include <QCheckBox>
#include <QDirIterator>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>

#include "driver/image_files.h"
#include "gui_fixture.h"
#include "util/format.h"

namespace velta::test {
namespace {

// One key is shared by every hide and extract here. Its upper-cased form without spaces is also
// searched for in the files written by the round trip.
const QString kKey = QStringLiteral("Correct Horse Battery Staple 42");

// One carrier case: label names the test instance, corpus is the source photo, name is the file
// the user picks, and bmp selects conversion to BMP plus the BMP output format.
struct Carrier {
    const char *label;
    const char *corpus;
    const char *name;  // as the user named it (capitals on purpose)
    bool bmp;
};

// Parameterised over Carrier, on top of the main-window fixture that supplies file(), click() and
// the record of dialogs shown.
class RoundTrip : public MainWindowTest, public ::testing::WithParamInterface<Carrier> {
protected:
    // The image as the user has it: a corpus PNG, or that photo as a BMP.
    QString original() {
        // For a BMP case the corpus PNG is converted to a BMP at the user's path; otherwise it is
        // copied unchanged. A failed conversion or copy is reported, but the path is still
        // returned.
        const Carrier c = GetParam();
        const QString path = file(QLatin1String(c.name));
        if (c.bmp) {
            QString message;
            EXPECT_TRUE(ConvertImageFile(Corpus(c.corpus), path, message)) << message.toStdString();
        } else {
            EXPECT_TRUE(QFile::copy(Corpus(c.corpus), path)) << c.corpus;
        }
        return path;
    }
};

TEST_P(RoundTrip, HiddenDataComesBackByteForByte) {
    const Carrier c = GetParam();
    const QString ext = c.bmp ? QStringLiteral(".bmp") : QStringLiteral(".png");
    // 20,000 bytes from seed 7. The report line checked below must show this size in the current
    // locale's number format.
    const QByteArray data = SampleData(20000, 7);
    WriteAll(file(QStringLiteral("Secret Notes.txt")), data);
    const QString in = original();
    const QString stego = file(QStringLiteral("Stego Out") + ext);
    // BMP cases switch the output format; PNG cases keep the format the window starts with, which
    // the report below expects to be PNG.
    if (c.bmp) {
        click(QStringLiteral("optBMP"));
    }
    chooseHideFiles(file(QStringLiteral("Secret Notes.txt")), in, stego);
    setKey(kKey);
    click(QStringLiteral("cmdPerformTheOperation"));

    // The last box shown is the run's outcome; earlier boxes, if any, are not checked.
    ASSERT_FALSE(ui.messages().isEmpty());
    EXPECT_EQ(ui.messages().last().title, QStringLiteral("Done"));
    EXPECT_EQ(ui.messages().last().text, QStringLiteral("The data file has been hidden."));
    // The browser page was opened and removed again; then the run's pauses.
    ASSERT_EQ(launched().size(), 1);
    EXPECT_TRUE(launched()[0].endsWith(QStringLiteral("/viewer01.htm")))
        << launched()[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(launched()[0]));
    ASSERT_GE(ui.pauses().size(), 2);
    // Only the final two pauses are fixed, 1000 then 3000 in that order; earlier pauses may vary
    // in number.
    EXPECT_EQ(ui.pauses().mid(ui.pauses().size() - 2), (QList<int>{1000, 3000}));
    const QString report = w->reportText();
    EXPECT_TRUE(report.startsWith(QStringLiteral("Operation: Hide data\r\n")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Data file size: ") + QLocale().toString(20000) +
                                QStringLiteral(" bytes\r\n")));
    // A fresh report is scrolled to its top, not to the last line appended.
    EXPECT_EQ(w->txbReport->verticalScrollBar()->value(), 0) << "the report shows its first line";
    EXPECT_TRUE(report.endsWith(QStringLiteral("successfully hidden in the ") +
                                (c.bmp ? QStringLiteral("BMP") : QStringLiteral("PNG")) +
                                QStringLiteral(" image file.\r\n")));
    ASSERT_TRUE(QFileInfo::exists(stego));
    // The stego output must differ from the carrier, which shows that some bytes were actually
    // changed.
    EXPECT_NE(ReadAll(stego), ReadAll(in));
    // Nothing of the run stays in the working folder.
    EXPECT_TRUE(QDir(w->strVeltaFolder).entryList(QDir::Files).isEmpty());

    // Drops the hide run's messages and pauses, so the checks below see only the extraction.
    // Without it, pauses() would still hold 1000 and 3000.
    ui.clearRecord();
    click(QStringLiteral("optExtract"));
    const QString out = file(QStringLiteral("recovered.txt"));
    // Each file dialog answer is queued before the click that opens it. The output data file comes
    // first, then the stego image as the extraction's input.
    ui.answerFileDialog(out);
    click(QStringLiteral("cmdMessageFile"));
    ui.answerFileDialog(stego);
    click(QStringLiteral("cmdImageFile(1)"));
    click(QStringLiteral("cmdPerformTheOperation"));
    ASSERT_FALSE(ui.messages().isEmpty());
    EXPECT_EQ(ui.messages().last().text, QStringLiteral("The data file has been extracted."));
    EXPECT_EQ(ReadAll(out), data);
    EXPECT_TRUE(w->reportText().startsWith(QStringLiteral("Operation: Extract data\r\n")));
    // Extraction records exactly one pause, unlike the pair at the end of the hide.
    EXPECT_EQ(ui.pauses(), QList<int>{1000});

    // The key is in no file the program wrote, nor in the report.
    const QByteArray reduced = QByteArray("CORRECTHORSEBATTERYSTAPLE42");
    EXPECT_FALSE(w->reportText().contains(kKey));
    // The window is quit before the scan, so anything written while it shuts down is searched as
    // well.
    quit();
    for (const QString &root :
         {tmp.filePath(QStringLiteral("config")), tmp.filePath(QStringLiteral("run")),
          tmp.filePath(QStringLiteral("files"))}) {
        // Hidden files are included and subfolders are walked, under config, run and files alike.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QByteArray bytes = ReadAll(it.next());
            // Either the key as typed or its reduced form, upper case with spaces removed, counts
            // as a leak.
            EXPECT_FALSE(bytes.contains(kKey.toLatin1()) || bytes.contains(reduced))
                << it.filePath().toStdString();
        }
    }
    // After quitting, the key window holds no text, its checksum is back to -1, and the working
    // folder is gone.
    EXPECT_EQ(w->keyWindow->keyText(), QString());
    EXPECT_EQ(w->keyWindow->intKeyChecksum, -1);
    EXPECT_FALSE(QFileInfo::exists(w->strVeltaFolder));
}

// Two PNG and two BMP carriers, colour and grey. The capitalised names give upper-case .PNG and
// .BMP extensions, while the stego outputs stay lower case.
INSTANTIATE_TEST_SUITE_P(
    Carriers, RoundTrip,
    ::testing::Values(
        Carrier{"PngColourCapitalised", "kodim03-colour.png", "Kodim03-Colour.PNG", false},
        Carrier{"PngGrey", "kodim05-grey.png", "kodim05-grey.png", false},
        Carrier{"BmpColourCapitalised", "kodim07-colour.png", "Kodim07-Colour.BMP", true},
        Carrier{"BmpGrey", "kodim01-grey.png", "kodim01-grey.bmp", true}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

// Fixture for runs that fail or must not report success. Its helpers set up a BMP hide and an
// extraction over an existing file.
class RunFaults : public MainWindowTest {
protected:
    // A BMP copy of a corpus photo and a data file; hide mode, BMP format.
    void prepareBmpHide(const QString &stego) {
        // The 5,000-byte sample from seed 3 is what OpenAfterExtraction later expects to read
        // back.
        QString message;
        ASSERT_TRUE(ConvertImageFile(Corpus("kodim03-colour.png"),
                                     file(QStringLiteral("photo.bmp")), message));
        WriteAll(file(QStringLiteral("data.bin")), SampleData(5000, 3));
        click(QStringLiteral("optBMP"));
        chooseHideFiles(file(QStringLiteral("data.bin")), file(QStringLiteral("photo.bmp")), stego);
        setKey(kKey);
    }
    // Extract mode, into `out` that holds older content (its overwrite
    // confirmed when it was chosen), from `stego`.
    void chooseExtractionOver(const QString &out, const QString &stego) {
        // The record is cleared first, so messages() afterwards holds nothing from the preceding
        // hide.
        ui.clearRecord();
        click(QStringLiteral("optExtract"));
        // The file exists before the dialog answer, so choosing it raises the overwrite question.
        // That question is queued next and answered Yes.
        WriteAll(out, "precious earlier content");
        ui.answerFileDialog(out);
        ui.answerQuestion(MessageAnswer::Yes, QStringLiteral("Confirm overwrite of file"));
        click(QStringLiteral("cmdMessageFile"));
        ui.answerFileDialog(stego);
        click(QStringLiteral("cmdImageFile(1)"));
    }
};

TEST_F(RunFaults, WrongKeyLeavesTheExistingDataFileAsItWas) {
    prepareBmpHide(file(QStringLiteral("stego.bmp")));
    click(QStringLiteral("cmdPerformTheOperation"));
    ASSERT_EQ(ui.messages().last().title, QStringLiteral("Done"));

    const QString out = file(QStringLiteral("keep.txt"));
    chooseExtractionOver(out, file(QStringLiteral("stego.bmp")));
    // A key other than kKey, so decoding the stego image fails.
    setKey(QStringLiteral("a different key of enough length"));
    // Its overwrite was confirmed when it was chosen: the run does not ask again.
    click(QStringLiteral("cmdPerformTheOperation"));
    // titles() lists every box shown since the record was cleared, so this proves no second
    // overwrite prompt appeared.
    EXPECT_FALSE(ui.titles().contains(QStringLiteral("File exists")));

    const ShownMessage &m = ui.messages().last();
    EXPECT_EQ(m.title, QStringLiteral("Not done"));
    EXPECT_EQ(m.icon, MessageIcon::Exclamation);
    EXPECT_EQ(m.text, QStringLiteral("Error, unable to extract data. please check that\r\n"
                                     "the input file and the stego key are correct."));
    // The report is replaced by the two-line failure text alone, not appended to.
    EXPECT_EQ(w->reportText(), QStringLiteral("Unable to extract data. Please check that\r\n"
                                              "the input file and the stego key are correct.\r\n"));
    // The earlier content survives byte for byte, so nothing was written to the chosen file.
    EXPECT_EQ(ReadAll(out), QByteArray("precious earlier content"));
    // Four files are expected: photo.bmp, data.bin, stego.bmp and keep.txt. Any leftover temporary
    // file, hidden ones included, raises the count.
    EXPECT_EQ(
        QDir(tmp.filePath(QStringLiteral("files"))).entryList(QDir::Files | QDir::Hidden).size(), 4)
        << "no temporary file left beside the data file";
}

// Damage after the first blocks: the existing file stays as it was, the
// blocks that checked out are kept beside it, and the box says where.
TEST_F(RunFaults, ADamagedStegoImageKeepsTheExistingFileAndSaysWhatWasRecovered) {
    QString message;
    ASSERT_TRUE(
        ConvertImageFile(Corpus("kodim07-colour.png"), file(QStringLiteral("photo.bmp")), message));
    QByteArray data(61000, '\0');  // noise: three blocks that do not compress
    // A fixed seed and a linear congruential step, taking the top byte of each state, give the
    // same incompressible bytes on every run.
    uint32_t x = 5;
    for (char &b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    WriteAll(file(QStringLiteral("data.bin")), data);
    click(QStringLiteral("optBMP"));
    chooseHideFiles(file(QStringLiteral("data.bin")), file(QStringLiteral("photo.bmp")),
                    file(QStringLiteral("stego.bmp")));
    setKey(kKey);
    click(QStringLiteral("cmdPerformTheOperation"));
    ASSERT_EQ(ui.messages().last().title, QStringLiteral("Done"));
    QByteArray damaged = ReadAll(file(QStringLiteral("stego.bmp")));
    // Damage starts 54 bytes in plus 55% of the rest. For a 1,000,054-byte file that is 54 +
    // 1,000,000*55/100 = 550,054.
    const qsizetype from = 54 + (damaged.size() - 54) * 55 / 100;
    // Flips the lowest bit of 200,000 consecutive bytes from that point on.
    for (qsizetype i = from; i < from + 200000; ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 1);
    }
    WriteAll(file(QStringLiteral("stego.bmp")), damaged);

    const QString out = file(QStringLiteral("notes.bin"));
    chooseExtractionOver(out, file(QStringLiteral("stego.bmp")));
    // Confirmed when it was chosen: not asked again.
    click(QStringLiteral("cmdPerformTheOperation"));

    const ShownMessage &m = ui.messages().last();
    EXPECT_EQ(m.title, QStringLiteral("Not done"));
    // Recovered blocks go to the chosen name plus .partial, beside the untouched file.
    const QByteArray partial = ReadAll(out + QStringLiteral(".partial"));
    ASSERT_FALSE(partial.isEmpty());
    // What was recovered must be an exact prefix of the hidden data.
    EXPECT_EQ(partial, data.left(partial.size()));
    // The byte count appears with group separators, as GroupedNumber formats it.
    EXPECT_TRUE(
        m.text.contains(QStringLiteral("The first %1 bytes of the data were recovered into %2.")
                            .arg(GroupedNumber(partial.size()), out + QStringLiteral(".partial"))))
        << m.text.toStdString();
    EXPECT_TRUE(m.text.contains(QStringLiteral("The file %1 was left as it was.").arg(out)));
    EXPECT_TRUE(w->reportText().contains(out + QStringLiteral(".partial")));
    EXPECT_EQ(ReadAll(out), QByteArray("precious earlier content"));
}

TEST_F(RunFaults, BmpHideWhoseCopyFailsIsNotReportedAsDone) {
    // The folder does not exist, so writing the stego image there fails.
    const QString stego = file(QStringLiteral("no such folder/stego.bmp"));
    prepareBmpHide(stego);
    click(QStringLiteral("cmdPerformTheOperation"));
    ASSERT_FALSE(ui.messages().isEmpty());
    const ShownMessage &m = ui.messages().last();
    EXPECT_EQ(m.title, QStringLiteral("Not done"));
    EXPECT_TRUE(m.text.contains(stego)) << m.text.toStdString();
    // No box titled Done appears at all, not merely as the last one.
    EXPECT_FALSE(ui.titles().contains(QStringLiteral("Done")));
    EXPECT_FALSE(w->reportText().contains(QStringLiteral("successfully")))
        << w->reportText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(stego));
}

TEST_F(RunFaults, DataTooLargeForTheImageKeepsTheExistingStegoFile) {
    // The engine refuses (-6) after the user accepted the risk; the file
    // already at the stego path is not touched.
    QString message;
    ASSERT_TRUE(
        ConvertImageFile(Corpus("kodim01-grey.png"), file(QStringLiteral("grey.bmp")), message));
    // Half of this less 10 gives 393,216 / 2 - 10 = 196,598 bytes, the data size quoted in the box
    // below.
    const int64_t colour_bytes = 768 * 512;
    QByteArray noise(static_cast<int>(colour_bytes / 2 - 10), '\0');
    uint32_t x = 99;
    for (char &b : noise) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    WriteAll(file(QStringLiteral("big.bin")), noise);
    // A file already exists at the stego path, and the run must leave it unchanged.
    WriteAll(file(QStringLiteral("old.bmp")), "an older stego image");
    click(QStringLiteral("optBMP"));
    chooseHideFiles(file(QStringLiteral("big.bin")), file(QStringLiteral("grey.bmp")),
                    file(QStringLiteral("old.bmp")));
    setKey(kKey);
    // Both warnings, the capacity one and the overwrite of old.bmp, are answered Yes in advance,
    // so the run reaches the engine.
    ui.answerQuestion(MessageAnswer::Yes, QStringLiteral("Image file probably too small"));
    ui.answerQuestion(MessageAnswer::Yes, QStringLiteral("File exists"));
    click(QStringLiteral("cmdPerformTheOperation"));
    ASSERT_EQ(ui.messages().last().title, QStringLiteral("Not done"));
    // The box says what did fit and by how much the data was too large.
    const QStringList lines = ui.messages().last().text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2) << ui.messages().last().text.toStdString();
    EXPECT_EQ(lines[0],
              QStringLiteral("Error, the input image file is too small to hold all the data."));
    // The excess is the data size minus each capacity bound: 196,598 - 44,210 = 152,388 and
    // 196,598 - 38,959 = 157,639.
    EXPECT_EQ(lines[1],
              QStringLiteral("The image holds between 38,959 and 44,210 bytes of data that does "
                             "not compress; the data file has 196,598 bytes, between 152,388 "
                             "and 157,639 too many."));
    EXPECT_EQ(ReadAll(file(QStringLiteral("old.bmp"))), QByteArray("an older stego image"));
}

// One case of the open-after-extraction offer: the output name, the checkbox state, the answer to
// the Done question (Ok meaning none is expected), and whether the file should be launched.
struct OpenOffer {
    const char *label;
    const char *name;
    bool open_checked;
    MessageAnswer answer;  // Ok: no question
    bool launched;
};

// Reuses RunFaults for its prepareBmpHide helper.
class OpenAfterExtraction : public RunFaults, public ::testing::WithParamInterface<OpenOffer> {};

TEST_P(OpenAfterExtraction, OfferedOnlyForHarmlessTypesWhenAsked) {
    const OpenOffer o = GetParam();
    prepareBmpHide(file(QStringLiteral("stego.bmp")));
    click(QStringLiteral("cmdPerformTheOperation"));
    ASSERT_EQ(ui.messages().last().title, QStringLiteral("Done"));
    ui.clearRecord();
    click(QStringLiteral("optExtract"));
    const QString out = file(QLatin1String(o.name));
    ui.answerFileDialog(out);
    click(QStringLiteral("cmdMessageFile"));
    ui.answerFileDialog(file(QStringLiteral("stego.bmp")));
    click(QStringLiteral("cmdImageFile(1)"));
    // The checkbox is hidden for an .exe output and shown for other names.
    EXPECT_EQ(w->chkOpenAfterExtraction->isVisible(), !QByteArray(o.name).endsWith(".exe"));
    // It is set even when hidden; the setup.exe case is checked yet still gets no question, only
    // the plain Done text.
    w->chkOpenAfterExtraction->setChecked(o.open_checked);
    // An answer to a box titled Done is queued only when the run is expected to ask.
    if (o.answer != MessageAnswer::Ok) {
        ui.answerQuestion(o.answer, QStringLiteral("Done"));
    }
    click(QStringLiteral("cmdPerformTheOperation"));
    const ShownMessage &m = ui.messages().last();
    EXPECT_EQ(m.title, QStringLiteral("Done"));
    if (o.answer == MessageAnswer::Ok) {
        EXPECT_EQ(m.text, QStringLiteral("The data file has been extracted."));
    } else {
        // The asking form names the file in quotes and ends with the question after a blank line.
        EXPECT_EQ(m.text, QStringLiteral("The data file \"") + QLatin1String(o.name) +
                              QStringLiteral(
                                  "\" has been extracted.\r\n\r\nDo you wish to open this file?"));
    }
    // Among the cases, the extracted file is launched only for TextYes, the one answered Yes.
    EXPECT_EQ(launched().contains(out), o.launched);
    // The file is written in every case, whatever the answer.
    EXPECT_EQ(ReadAll(out), SampleData(5000, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Types, OpenAfterExtraction,
    ::testing::Values(OpenOffer{"TextYes", "notes.txt", true, MessageAnswer::Yes, true},
                      OpenOffer{"TextNo", "notes.txt", true, MessageAnswer::No, false},
                      OpenOffer{"TextNotAsked", "notes.txt", false, MessageAnswer::Ok, false},
                      OpenOffer{"ExecutableNeverOffered", "setup.exe", true, MessageAnswer::Ok,
                                false}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace velta::test
