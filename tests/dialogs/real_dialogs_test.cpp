// The window with the real port: Qt's own file dialogs and real message
// boxes, filled and answered through their widgets; the key typed into the
// key window; files and pages handed to a stand-in for xdg-open.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include "dialog_driver.h"
#include "frmMain.h"
#include "frmView.h"
#include "gui/gui_fixture.h"
#include "qt_ui_port.h"

// Readable failures.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace velta::test {
namespace {

// Each title must equal the window's title exactly: the driver compares the active modal's
// windowTitle with the queued step's title and records a "came where ... was expected" failure on
// any difference.
const QString kHideDataTitle =
    QStringLiteral("Specify file containing data to hide in the original (input) PNG file");
const QString kExtractDataTitle =
    QStringLiteral("Specify file to contain data extracted from the stego (outpt) PNG file");
const QString kOriginalTitle =
    QStringLiteral("Specify input PNG file in which to hide the data file.");
const QString kStegoOutTitle =
    QStringLiteral("Specify output PNG file which will contain the data file.");
const QString kStegoInTitle =
    QStringLiteral("Specify input PNG file in which the data file is hidden.");
const QString kSaveSettingsTitle =
    QStringLiteral("Specify folder and name of file in which to save the settings");
const QString kLoadSettingsTitle =
    QStringLiteral("Specify folder and name of file from which to load the settings");
const QString kKey = QStringLiteral("correct horse battery staple");

// Each test gets its own temporary tree, settings path, runtime folder, launcher script and a
// loaded main window. Members are built in the order declared, so the driver's polling timer
// exists before the window can open any modal.
class RealDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // Every path below lies inside tmp; if it failed, the ASSERT ends SetUp and googletest
        // skips the test body.
        ASSERT_TRUE(tmp.isValid());
        // "run" takes XDG_RUNTIME_DIR, "config" takes the settings, "files" holds each test's
        // files, and "elsewhere" is a second folder for showing that each dialog keeps its own
        // folder.
        for (const char *d : {"run", "config", "files", "elsewhere"}) {
            QDir(tmp.path()).mkpath(QLatin1String(d));
        }
        // Both point into the temporary tree, so the settings the window writes, such as the Cnfg
        // value read in the quit test, stay with this test and start empty each time.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("run"))));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           tmp.filePath(QStringLiteral("config")));
        // Stands in for xdg-open: notes what it was given, exits as told.
        const QString launcher = tmp.filePath(QStringLiteral("open"));
        // The script appends its first argument as one line to "launched" and exits with the
        // number in "launcher-exit", or 0 when that file is absent. launched() reads the first
        // file and launcherExits() writes the second. arg replaces only %1 and %2, so the shell's
        // '%s' survives.
        WriteAll(launcher, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\nexit $(cat "
                                          "'%2' 2>/dev/null || echo 0)\n")
                               .arg(tmp.filePath(QStringLiteral("launched")),
                                    tmp.filePath(QStringLiteral("launcher-exit")))
                               .toUtf8());
        // The owner-execute bit lets the script be run directly as a program.
        QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // answerFile fills a file dialog through child widgets named fileNameEdit and buttonBox,
        // which only a widget-based dialog has.
        ui.setNativeDialogs(false);
        ui.setLauncher(launcher, 3000);
        w = std::make_unique<frmMain>(ui);
        // The port needs the window only after the window has been built from it.
        ui.setOwner(w.get());
        ASSERT_TRUE(w->Form_Load());
    }

    void TearDown() override {
        if (w) {
            w->astrModeFields = {};  // nothing to ask about: the quit tests quit themselves
            // astrModeFields was emptied, so quitting should raise no box; a box here would count
            // as an unexpected window in the check below.
            EXPECT_TRUE(w->cmdQuit_Click());
            w.reset();
        }
        // Checked after quitting, so any box raised by the quit is counted as well.
        EXPECT_EQ(driver.failures(), QStringList());
        // A step whose window never opened is left in the driver's queue.
        EXPECT_EQ(driver.pending(), 0) << "windows expected that never came";
    }

    // All working files go in "files/", which is also the folder the stego dialog is expected to
    // open in.
    QString file(const QString &name) const {
        return tmp.filePath(QStringLiteral("files/") + name);
    }
    QStringList launched() const {
        QString text = QString::fromUtf8(ReadAll(tmp.filePath(QStringLiteral("launched"))));
        // A trailing newline is dropped before splitting, so "a\nb\n" gives {"a","b"} and not a
        // third, empty entry; empty text gives an empty list, not {""}.
        text.chop(text.endsWith(QLatin1Char('\n')) ? 1 : 0);
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    void launcherExits(int code) {
        WriteAll(tmp.filePath(QStringLiteral("launcher-exit")), QByteArray::number(code));
    }
    // The lookup uses EXPECT, not ASSERT, because googletest's ASSERT macros cannot be used in a
    // function that returns a value; the name is printed when the widget is missing.
    template <typename T>
    T *child(const QString &name) const {
        T *c = w->findChild<T *>(name);
        EXPECT_NE(c, nullptr) << name.toStdString();
        return c;
    }
    // click() emits clicked at once. If that opens a modal, the call returns only after the driver
    // has answered it, which is why every test queues its driver steps before the click.
    void click(const QString &name) { child<QAbstractButton>(name)->click(); }

    QTemporaryDir tmp;
    QtUiPort ui;
    DialogDriver driver;
    std::unique_ptr<frmMain> w;
};

TEST_F(RealDialogs, HideIntoANewPngThenExtractIntoANewFile) {
    const QByteArray data = SampleData(30000, 11);
    WriteAll(file(QStringLiteral("notes.txt")), data);
    QFile::copy(Corpus("kodim03-colour.png"), file(QStringLiteral("photo.png")));
    w->chkDisplayInBrowser->click();  // no page: that is another test's

    // The dialog's step is queued before the click, because the click does not return until the
    // dialog is closed.
    driver.fileDialog(kHideDataTitle, false, file(QStringLiteral("notes.txt")));
    click(QStringLiteral("cmdMessageFile"));
    driver.fileDialog(kOriginalTitle, false, file(QStringLiteral("photo.png")));
    click(QStringLiteral("cmdImageFile(0)"));
    // A name that does not exist, typed without its extension.
    driver.fileDialog(kStegoOutTitle, true, file(QStringLiteral("new stego")));
    click(QStringLiteral("cmdImageFile(1)"));
    // The window is expected to add the ".png" that was left off the typed name.
    EXPECT_EQ(w->txbImageFile[1]->text(), file(QStringLiteral("new stego.png")));
    driver.keyWindow(kKey);
    click(QStringLiteral("cmdKey"));
    EXPECT_EQ(w->keyText(), kKey);
    driver.messageBox(QStringLiteral("Done"), QMessageBox::Ok, [](QMessageBox &box) {
        EXPECT_EQ(box.text(), QStringLiteral("The data file has been hidden."));
    });
    click(QStringLiteral("cmdPerformTheOperation"));
    // ASSERT stops the test here, so a failed hide does not go on to the extract half.
    ASSERT_EQ(driver.failures(), QStringList());
    ASSERT_TRUE(QFileInfo::exists(file(QStringLiteral("new stego.png"))));
    EXPECT_TRUE(w->reportText().startsWith(QStringLiteral("Operation: Hide data\r\n")));
    EXPECT_TRUE(w->cmdPerformTheOperation->isEnabled());

    click(QStringLiteral("optExtract"));
    driver.fileDialog(kExtractDataTitle, true, file(QStringLiteral("recovered.txt")));
    click(QStringLiteral("cmdMessageFile"));
    driver.fileDialog(kStegoInTitle, false, file(QStringLiteral("new stego.png")));
    click(QStringLiteral("cmdImageFile(1)"));
    // Clicking a hidden check box would still toggle it, so visibility is checked first to show
    // that a person could reach it.
    ASSERT_TRUE(w->chkOpenAfterExtraction->isVisible());
    w->chkOpenAfterExtraction->click();
    // Yes on this box is what should hand recovered.txt to the launcher, as checked below.
    driver.messageBox(QStringLiteral("Done"), QMessageBox::Yes, [](QMessageBox &box) {
        EXPECT_TRUE(box.text().endsWith(QStringLiteral("Do you wish to open this file?")));
    });
    click(QStringLiteral("cmdPerformTheOperation"));
    EXPECT_EQ(ReadAll(file(QStringLiteral("recovered.txt"))), data);
    EXPECT_EQ(launched(), QStringList{file(QStringLiteral("recovered.txt"))});
}

TEST_F(RealDialogs, AnExistingOutputIsAskedAboutOnceAndNotByTheDialog) {
    WriteAll(file(QStringLiteral("old.txt")), "earlier");
    click(QStringLiteral("optExtract"));
    // Declined: the box stays empty.
    driver.fileDialog(kExtractDataTitle, true, file(QStringLiteral("old.txt")));
    // The steps are taken first in, first out: first the Save dialog, then the window's own
    // overwrite question. If the dialog asked about overwriting too, its box would arrive in place
    // of this one and be recorded as a failure.
    driver.messageBox(QStringLiteral("Confirm overwrite of file"), QMessageBox::No);
    click(QStringLiteral("cmdMessageFile"));
    EXPECT_EQ(w->txbMessageFile->text(), QString());
    driver.fileDialog(kExtractDataTitle, true, file(QStringLiteral("old.txt")));
    driver.messageBox(QStringLiteral("Confirm overwrite of file"), QMessageBox::Yes);
    click(QStringLiteral("cmdMessageFile"));
    EXPECT_EQ(w->txbMessageFile->text(), file(QStringLiteral("old.txt")));
    // Two dialogs and two boxes answered; any further question would have been recorded as a
    // failure.
    EXPECT_EQ(driver.answered().size(), 4);
}

TEST_F(RealDialogs, EachDialogOpensWhereItsEntryWasLastChosen) {
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
    WriteAll(elsewhere + QStringLiteral("/data.bin"), "x");
    driver.fileDialog(kHideDataTitle, false, elsewhere + QStringLiteral("/data.bin"));
    click(QStringLiteral("cmdMessageFile"));
    driver.fileDialog(kStegoOutTitle, true, file(QStringLiteral("out.png")));
    click(QStringLiteral("cmdImageFile(1)"));
    // Each entry its own folder, also after a new start.
    EXPECT_TRUE(w->cmdQuit_Click());
    w.reset();
    w = std::make_unique<frmMain>(ui);
    ui.setOwner(w.get());
    ASSERT_TRUE(w->Form_Load());
    QString data_folder;
    QString stego_folder;
    // The look callback runs before the name is typed, so directory() is the folder the dialog
    // opened in.
    driver.fileDialog(kHideDataTitle, false, elsewhere + QStringLiteral("/data.bin"),
                      [&](QFileDialog &d) { data_folder = d.directory().absolutePath(); });
    click(QStringLiteral("cmdMessageFile"));
    driver.fileDialog(kStegoOutTitle, true, file(QStringLiteral("out.png")),
                      [&](QFileDialog &d) { stego_folder = d.directory().absolutePath(); });
    click(QStringLiteral("cmdImageFile(1)"));
    EXPECT_EQ(data_folder, QDir(elsewhere).absolutePath());
    // out.png was chosen in "files/", so the stego dialog opens there and not in "elsewhere",
    // where the data dialog opens.
    EXPECT_EQ(stego_folder, QDir(tmp.filePath(QStringLiteral("files"))).absolutePath());
}

TEST_F(RealDialogs, SettingsGetTheirExtensionAndLoadOffersAllFiles) {
    // A non-empty entry, expected to be saved with the settings and restored when job2.txt is
    // loaded.
    w->txbMessageFile->setText(QStringLiteral("/d/data.txt"));
    driver.fileDialog(kSaveSettingsTitle, true, file(QStringLiteral("job1")));
    click(QStringLiteral("cmdSaveState(0)"));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("job1.velta"))));
    EXPECT_EQ(w->strSettingsFile, file(QStringLiteral("job1.velta")));
    // A file named otherwise (saved by hand) is still loadable.
    QFile::copy(file(QStringLiteral("job1.velta")), file(QStringLiteral("job2.txt")));
    QStringList filters;
    driver.fileDialog(kLoadSettingsTitle, false, file(QStringLiteral("job2.txt")),
                      [&](QFileDialog &d) {
                          filters = d.nameFilters();
                          // As a person does: "All files" chosen in the list of types.
                          auto *types = d.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
                          ASSERT_NE(types, nullptr);
                          // Down moves the type list from its first filter to the next one,
                          // expected to be "All files (*)", so job2.txt is listed.
                          QTest::keyClick(types, Qt::Key_Down);
                          EXPECT_EQ(types->currentText(), QStringLiteral("All files (*)"));
                      });
    click(QStringLiteral("cmdSaveState(1)"));
    // The filters are read in the look callback, before the dialog closes.
    EXPECT_EQ(filters, (QStringList{QStringLiteral("Settings files (*.velta)"),
                                    QStringLiteral("All files (*)")}));
    EXPECT_EQ(w->strSettingsFile, file(QStringLiteral("job2.txt")));
    EXPECT_EQ(w->txbMessageFile->text(), QStringLiteral("/d/data.txt"));
}

TEST_F(RealDialogs, QuitAfterSavingAsksNothingAndRemembersTheFile) {
    w->txbMessageFile->setText(QStringLiteral("/d/data.txt"));
    click(QStringLiteral("optExtract"));  // stores the entries
    driver.fileDialog(kSaveSettingsTitle, true, file(QStringLiteral("job.velta")));
    click(QStringLiteral("cmdSaveState(0)"));
    EXPECT_TRUE(w->cmdQuit_Click());  // no question: the driver would fail on one
    // The window is expected to record the last settings file under Cnfg when quitting.
    EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brannock Works", "VELTA")
                  .value("Cnfg")
                  .toString(),
              file(QStringLiteral("job.velta")));
    w.reset();
    // Changed after the save: asked; No still names the file saved.
    w = std::make_unique<frmMain>(ui);
    ui.setOwner(w.get());
    ASSERT_TRUE(w->Form_Load());
    // The rebuilt window is expected to have restored the entries from job.velta.
    EXPECT_EQ(w->astrModeFields[0][0], QStringLiteral("/d/data.txt"));
    w->txbMessageFile->setText(QStringLiteral("/d/other.txt"));
    click(QStringLiteral("optHide"));
    driver.messageBox(QStringLiteral("Quit"), QMessageBox::No);
    EXPECT_TRUE(w->cmdQuit_Click());
    EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brannock Works", "VELTA")
                  .value("Cnfg")
                  .toString(),
              file(QStringLiteral("job.velta")));
    w.reset();
}

// A click as the mouse delivers it.
void MouseClick(QWidget *widget) {
    // Labels have no click(), so a press and release are sent at the widget's centre, as a mouse
    // would.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

TEST_F(RealDialogs, ALauncherThatFailsIsReported) {
    launcherExits(3);  // xdg-open: no handler found
    driver.messageBox(QStringLiteral("Cannot launch web browser"), QMessageBox::Ok,
                      [](QMessageBox &box) {
                          EXPECT_TRUE(box.text().startsWith(
                              QStringLiteral("Error launching web browser, error code = 31.")));
                      });
    MouseClick(child<QLabel>(QStringLiteral("lblOnlineDocumentation")));
    // The failed launch is still logged by the script, so one line is present.
    EXPECT_EQ(launched().size(), 1);
    // With exit code 0 the second label raises no box; a box here would be an unexpected window.
    launcherExits(0);
    MouseClick(child<QLabel>(QStringLiteral("lblBrannockWorks")));
    EXPECT_EQ(launched().size(), 2);
}

// A photo-like image big enough for a run to take a moment.
QString NoisyPng(const QString &path, int width, int height) {
    // Each byte is (x + y) / 8 plus noise from 0 to 63, cut to 8 bits; at x = 4799, y = 1199 that
    // is 749 plus noise before the cut. The fixed seed 7 gives the same image every run.
    QImage image(width, height, QImage::Format_RGB888);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x) {
            row[x] = static_cast<uchar>((x + y) / 8 + random.bounded(64));
        }
    }
    EXPECT_TRUE(image.save(path, "PNG", 1));
    return path;
}

// Notes the text of a label each time it is painted.
class PaintWatch : public QObject {
public:
    // The watch is declared after the list it writes to, so it is destroyed first.
    PaintWatch(QLabel *label, QStringList &seen) : label_(label), seen_(seen) {
        label->installEventFilter(this);
    }
    // Returning false lets the paint happen. The text is recorded only while the label is visible
    // and only when it differs from the last entry, so repeated paints of one step give one entry.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && label_->isVisible() &&
            (seen_.isEmpty() || seen_.last() != label_->text())) {
            seen_ << label_->text();
        }
        return false;
    }

private:
    QLabel *label_;
    QStringList &seen_;
};

TEST_F(RealDialogs, DuringARunTheWindowPaintsShowsItsStepAndTakesNoInput) {
    WriteAll(file(QStringLiteral("data.bin")), SampleData(200000, 3));
    w->txbMessageFile->setText(file(QStringLiteral("data.bin")));
    w->txbImageFile[0]->setText(NoisyPng(file(QStringLiteral("big.png")), 1600, 1200));
    w->txbImageFile[1]->setText(file(QStringLiteral("out.png")));
    w->keyWindow->setKeyText(kKey);
    w->chkDisplayInBrowser->click();

    // Looks at the window while the run goes on: it only can when the
    // window's thread is free.
    int looks_while_disabled = 0;
    bool help_pressed = false;
    QTimer look;
    // The timer fires only when the window's thread runs its event loop, so each tick during the
    // run shows the window is not blocked.
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!w->running()) {
            return;
        }
        EXPECT_FALSE(w->cmdPerformTheOperation->isEnabled());
        EXPECT_FALSE(w->cmdHelp->isEnabled());
        // Behind the final box the run is over but for the pause after it.
        EXPECT_EQ(w->prgProgress->isVisible(), QApplication::activeModalWidget() == nullptr);
        ++looks_while_disabled;
        if (!help_pressed) {
            // Pressed while it looks disabled: neither taken now nor later.
            help_pressed = true;
            // A real mouse click on a button that is disabled; the check at the end shows that no
            // frmView ever appeared.
            MouseClick(w->cmdHelp);
        }
    });
    // The steps as the window paints them.
    QStringList steps;
    PaintWatch watch(w->lblProgress, steps);
    look.start(10);
    bool done_box = false;
    driver.messageBox(QStringLiteral("Done"), QMessageBox::Ok, [&](QMessageBox &) {
        done_box = true;
        EXPECT_FALSE(w->lblProgress->isVisible());
        EXPECT_FALSE(w->prgProgress->isVisible());
    });
    click(QStringLiteral("cmdPerformTheOperation"));
    look.stop();
    EXPECT_TRUE(done_box);
    // More than 10 ticks at 10 ms means the event loop ran repeatedly during the run.
    EXPECT_GT(looks_while_disabled, 10);
    // The long steps, in their order, each painted while it went on.
    qsizetype at = -1;
    for (const char *step : {"Checking the entries", "Converting the PNG image", "Hiding the data",
                             "Checking the stego image", "Finishing"}) {
        const qsizetype found = steps.indexOf(QLatin1String(step));
        EXPECT_GT(found, at) << step << " in " << steps.join(QLatin1Char('|')).toStdString();
        at = found;
    }
    EXPECT_FALSE(w->prgProgress->isVisible());
    EXPECT_TRUE(w->cmdHelp->isEnabled());
    // The click on the disabled button did not wait to fire now.
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(w->findChild<frmView *>(QStringLiteral("frmView")), nullptr);
}

TEST_F(RealDialogs, ClosingDuringARunClosesWhenItHasEnded) {
    WriteAll(file(QStringLiteral("data.bin")), SampleData(100000, 4));
    w->txbMessageFile->setText(file(QStringLiteral("data.bin")));
    w->txbImageFile[0]->setText(NoisyPng(file(QStringLiteral("big.png")), 1600, 1200));
    w->txbImageFile[1]->setText(file(QStringLiteral("out.png")));
    w->keyWindow->setKeyText(kKey);
    w->chkDisplayInBrowser->click();
    bool asked = false;
    QString title_then;
    QTimer closer;
    // Only the first tick during the run closes the window; the close is expected to be put off
    // until the run ends, with the title and progress text saying so.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (w->running() && !asked) {
            asked = true;
            w->close();  // as the window manager's close button does
            title_then = w->windowTitle();
            EXPECT_TRUE(w->lblProgress->text().endsWith(QStringLiteral("; then closing")));
        }
    });
    closer.start(5);
    // The window says why it stays, without a box among the run's own.
    driver.messageBox(QStringLiteral("Done"), QMessageBox::Ok);
    // After the run, the put-off close quits the window, which asks about the unsaved entries; No
    // lets it close.
    driver.messageBox(QStringLiteral("Quit"), QMessageBox::No);  // the entries are not saved
    click(QStringLiteral("cmdPerformTheOperation"));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(title_then.endsWith(QStringLiteral("(closes when the operation has finished)")))
        << title_then.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("out.png"))));
    EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); }));
    // An orderly quit is expected to remove the window's working folder.
    EXPECT_FALSE(QFileInfo::exists(w->strVeltaFolder)) << "quit in order";
    w.reset();
}

}  // namespace
}  // namespace velta::test
