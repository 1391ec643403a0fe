// Settings files through the window: the buttons and their dialogs, what a
// load applies, the overwrite question, and restoring at start-up.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRandomGenerator>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "gui_fixture.h"

namespace velta::test {
namespace {

// kSave and kLoad are the two indexes of the cmdSaveState button as click() names them: index 0
// saves the settings and index 1 loads them. The direct calls cmdSaveState_Click(0) and
// cmdSaveState_Click(1) below use the same indexes.
const QString kSave = QStringLiteral("cmdSaveState(0)");
const QString kLoad = QStringLiteral("cmdSaveState(1)");
// Every failed load in these tests shows one message box with this title, whether the file is
// missing, cut short, malformed or not text at all.
const QString kInvalid = QStringLiteral("Invalid settings file");

// These helpers put every value a settings file carries into a known state, either before a save
// or after a load, so each test starts from values it can check.
class Settings : public MainWindowTest {
protected:
    // Both modes' boxes filled, non-default choices everywhere.
    void fillBothModes() {
        // The hide paths contain a space and a '#', and expectBothModes checks that they come back
        // unchanged after a save and a load.
        w->txbMessageFile->setText(QStringLiteral("/d/data #1.txt"));
        w->txbImageFile[0]->setText(QStringLiteral("/d/in put.png"));
        w->txbImageFile[1]->setText(QStringLiteral("/d/out.png"));
        // Switching to extract stores the hide boxes in astrModeFields[0] and shows the empty
        // extract boxes, which the next lines fill. The helper leaves the window in extract mode.
        click(QStringLiteral("optExtract"));
        w->txbMessageFile->setText(QStringLiteral("/d/got.txt"));
        w->txbImageFile[1]->setText(QStringLiteral("/d/stego.png"));
        click(QStringLiteral("optBMP"));
        // Each check box and option is set away from its first-start default, so a load that
        // skipped any of them would fail expectBothModes.
        w->chkWarnOnOverwrite->setChecked(false);
        w->chkOpenAfterExtraction->setChecked(true);
        w->chkDisplayInBrowser->setChecked(false);
        w->optVertical->setChecked(true);
        w->Form_DblClick();  // grey
    }
    // The checks read astrModeFields rather than the visible boxes, so both modes are checked
    // whichever one is current. In each mode, slot 0 is the message file and slot 2 is the image
    // shown in txbImageFile(1). Slot 1 is the original image, which only hide mode has.
    void expectBothModes() {
        EXPECT_TRUE(w->astrModeFields[0][0] == QStringLiteral("/d/data #1.txt"));
        EXPECT_EQ(w->astrModeFields[0][1], QStringLiteral("/d/in put.png"));
        EXPECT_EQ(w->astrModeFields[0][2], QStringLiteral("/d/out.png"));
        EXPECT_EQ(w->astrModeFields[1][0], QStringLiteral("/d/got.txt"));
        EXPECT_EQ(w->astrModeFields[1][2], QStringLiteral("/d/stego.png"));
        EXPECT_TRUE(w->optBMP->isChecked());
        EXPECT_FALSE(w->chkWarnOnOverwrite->isChecked());
        EXPECT_TRUE(w->chkOpenAfterExtraction->isChecked());
        EXPECT_FALSE(w->chkDisplayInBrowser->isChecked());
        EXPECT_TRUE(w->optVertical->isChecked());
        EXPECT_EQ(w->lngBackColor, kGreyWindowColour);
    }
    // Back to the first start's state, in hide mode.
    void resetWindow() {
        click(QStringLiteral("optHide"));
        click(QStringLiteral("optPNG"));
        // Clearing the stored fields changes no visible box by itself. RestoreModeFields, called
        // next, then refreshes the boxes from these stored values.
        for (auto &mode : w->astrModeFields) {
            for (QString &f : mode) f.clear();
        }
        w->RestoreModeFields();
        w->chkWarnOnOverwrite->setChecked(true);
        w->chkOpenAfterExtraction->setChecked(false);
        w->chkDisplayInBrowser->setChecked(true);
        w->optHorizontal->setChecked(true);
        w->Form_DblClick();
        ASSERT_EQ(w->lngBackColor, kDefaultWindowColour);
    }
    // The path is queued as the answer to the next file dialog before the click, because the click
    // opens the dialog and consumes that answer before returning.
    void load(const QString &path) {
        ui.answerFileDialog(path);
        click(kLoad);
    }
};

// The parameter is true when the save is made with hide mode current, and false when it is made
// with extract mode current.
class SettingsRoundTrip : public Settings, public ::testing::WithParamInterface<bool> {};

TEST_P(SettingsRoundTrip, BothModesComeBackWhicheverModeIsCurrent) {
    const bool save_in_hide = GetParam();
    fillBothModes();
    // fillBothModes leaves extract mode current, so only the true case switches back to hide
    // before saving.
    if (save_in_hide) click(QStringLiteral("optHide"));
    const QString path = file(QStringLiteral("job.velta"));
    ui.answerFileDialog(path);
    click(kSave);
    ASSERT_TRUE(QFileInfo::exists(path));
    // fileDialogs() records each dialog the window opened, and back() is the save dialog that was
    // just answered.
    EXPECT_EQ(ui.fileDialogs().back().save, true);
    EXPECT_EQ(ui.fileDialogs().back().filter, QStringLiteral("Settings files (*.velta)"));
    EXPECT_EQ(ui.fileDialogs().back().title,
              QStringLiteral("Specify folder and name of file in which to save the settings"));
    // The first line of the file is '#TRUE#' or '#FALSE#' and follows the mode that was current at
    // the save. The second line is '#FALSE#' for these saves made from the button.
    EXPECT_TRUE(ReadAll(path).startsWith(save_in_hide ? "#TRUE#\r\n#FALSE#\r\n"
                                                      : "#FALSE#\r\n#FALSE#\r\n"));

    resetWindow();
    // The report is filled after the reset, so that the load can be seen to empty it.
    w->setReportText(QStringLiteral("a report that loading empties\r\n"));
    load(path);
    EXPECT_EQ(ui.fileDialogs().back().save, false);
    EXPECT_TRUE(ui.messages().isEmpty());
    expectBothModes();
    EXPECT_EQ(w->optHide->isChecked(), save_in_hide);
    // After a good load, strSettingsFile holds the path that was loaded.
    EXPECT_EQ(w->strSettingsFile, path);
    EXPECT_EQ(w->reportText(), QString());
    // The visible image box shows the image of the mode that was current at the save: hide's
    // output /d/out.png, or extract's stego /d/stego.png.
    EXPECT_EQ(text("txbImageFile(1)"),
              save_in_hide ? QStringLiteral("/d/out.png") : QStringLiteral("/d/stego.png"));
    // The other mode's boxes and an empty report come back on a switch.
    click(save_in_hide ? QStringLiteral("optExtract") : QStringLiteral("optHide"));
    EXPECT_EQ(text("txbMessageFile"),
              save_in_hide ? QStringLiteral("/d/got.txt") : QStringLiteral("/d/data #1.txt"));
    EXPECT_EQ(w->reportText(), QString());
}

// The name generator turns the bool parameter into the suffix 'hide' or 'extract' in the test
// instance names.
INSTANTIATE_TEST_SUITE_P(SavedIn, SettingsRoundTrip, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "hide" : "extract");
                         });

TEST_F(Settings, HandWrittenCrLfFileLoads) {
    const QString path = file(QStringLiteral("hand.velta"));
    WriteAll(
        path,
        "#FALSE#\r\n#FALSE#\r\n\"1\"\r\n\"0\"\r\n\"/d/a.txt\"\r\n\"/d/b.bmp\"\r\n\"/d/c.bmp\"\r\n"
        "\"/d/x.txt\"\r\n\"\"\r\n\"/d/s.bmp\"\r\n14737632\r\n\"0\"\r\n#FALSE#\r\n");
    load(path);
    EXPECT_TRUE(ui.messages().isEmpty());
    EXPECT_TRUE(w->optExtract->isChecked());
    EXPECT_TRUE(w->optBMP->isChecked());
    // The stego button's caption follows the BMP format and the extract mode that were both loaded
    // from the file.
    EXPECT_EQ(caption(QStringLiteral("cmdImageFile(1)")), QStringLiteral("Stego (input) BMP file"));
    EXPECT_EQ(text("txbMessageFile"), QStringLiteral("/d/x.txt"));
    EXPECT_EQ(text("txbImageFile(1)"), QStringLiteral("/d/s.bmp"));
    EXPECT_EQ(w->astrModeFields[0][1], QStringLiteral("/d/b.bmp"));
    EXPECT_EQ(w->lngBackColor, kGreyWindowColour);
    EXPECT_TRUE(w->optVertical->isChecked());
}

// A file is checked whole before anything of it is applied: a foreign file
// once switched the window to extract and BMP, filled the boxes with its
// bytes and turned "Warn before overwrite" off, then said it was invalid.
TEST_F(Settings, AnInvalidFileAppliesNothing) {
    // The buffer is 20000 bytes of seeded pseudo-random data, the same on every run. fillRange
    // writes 20000 / 4 = 5000 32-bit words, which covers the whole buffer.
    QByteArray noise(20000, '\0');
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    // Lines that would switch everything, then no line 13; a colour that is
    // not a number; a foreign file.
    const QByteArray twelve =
        "#FALSE#\r\n#FALSE#\r\n\"1\"\r\n\"0\"\r\n\"/d/a.txt\"\r\n\"/d/b.bmp\"\r\n\"/d/c.bmp\"\r\n"
        "\"/d/x.txt\"\r\n\"\"\r\n\"/d/s.bmp\"\r\n14737632\r\n\"0\"\r\n";
    QByteArray green = twelve + "#FALSE#\r\n";
    green.replace("14737632", "green");
    // Each case holds a file name, the bytes to write and a fragment its error message must
    // contain.
    const struct {
        const char *name;
        QByteArray bytes;
        const char *why;
    } cases[] = {{"twelve.velta", twelve, " has 12 of the 13 lines of a settings file."},
                 {"green.velta", green, "Line 11 of "},
                 {"photo.velta", noise, " is not a text file."}};
    // A hide box is typed in before the loads, and every case checks afterwards that its text is
    // unchanged.
    w->txbMessageFile->setText(QStringLiteral("/d/mine.txt"));
    for (const auto &c : cases) {
        const QString path = file(QLatin1String(c.name));
        WriteAll(path, c.bytes);
        // clearRecord empties the recorded messages, so ui.messages() holds only the current
        // case's message.
        ui.clearRecord();
        load(path);
        ASSERT_EQ(ui.messages().size(), 1);
        EXPECT_EQ(ui.messages()[0].title, kInvalid);
        EXPECT_EQ(ui.messages()[0].icon, MessageIcon::Exclamation);
        EXPECT_TRUE(ui.messages()[0].text.startsWith(
            QStringLiteral("Settings file partially or wholly invalid or out-of-date.\r\n")));
        EXPECT_TRUE(ui.messages()[0].text.contains(QLatin1String(c.why)))
            << ui.messages()[0].text.toStdString();
        // The first-start choices and the window colour must all still hold after each refused
        // file.
        EXPECT_TRUE(w->optHide->isChecked()) << c.name;
        EXPECT_TRUE(w->optPNG->isChecked()) << c.name;
        EXPECT_TRUE(w->chkWarnOnOverwrite->isChecked()) << c.name;
        EXPECT_TRUE(w->chkDisplayInBrowser->isChecked()) << c.name;
        EXPECT_EQ(text("txbMessageFile"), QStringLiteral("/d/mine.txt")) << c.name;
        EXPECT_EQ(text("txbImageFile(0)"), QString()) << c.name;
        EXPECT_EQ(w->lngBackColor, kDefaultWindowColour) << c.name;
        EXPECT_EQ(w->strSettingsFile, path);  // kept after a failed load
    }
}

TEST_F(Settings, ColourOtherThanGreyLoadsAsTheDefaultGreen) {
    w->Form_DblClick();
    ASSERT_EQ(w->lngBackColor, kGreyWindowColour);
    const QString path = file(QStringLiteral("red.velta"));
    WriteAll(path,
             "#TRUE#\r\n#TRUE#"
             "\r\n\"0\"\r\n\"1\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n255\r\n\"1\"\r"
             "\n#TRUE#\r\n");
    load(path);
    EXPECT_TRUE(ui.messages().isEmpty());
    EXPECT_EQ(w->lngBackColor, kDefaultWindowColour);
    // The default colour is checked as the window palette's RGB value as well as through
    // lngBackColor.
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(185, 238, 168));
}

TEST_F(Settings, MissingFileIsReportedAsInvalid) {
    // No file is written at this path, and the missing file gets the same invalid-file title as a
    // malformed one.
    load(file(QStringLiteral("gone.velta")));
    ASSERT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(ui.messages()[0].title, kInvalid);
}

TEST_F(Settings, OverwriteQuestionNoWritesNothing) {
    const QString path = file(QStringLiteral("old.velta"));
    // The old file holds text that is no settings file, so reading back "keep me" proves that
    // nothing was written.
    WriteAll(path, "keep me");
    w->txbMessageFile->setText(QStringLiteral("/d/a.txt"));
    ui.answerFileDialog(path);
    // The file dialog is answered first because it comes before the overwrite question.
    // answerQuestion queues the reply for the question with this title.
    ui.answerQuestion(MessageAnswer::No, QStringLiteral("Confirm overwrite of file"));
    // cmdSaveState_Click returns false when no file was written, and strSettingsFile is left
    // empty.
    EXPECT_FALSE(w->cmdSaveState_Click(0));
    EXPECT_EQ(ReadAll(path), QByteArray("keep me"));
    EXPECT_EQ(w->strSettingsFile, QString());
    // The recorded question is messages()[0], and its text names the path between the two fixed
    // parts.
    EXPECT_EQ(ui.messages()[0].text,
              QStringLiteral("The settings file ") + path +
                  QStringLiteral("\r\nalready exists and will be overwritten.  Is this OK?"));
    ui.answerFileDialog(path);
    ui.answerQuestion(MessageAnswer::Yes, QStringLiteral("Confirm overwrite of file"));
    EXPECT_TRUE(w->cmdSaveState_Click(0));
    // The Yes answer lets the write happen, and the first line is '#TRUE#' because hide mode is
    // current.
    EXPECT_TRUE(ReadAll(path).startsWith("#TRUE#\r\n"));
    // Without the warning, no question.
    w->chkWarnOnOverwrite->setChecked(false);
    ui.answerFileDialog(path);
    EXPECT_TRUE(w->cmdSaveState_Click(0));
}

TEST_F(Settings, CancelledDialogsNeitherSaveNorReload) {
    const QString path = file(QStringLiteral("job.velta"));
    w->txbMessageFile->setText(QStringLiteral("/d/a.txt"));
    ui.answerFileDialog(path);
    ASSERT_TRUE(w->cmdSaveState_Click(0));
    const QByteArray saved = ReadAll(path);
    w->txbMessageFile->setText(QStringLiteral("/d/newer entry.txt"));
    // An empty string answers the file dialog as cancelled. Both the save and the load then return
    // false, and the load applies nothing.
    ui.answerFileDialog(QString());
    EXPECT_FALSE(w->cmdSaveState_Click(0));
    ui.answerFileDialog(QString());
    EXPECT_FALSE(w->cmdSaveState_Click(1));
    EXPECT_EQ(ReadAll(path), saved);
    EXPECT_EQ(text("txbMessageFile"), QStringLiteral("/d/newer entry.txt"));
    EXPECT_EQ(w->strSettingsFile, path);  // still remembered for the next start
}

TEST_F(Settings, QuitWhoseSaveIsCancelledStays) {
    w->txbMessageFile->setText(QStringLiteral("/d/a.txt"));
    // Going to extract and back stores the hide entries. With entries stored, quitting asks the
    // "Quit" question. Yes leads to the save dialog, which is cancelled here.
    click(QStringLiteral("optExtract"));
    click(QStringLiteral("optHide"));
    ui.answerQuestion(MessageAnswer::Yes, QStringLiteral("Quit"));
    ui.answerFileDialog(QString());
    EXPECT_FALSE(w->cmdQuit_Click());
    // A quit whose save is cancelled returns false and leaves the working folder in place.
    EXPECT_TRUE(QFileInfo(w->strVeltaFolder).isDir());
}

TEST_F(Settings, SaveErrorIsShownAndQuitStays) {
    w->txbMessageFile->setText(QStringLiteral("/d/a.txt"));
    click(QStringLiteral("optExtract"));
    ui.answerQuestion(MessageAnswer::Yes, QStringLiteral("Quit"));
    // The folder in this path does not exist, so writing the settings file fails.
    ui.answerFileDialog(file(QStringLiteral("no-such-folder/job.velta")));
    EXPECT_FALSE(w->cmdQuit_Click());
    // messages()[0] is the Quit question and messages()[1] is the save error.
    ASSERT_EQ(ui.messages().size(), 2);
    EXPECT_EQ(ui.messages()[1].title, QStringLiteral("Save settings"));
    EXPECT_TRUE(ui.messages()[1].text.startsWith(
        QStringLiteral("Error when attempting to save the settings: ")));
}

TEST_F(Settings, SavedAtQuitRestoredAtTheNextStartOnce) {
    w->txbMessageFile->setText(QStringLiteral("/d/a.txt"));
    w->txbImageFile[1]->setText(QStringLiteral("/d/s.png"));
    click(QStringLiteral("optExtract"));
    const QString path = file(QStringLiteral("at-quit.velta"));
    ui.answerQuestion(MessageAnswer::Yes, QStringLiteral("Quit"));
    ui.answerFileDialog(path);
    ASSERT_TRUE(w->cmdQuit_Click());
    // The settings file saved at quit is remembered under the Cnfg key of the native user settings
    // store.
    EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brannock Works", "VELTA")
                  .value("Cnfg")
                  .toString(),
              path);
    // For this save made while quitting the second flag is '#TRUE#', unlike the '#FALSE#' written
    // by the button saves.
    ASSERT_TRUE(ReadAll(path).startsWith("#FALSE#\r\n#TRUE#\r\n")) << ReadAll(path).constData();
    ui.clearRecord();
    // A new window on the same scripted port stands in for the next start of the program.
    // Form_Load returns true when the start goes on.
    w.reset();
    w = std::make_unique<frmMain>(ui);
    ASSERT_TRUE(w->Form_Load());
    EXPECT_EQ(ui.titles(), QStringList());
    EXPECT_TRUE(w->optExtract->isChecked());
    EXPECT_EQ(w->astrModeFields[0][2], QStringLiteral("/d/s.png"));
    EXPECT_EQ(w->strSettingsFile, path);
    // Cnfg is emptied once it has been read, so the file is restored at the next start only.
    EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brannock Works", "VELTA")
                  .value("Cnfg")
                  .toString(),
              QString());
}

// A remembered path that names no settings file (a device, a FIFO, a huge
// file, a file cut short) is refused at start-up without blocking, said,
// and forgotten: the next start is an ordinary one.
TEST_F(Settings, ARememberedPathThatIsNoSettingsFileIsRefusedAndForgotten) {
    const QString fifo = file(QStringLiteral("pipe.velta"));
    // mkfifo makes a named pipe that only the owner can read and write (mode 0600).
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = file(QStringLiteral("huge.velta"));
    {
        QFile f(huge);
        // Resizing a new empty file to 2^30 bytes gives it a 1 GiB size without writing any data.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64{1} << 30));  // sparse
    }
    const QString short_file = file(QStringLiteral("bad.velta"));
    // short_file holds only the first of the 13 lines.
    WriteAll(short_file, "#TRUE#\r\n");
    const auto cnfg = [] {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brannock Works", "VELTA")
            .value("Cnfg")
            .toString();
    };
    // The fixture's window quits and is destroyed, so each start in the loop builds its own
    // window.
    quit();
    w.reset();
    for (const QString &path :
         {QStringLiteral("/dev/zero"), QStringLiteral("/dev/urandom"), fifo, huge, short_file}) {
        // Each loop pass stores one unusable path under Cnfg before the new window starts.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brannock Works", "VELTA")
            .setValue("Cnfg", path);
        ui.clearRecord();
        // A FIFO opened to be read would wait for a writer: one comes after
        // ten seconds, and the case fails.
        std::atomic<bool> done{false};
        std::atomic<bool> hung{false};
        // The writer thread checks done every 10 ms, for at most 1000 checks (about ten seconds).
        // Only when the path is the FIFO does it then open the pipe for writing and close it,
        // which releases a blocked reader and sets hung.
        std::thread writer([&] {
            for (int i = 0; i < 1000 && !done; ++i) ::usleep(10000);
            if (!done && path == fifo) {
                hung = true;
                ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY));
            }
        });
        w = std::make_unique<frmMain>(ui);
        const bool started = w->Form_Load();
        // done is set once Form_Load returns, and the thread is joined before any ASSERT can leave
        // the loop. This matters because the lambda captures these locals by reference.
        done = true;
        writer.join();
        ASSERT_TRUE(started) << path.toStdString();
        EXPECT_FALSE(hung) << "waited on " << path.toStdString();
        // Exactly one message appears, titled kInvalid, and its text names the refused path.
        ASSERT_EQ(ui.titles(), QStringList{kInvalid}) << path.toStdString();
        EXPECT_TRUE(ui.messages()[0].text.contains(path)) << ui.messages()[0].text.toStdString();
        EXPECT_EQ(cnfg(), QString());
        EXPECT_EQ(w->strSettingsFile, QString());
        EXPECT_TRUE(w->chkWarnOnOverwrite->isChecked());
        // After a refused restore, quitting must not store a path under Cnfg again.
        ASSERT_TRUE(w->cmdQuit_Click());
        EXPECT_EQ(cnfg(), QString()) << "not remembered again at quit";
        w.reset();
    }
    // With Cnfg empty, the last start restores nothing and shows no message box.
    ui.clearRecord();
    w = std::make_unique<frmMain>(ui);
    ASSERT_TRUE(w->Form_Load());
    EXPECT_EQ(ui.titles(), QStringList());
}

// A configuration folder that cannot be written: the window says once, at
// start-up, that its settings file will not be restored next time.
TEST_F(Settings, AStoreThatCannotBeWrittenIsSaidOnce) {
    quit();
    w.reset();
    const QString blocker = file(QStringLiteral("not-a-folder"));
    WriteAll(blocker, "a file where the configuration folder should be");
    // The native user settings are pointed at a folder under a regular file, so the configuration
    // file there can never be created.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       blocker + QStringLiteral("/config"));
    ui.clearRecord();
    w = std::make_unique<frmMain>(ui);
    ASSERT_TRUE(w->Form_Load());
    // No message box appears, because the notice about the settings store goes to the report box
    // instead.
    EXPECT_EQ(ui.titles(), QStringList());
    const QString said = QStringLiteral("Settings will not be remembered: ") + blocker +
                         QStringLiteral("/config/Brannock Works/VELTA.conf cannot be written (") +
                         blocker + QStringLiteral(": Not a directory).");
    EXPECT_EQ(w->txbReport->toPlainText().trimmed(), said);
    w->txbMessageFile->setText(QStringLiteral("/d/a.txt"));
    const QString job = file(QStringLiteral("job.velta"));
    ui.answerFileDialog(job);
    // The later save and quit must not repeat the notice as a message box.
    ASSERT_TRUE(w->cmdSaveState_Click(0));
    EXPECT_TRUE(w->cmdQuit_Click());
    EXPECT_EQ(ui.titles(), QStringList()) << "said once";
    w.reset();
}

// The usual place of the working folders taken by something else: the
// window starts with them elsewhere, and says where and why.
TEST_F(Settings, AWorkingFolderElsewhereIsSaidWithWhy) {
    quit();
    w.reset();
    const QString run = tmp.filePath(QStringLiteral("run"));
    // Any existing run/velta folder is removed, and a regular file is written at that path, so the
    // working folder cannot be made there.
    ASSERT_TRUE(QDir(run + QStringLiteral("/velta")).removeRecursively());
    WriteAll(run + QStringLiteral("/velta"), "a file where the folder should be");
    const QString temp = tmp.filePath(QStringLiteral("temp"));
    QDir().mkpath(temp);
    const QByteArray old_tmpdir = qgetenv("TMPDIR");
    // TMPDIR points the fallback location at the temp folder. It is restored right after
    // Form_Load, before any ASSERT can leave the test.
    qputenv("TMPDIR", QFile::encodeName(temp));
    ui.clearRecord();
    w = std::make_unique<frmMain>(ui);
    const bool started = w->Form_Load();
    qputenv("TMPDIR", old_tmpdir);
    ASSERT_TRUE(started);
    // The fallback working folder is named temp/velta- followed by a suffix, and the report names
    // both the folder and why run/velta could not be used.
    EXPECT_TRUE(w->strVeltaFolder.startsWith(temp + QStringLiteral("/velta-")))
        << w->strVeltaFolder.toStdString();
    EXPECT_TRUE(w->txbReport->toPlainText().contains(QStringLiteral("The working folder is ") +
                                                     temp + QStringLiteral("/velta-")))
        << w->txbReport->toPlainText().toStdString();
    EXPECT_TRUE(
        w->txbReport->toPlainText().contains(run + QStringLiteral("/velta is not a folder")));
}

}  // namespace
}  // namespace velta::test
