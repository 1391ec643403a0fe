// The main window's own behaviour: defaults, mode memory, the key window,
// refreshes and quitting.
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QDialog>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include "driver/image_files.h"
#include "gui_fixture.h"
#include "util/keyderivation.h"
#include "util/programtext.h"

namespace velta::test {
namespace {

TEST_F(MainWindowTest, FirstStartShowsTheDefaults) {
    EXPECT_TRUE(child<QRadioButton>("optHide")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("optPNG")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>("chkWarnOnOverwrite")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>("chkDisplayInBrowser")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("optHorizontal")->isChecked());
    EXPECT_FALSE(child<QAbstractButton>("cmdClearReport")->isEnabled());
    EXPECT_FALSE(child<QAbstractButton>("cmdCopyToClipboard")->isEnabled());
    EXPECT_EQ(caption(QStringLiteral("cmdPerformTheOperation")),
              QStringLiteral("Hide the data in the PNG file"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Velta 0.12"));
    // The first working folder is VELTA001 under workingBase(), and it exists once the window has
    // started.
    EXPECT_TRUE(w->strVeltaFolder.startsWith(workingBase() + QStringLiteral("/VELTA001")));
    EXPECT_TRUE(QFileInfo(w->strVeltaFolder).isDir());
    // The working base folder is not readable by group or other users.
    EXPECT_EQ(QFileInfo(workingBase()).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    EXPECT_FALSE(w->windowIcon().isNull());
    // One family for the boxes and the rest, whichever fonts this system has.
    EXPECT_EQ(QFontInfo(w->txbMessageFile->font()).family(), QFontInfo(w->cmdKey->font()).family());
}

TEST_F(MainWindowTest, SwitchingModesRestoresEachModesBoxesAndReport) {
    w->txbMessageFile->setText(QStringLiteral("/d/data.txt"));
    w->txbImageFile[0]->setText(QStringLiteral("/d/in.png"));
    w->txbImageFile[1]->setText(QStringLiteral("/d/out.png"));
    w->setReportText(QStringLiteral("hide report\r\n"));
    click(QStringLiteral("optExtract"));
    // The extract boxes start empty, as do the extract report and the original box, which extract
    // mode hides.
    EXPECT_EQ(text("txbMessageFile"), QString());
    EXPECT_EQ(text("txbImageFile(1)"), QString());
    EXPECT_EQ(w->reportText(), QString());
    EXPECT_FALSE(w->txbImageFile[0]->isVisibleTo(w.get()));
    EXPECT_EQ(caption(QStringLiteral("cmdImageFile(1)")), QStringLiteral("Stego (input) PNG file"));
    click(QStringLiteral("optBMP"));
    EXPECT_EQ(caption(QStringLiteral("cmdImageFile(1)")), QStringLiteral("Stego (input) BMP file"));
    EXPECT_EQ(caption(QStringLiteral("cmdPerformTheOperation")),
              QStringLiteral("Extract the data"));
    w->txbMessageFile->setText(QStringLiteral("/d/got.txt"));
    w->txbImageFile[1]->setText(QStringLiteral("/d/stego.bmp"));
    w->setReportText(QStringLiteral("extract report\r\n"));
    click(QStringLiteral("optHide"));
    EXPECT_EQ(text("txbMessageFile"), QStringLiteral("/d/data.txt"));
    EXPECT_EQ(text("txbImageFile(0)"), QStringLiteral("/d/in.png"));
    EXPECT_EQ(text("txbImageFile(1)"), QStringLiteral("/d/out.png"));
    EXPECT_EQ(w->reportText(), QStringLiteral("hide report\r\n"));
    // The format is shared by both modes: BMP was chosen in extract mode, and the hide caption now
    // names BMP.
    EXPECT_EQ(caption(QStringLiteral("cmdPerformTheOperation")),
              QStringLiteral("Hide the data in the BMP file"));
    click(QStringLiteral("optExtract"));
    EXPECT_EQ(text("txbMessageFile"), QStringLiteral("/d/got.txt"));
    EXPECT_EQ(text("txbImageFile(1)"), QStringLiteral("/d/stego.bmp"));
    EXPECT_EQ(w->reportText(), QStringLiteral("extract report\r\n"));
}

TEST_F(MainWindowTest, ExtractModeRefusesAFileNamedPngThatIsNot) {
    click(QStringLiteral("optExtract"));
    // The file is named .png but does not start with the PNG signature. It is refused when chosen,
    // and the box stays empty.
    WriteAll(file(QStringLiteral("x.png")), "\xFF\xD8\xFF\xE0 a JPEG really");
    ui.answerFileDialog(file(QStringLiteral("x.png")));
    click(QStringLiteral("cmdImageFile(1)"));
    ASSERT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(ui.messages()[0].title, QStringLiteral("Invalid input"));
    EXPECT_EQ(text("txbImageFile(1)"), QString());
    EXPECT_EQ(ui.fileDialogs()[0].title,
              QStringLiteral("Specify input PNG file in which the data file is hidden."));
    EXPECT_EQ(ui.fileDialogs()[0].filter, QStringLiteral("PNG files (*.png)"));
}

TEST_F(MainWindowTest, UnsuitableBmpOriginalIsNotTaken) {
    click(QStringLiteral("optBMP"));
    // The content starts with "BM" but is far too short to be a bitmap, so it is refused as
    // unsuitable rather than as invalid input.
    WriteAll(file(QStringLiteral("tiny.bmp")), "BM not really a bitmap");
    ui.answerFileDialog(file(QStringLiteral("tiny.bmp")));
    click(QStringLiteral("cmdImageFile(0)"));
    ASSERT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(ui.messages()[0].title, QStringLiteral("File unsuitable"));
    EXPECT_TRUE(ui.messages()[0].text.startsWith(file(QStringLiteral("tiny.bmp")) +
                                                 QStringLiteral(" is not suitable because ")));
    EXPECT_EQ(text("txbImageFile(0)"), QString());
}

TEST_F(MainWindowTest, ReportCopyThresholdAfterAFocusRefresh) {
    // The enabled state of the report buttons is refreshed on GotFocus. A 40-character report
    // enables Clear but not Copy, and 41 characters enables Copy too.
    w->setReportText(QString(40, QLatin1Char('x')));
    w->GotFocus();
    EXPECT_TRUE(child<QAbstractButton>("cmdClearReport")->isEnabled());
    EXPECT_FALSE(child<QAbstractButton>("cmdCopyToClipboard")->isEnabled());
    w->setReportText(QString(41, QLatin1Char('x')));
    w->GotFocus();
    EXPECT_TRUE(child<QAbstractButton>("cmdCopyToClipboard")->isEnabled());
    // setReportText drops the leading line break and spaces.
    w->setReportText(QStringLiteral("\r\n  leading break"));
    EXPECT_EQ(w->reportText(), QStringLiteral("leading break"));
}

TEST_F(MainWindowTest, TimerShowsClearButtonsForFilledBoxes) {
    w->txbMessageFile->setText(QStringLiteral("  /d/data.txt  "));
    // The clear button is hidden first, so its reappearing can only come from the timer, which
    // also trims the box.
    w->cmdClearMessageFile->setVisible(false);
    EXPECT_TRUE(
        WaitFor([this] { return text("txbMessageFile") == QStringLiteral("/d/data.txt"); }));
    EXPECT_TRUE(w->cmdClearMessageFile->isVisible());
    w->txbMessageFile->clear();
    EXPECT_TRUE(WaitFor([this] { return !w->cmdClearMessageFile->isVisible(); }));
}

TEST_F(MainWindowTest, LongPathsGetTheirToolTip) {
    // An 87-character path gets no tooltip, an 88-character path gets itself as its tooltip, and
    // an empty box gets strEmptyFileTip.
    w->txbMessageFile->setText(QString(87, QLatin1Char('a')));
    w->txbImageFile[1]->setText(QString(88, QLatin1Char('a')));
    w->UpdateFileToolTips();
    EXPECT_EQ(w->txbMessageFile->toolTip(), QString());
    EXPECT_EQ(w->txbImageFile[1]->toolTip(), QString(88, QLatin1Char('a')));
    EXPECT_EQ(w->txbImageFile[0]->toolTip(), w->strEmptyFileTip);
}

TEST_F(MainWindowTest, QuittingWithEntriesCanBeCancelledAndEmptiesCnfg) {
    // A stale path is stored under Cnfg first, to show that a quit without saving empties it.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brannock Works", "VELTA")
        .setValue("Cnfg", "/nowhere/old.velta");
    w->txbMessageFile->setText(QStringLiteral("/d/data.txt"));
    click(QStringLiteral("optExtract"));  // stores the hide entries
    // Cancel keeps the window and its working folder. No then quits without a save dialog.
    ui.answerQuestion(MessageAnswer::Cancel, QStringLiteral("Quit"));
    EXPECT_FALSE(w->cmdQuit_Click());
    EXPECT_TRUE(QFileInfo(w->strVeltaFolder).isDir());
    ui.answerQuestion(MessageAnswer::No, QStringLiteral("Quit"));
    EXPECT_TRUE(w->cmdQuit_Click());
    EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brannock Works", "VELTA")
                  .value("Cnfg")
                  .toString(),
              QString());
    EXPECT_FALSE(QFileInfo::exists(w->strVeltaFolder));
    // The key window's checksum is reset to -1 by the quit.
    EXPECT_EQ(w->keyWindow->intKeyChecksum, -1);
}

TEST_F(MainWindowTest, QuitRemovesFoldersLeftByEarlierRuns) {
    ASSERT_TRUE(w->strVeltaFolder.endsWith(QStringLiteral("VELTA001/")));
    // A run that did not quit in order: its process is gone, nobody holds
    // its folder's lock.
    const QString left = workingBase() + QStringLiteral("/VELTA007");
    ASSERT_TRUE(QDir().mkpath(left + QStringLiteral("/.locked")));  // made by a Velta that locks
    // An empty file is left in the leftover folder, so the folder is not empty when the quit
    // removes it.
    QFile(left + QStringLiteral("/photo.bmp")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(w->cmdQuit_Click());
    EXPECT_FALSE(QFileInfo::exists(workingBase() + QStringLiteral("/VELTA001")));
    EXPECT_FALSE(QFileInfo::exists(left));
}

// The key window, answered while it is open.
class KeyWindow : public MainWindowTest {
protected:
    // Opens the key window from the main window and runs `act` in it.
    void withKeyWindow(const std::function<void(frmKey &)> &act) {
        // Clicking cmdKey does not return while the key window is open. act is therefore queued
        // with singleShot and runs inside the window's event loop. If act leaves the window open,
        // Cancel closes it so that the click can return, and ran proves that act ran.
        bool ran = false;
        QTimer::singleShot(0, w.get(), [&] {
            frmKey &k = *w->keyWindow;
            EXPECT_TRUE(WaitFor([&] { return k.isVisible(); }));
            act(k);
            ran = true;
            if (k.isVisible()) {
                k.cmdCancel->click();
            }
        });
        click(QStringLiteral("cmdKey"));
        EXPECT_TRUE(ran);
    }
};

TEST_F(KeyWindow, SixteenSignificantCharactersAreNeeded) {
    withKeyWindow([](frmKey &k) {
        EXPECT_EQ(k.windowTitle(), frmKey::kCaption);
        // Spaces and the tab do not count: 3 + 2 + 3 + 3 + 4 = 15 significant characters, one
        // short, so only Cancel is offered.
        k.txbKey->setText(QStringLiteral("abc de fgh\tijk lmno"));  // 15 significant
        EXPECT_FALSE(k.cmdYes->isVisible());
        EXPECT_FALSE(k.lblChecksumIs->isVisible());
        EXPECT_TRUE(k.cmdCancel->isVisible());
        // The sixteenth character brings up Yes, No, the use-this-key label and the checksum.
        k.txbKey->setText(k.txbKey->text() + QStringLiteral("p"));
        EXPECT_TRUE(k.cmdYes->isVisible());
        EXPECT_TRUE(k.cmdNo->isVisible());
        EXPECT_TRUE(k.lblUseThisKey->isVisible());
        const QString shown = k.lblChecksumIs->text();
        k.txbKey->setText(QStringLiteral("ABCDEFGHIJKLMNOP"));
        // The checksum is taken from the reduced key, which ignores spaces and case. So
        // "ABCDEFGHIJKLMNOP" gives the same checksum as "abc de fgh\tijk lmnop".
        EXPECT_EQ(k.lblChecksumIs->text(), shown) << "spaces and case do not count";
        k.txbKey->setText(QStringLiteral("  abc de fgh ijk lmnop  "));
        k.cmdYes->click();
    });
    // The accepted key loses its outer spaces but keeps its inner ones.
    EXPECT_EQ(w->keyWindow->keyText(), QStringLiteral("abc de fgh ijk lmnop"));
    EXPECT_EQ(w->reportText(), QStringLiteral("Key specified.\r\n"));
    EXPECT_EQ(caption(QStringLiteral("cmdKey")), QStringLiteral("View key"));
}

TEST_F(KeyWindow, CancelRestoresTheEarlierKeyAndNoClearsIt) {
    setKey(QStringLiteral("an accepted key of length"));
    withKeyWindow([](frmKey &k) {
        EXPECT_TRUE(k.cmdYes->isVisible()) << "an accepted key shows its answers at once";
        EXPECT_EQ(k.txbKey->maxLength(), 64);
        k.txbKey->setText(QStringLiteral("edited"));
        k.cmdCancel->click();
    });
    // Cancel keeps the key that was set before the window opened, and adds nothing to the report.
    EXPECT_EQ(w->keyWindow->keyText(), QStringLiteral("an accepted key of length"));
    EXPECT_EQ(w->reportText(), QString());
    EXPECT_EQ(caption(QStringLiteral("cmdKey")), QStringLiteral("Specify key"));

    // No clears the key and reports that it was cleared.
    withKeyWindow([](frmKey &k) { k.cmdNo->click(); });
    EXPECT_EQ(w->keyWindow->keyText(), QString());
    EXPECT_EQ(w->reportText(), QStringLiteral("Key cleared.\r\n"));
}

// Only spaces are trimmed. A no-break space is part of the key: once the
// main window trimmed it away after the checksum had been shown, and the
// engine got another key than the one accepted.
TEST_F(KeyWindow, ANoBreakSpaceAtTheEndStaysInTheKeyItsChecksumWasShownFor) {
    const QString typed = QStringLiteral("  ключ шифрования данных\u00a0 ");
    QString shown;
    withKeyWindow([&](frmKey &k) {
        k.txbKey->setText(typed);
        ASSERT_TRUE(k.cmdYes->isVisible());
        shown = k.lblChecksumIs->text();
        k.cmdYes->click();
    });
    EXPECT_EQ(w->keyWindow->keyText(), QStringLiteral("ключ шифрования данных\u00a0"));
    // A focus refresh must not trim the key either.
    w->GotFocus();
    EXPECT_EQ(w->keyWindow->keyText(), QStringLiteral("ключ шифрования данных\u00a0"));
    EXPECT_EQ(shown, QStringLiteral("Checksum is %1.")
                         .arg(KeyChecksum(ReducedKey(w->keyWindow->keyText()))));
    // The no-break space counts as a significant character, so the checksum differs from that of
    // the same key without it.
    EXPECT_NE(KeyChecksum(ReducedKey(w->keyWindow->keyText())),
              KeyChecksum(ReducedKey(QStringLiteral("ключ шифрования данных"))));
}

TEST_F(KeyWindow, EnterAcceptsOnlyAnAdmissibleKey) {
    withKeyWindow([](frmKey &k) {
        // "too short" has eight significant characters, so Return accepts nothing and the window
        // stays open.
        QTest::keyClicks(k.txbKey, QStringLiteral("too short"));
        QTest::keyClick(k.txbKey, Qt::Key_Return);
        EXPECT_TRUE(k.isVisible()) << "nothing to accept yet";
        QTest::keyClicks(k.txbKey, QStringLiteral(" but now long enough"));
        QTest::keyClick(k.txbKey, Qt::Key_Return);
        EXPECT_FALSE(k.isVisible());
    });
    EXPECT_EQ(w->keyWindow->keyText(), QStringLiteral("too short but now long enough"));
    EXPECT_EQ(w->reportText(), QStringLiteral("Key specified.\r\n"));
}

TEST_F(KeyWindow, ReopenedWithTheCaretAfterTheKeyNothingSelected) {
    setKey(QStringLiteral("an accepted key of length"));
    withKeyWindow([](frmKey &k) {
        // A WaitFor whose condition is never true just runs the event loop for 50 ms.
        WaitFor([] { return false; }, 50);  // after the window's activation
        EXPECT_FALSE(k.txbKey->hasSelectedText());
        EXPECT_EQ(k.txbKey->cursorPosition(), k.txbKey->text().size());
        QTest::keyClicks(k.txbKey, QStringLiteral("!"));
        EXPECT_EQ(k.txbKey->text(), QStringLiteral("an accepted key of length!"));
    });
}

// Where window frames are real (the xvfb test: a 1280 x 800 screen at scale
// 2 under openbox): every window on the screen, the key window along the
// main window's bottom edge, frames counted.
TEST_F(KeyWindow, UnderAWindowManagerEveryWindowIsOnTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs a display with a window manager (see the xvfb test)";
    }
    const QRect screen = w->screen()->availableGeometry();
    // The wait lasts until the window manager has added a frame, which makes the frame geometry
    // differ from the client geometry.
    ASSERT_TRUE(WaitFor([&] { return w->frameGeometry() != w->geometry(); }, 5000)) << "not framed";
    WaitFor([] { return false; }, 500);  // the fit once the frame is known
    EXPECT_TRUE(screen.contains(w->frameGeometry()))
        << "main " << w->frameGeometry().width() << "x" << w->frameGeometry().height();
    const QRect main = w->frameGeometry();
    QRect key;
    withKeyWindow([&](frmKey &k) {
        WaitFor([&] { return k.frameGeometry() != k.geometry(); }, 5000);
        WaitFor([] { return false; }, 300);
        key = k.frameGeometry();
        EXPECT_TRUE(k.cmdCancel->isVisibleTo(&k));
        EXPECT_TRUE(k.rect().contains(k.cmdCancel->geometry()));
    });
    EXPECT_TRUE(screen.contains(key)) << "key " << key.x() << "," << key.y();
    EXPECT_EQ(key.left(), main.left());
    EXPECT_NEAR(key.bottom(), main.bottom() - 3, 2);  // 3 pixels above its lower edge
    // cmdHelp opens the frmView viewer, and the click does not return until it closes, so the
    // checks are queued to run while it is open. They then close the viewer.
    QTimer::singleShot(0, w.get(), [&] {
        auto *viewer = w->findChild<QDialog *>(QStringLiteral("frmView"));
        ASSERT_TRUE(WaitFor(
            [&] {
                viewer = w->findChild<QDialog *>(QStringLiteral("frmView"));
                return viewer != nullptr && viewer->isVisible() &&
                       viewer->frameGeometry() != viewer->geometry();
            },
            5000));
        WaitFor([] { return false; }, 300);
        EXPECT_TRUE(screen.contains(viewer->frameGeometry()));
        viewer->close();
    });
    click(QStringLiteral("cmdHelp"));
}

TEST_F(KeyWindow, LiesAlongTheBottomOfTheMainWindow) {
    withKeyWindow([this](frmKey &k) {
        // The key window starts at the main window's left edge, has its width, and lies within its
        // top and bottom edges.
        EXPECT_EQ(k.frameGeometry().left(), w->frameGeometry().left());
        EXPECT_EQ(k.width(), w->width());
        EXPECT_LE(k.frameGeometry().bottom(), w->frameGeometry().bottom());
        EXPECT_GE(k.frameGeometry().top(), w->frameGeometry().top());
    });
}

}  // namespace
}  // namespace velta::test

namespace velta::test {
namespace {

// Sparse files: the sizes matter, not the content.
void MakeFileOfSize(const QString &path, qint64 size) {
    // resize on a new file sets the size without writing content. The ASSERTs end only this
    // helper, not the calling test.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

// A FIFO chosen in a file dialog is never opened (that would wait for a
// writer with the window frozen): refused at once, when chosen or when the
// operation is asked for.
TEST_F(MainWindowTest, AFifoChosenAsAFileIsRefusedAtOnce) {
    const QString fifo = file(QStringLiteral("pipe.bmp"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    click(QStringLiteral("optBMP"));
    ui.answerFileDialog(fifo);
    click(QStringLiteral("cmdImageFile(0)"));
    // In hide mode with BMP, the FIFO is refused when chosen as the original, and the box stays
    // empty.
    ASSERT_EQ(ui.titles(), QStringList{QStringLiteral("File unsuitable")});
    EXPECT_EQ(text("txbImageFile(0)"), QString());

    ui.clearRecord();
    click(QStringLiteral("optPNG"));
    click(QStringLiteral("optExtract"));
    const QString png_fifo = file(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(png_fifo).constData(), 0600), 0);
    ui.answerFileDialog(png_fifo);
    // In extract mode with PNG, the chosen FIFO is refused with the title "Invalid input".
    click(QStringLiteral("cmdImageFile(1)"));
    ASSERT_EQ(ui.titles(), QStringList{QStringLiteral("Invalid input")});

    ui.clearRecord();
    // The FIFO is typed into the box, bypassing the dialog, so the refusal comes from the checks
    // that run before the operation.
    w->txbImageFile[1]->setText(png_fifo);
    w->txbMessageFile->setText(file(QStringLiteral("back.bin")));
    setKey(QStringLiteral("sixteen significant chars"));
    click(QStringLiteral("cmdPerformTheOperation"));
    ASSERT_EQ(ui.titles(), QStringList{QStringLiteral("Invalid input")});
    EXPECT_EQ(ui.messages()[0].text,
              QStringLiteral("The stego (input) file is a FIFO (named pipe), not a regular file."));
}

TEST_F(MainWindowTest, ChosenDataFileSizeLimit) {
    // The file dialog accepts a data file of exactly 262144000 bytes and refuses one of 262144001.
    MakeFileOfSize(file(QStringLiteral("limit.bin")), 262144000);
    MakeFileOfSize(file(QStringLiteral("over.bin")), 262144001);
    ui.answerFileDialog(file(QStringLiteral("over.bin")));
    click(QStringLiteral("cmdMessageFile"));
    ASSERT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(ui.messages()[0].title, QStringLiteral("File with data to be hidden"));
    EXPECT_TRUE(ui.messages()[0].text.endsWith(QStringLiteral("\r\nThis file is too large.")));
    EXPECT_EQ(text("txbMessageFile"), QString());
    ui.answerFileDialog(file(QStringLiteral("limit.bin")));
    click(QStringLiteral("cmdMessageFile"));
    // Accepting limit.bin adds no message, so the count stays at 1.
    EXPECT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(text("txbMessageFile"), file(QStringLiteral("limit.bin")));
}

// A typed path is held to a different limit from the dialog: 2^30 bytes passes validation, and one
// byte more does not.
TEST_F(MainWindowTest, DataFileOfOneGibibytePassesTheSizeCheckOneByteMoreDoesNot) {
    QFile::copy(Corpus("kodim03-colour.png"), file(QStringLiteral("photo.png")));
    MakeFileOfSize(file(QStringLiteral("big.bin")), qint64{1} << 30);
    w->txbMessageFile->setText(file(QStringLiteral("big.bin")));
    w->txbImageFile[0]->setText(file(QStringLiteral("photo.png")));
    w->txbImageFile[1]->setText(file(QStringLiteral("out.png")));
    setKey(QStringLiteral("sixteen significant chars"));
    // Passes validation; the capacity estimate then refuses it.
    click(QStringLiteral("cmdPerformTheOperation"));
    EXPECT_EQ(ui.titles(), QStringList{QStringLiteral("Image file too small")});
    ui.clearRecord();
    // Resizing the same file grows it by one byte, so the second click fails validation before the
    // capacity estimate is reached.
    MakeFileOfSize(file(QStringLiteral("big.bin")), (qint64{1} << 30) + 1);
    click(QStringLiteral("cmdPerformTheOperation"));
    EXPECT_EQ(ui.titles(), QStringList{QStringLiteral("Invalid input")});
    EXPECT_EQ(ui.messages()[0].text, ProgramText(text::kDataFileTooLarge));
}

}  // namespace
}  // namespace velta::test

namespace velta::test {
namespace {

// A 64 x 64 24-bit BMP of one colour: readable, big enough, too uniform.
QByteArray UniformBmp() {
    // Each 64-pixel row takes 192 bytes, which is a multiple of 4, so rows need no padding. The
    // pixels take 12288 bytes after the 54-byte headers, and every pixel byte is 0x80, so the
    // whole image is one colour.
    const int w = 64, h = 64, stride = w * 3, pixels = stride * h;
    QByteArray b(54 + pixels, '\x80');
    // put32 and put16 write their values little-endian, as BMP headers store them.
    auto put32 = [&b](int at, int32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    auto put16 = [&b](int at, int v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    // The file size, reserved field and pixel data offset (54) form the 14-byte file header.
    put32(2, 54 + pixels);
    put32(6, 0);
    put32(10, 54);
    // The 40-byte info header follows: width and height, 1 plane, 24 bits per pixel, no
    // compression, the image size, the two resolution fields and two colour counts of zero.
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    put16(26, 1);
    put16(28, 24);
    put32(30, 0);
    put32(34, pixels);
    put32(38, 2835);
    put32(42, 2835);
    put32(46, 0);
    put32(50, 0);
    return b;
}

TEST_F(MainWindowTest, UniformBmpOriginalIsRefusedWhenChosen) {
    WriteAll(file(QStringLiteral("flat.bmp")), UniformBmp());
    click(QStringLiteral("optBMP"));
    ui.answerFileDialog(file(QStringLiteral("flat.bmp")));
    click(QStringLiteral("cmdImageFile(0)"));
    ASSERT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(ui.messages()[0].title, QStringLiteral("File unsuitable"));
    EXPECT_EQ(ui.messages()[0].text,
              file(QStringLiteral("flat.bmp")) +
                  QStringLiteral(" is not suitable because it is too uniform."));
}

TEST_F(MainWindowTest, UniformPngOriginalStopsTheHideWithImageUnsuitable) {
    WriteAll(file(QStringLiteral("flat.bmp")), UniformBmp());
    QString message;
    // The uniform image is converted to PNG, so that it is refused when the operation runs rather
    // than when it is chosen.
    ASSERT_TRUE(ConvertImageFile(file(QStringLiteral("flat.bmp")), file(QStringLiteral("flat.png")),
                                 message))
        << message.toStdString();
    WriteAll(file(QStringLiteral("data.txt")), "a little data");
    chooseHideFiles(file(QStringLiteral("data.txt")), file(QStringLiteral("flat.png")),
                    file(QStringLiteral("out.png")));
    setKey(QStringLiteral("sixteen significant chars"));
    click(QStringLiteral("cmdPerformTheOperation"));
    // The hide stops with "Image unsuitable", leaving the report empty and writing no output file.
    EXPECT_EQ(ui.titles(), QStringList{QStringLiteral("Image unsuitable")});
    EXPECT_EQ(w->reportText(), QString());
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("out.png"))));
}

TEST_F(MainWindowTest, DoubleClickTogglesTheWindowColour) {
    EXPECT_EQ(w->lngBackColor, kDefaultWindowColour);
    w->Form_DblClick();
    EXPECT_EQ(w->lngBackColor, kGreyWindowColour);
    // Grey is applied to child widgets' palettes too, and a second double-click brings back the
    // default colour.
    EXPECT_EQ(w->chkWarnOnOverwrite->palette().color(QPalette::Window), QColor(224, 224, 224));
    w->Form_DblClick();
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(185, 238, 168));
}

// A click on a link label, as the mouse delivers it.
void ClickLabel(QLabel *label) {
    // A press and a release at the label's centre are sent directly with sendEvent, so both are
    // delivered before the function returns.
    const QPointF at(label->width() / 2.0, label->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, label->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, label->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &press);
    QCoreApplication::sendEvent(label, &release);
}

TEST_F(MainWindowTest, LinkLabelsOpenTheirPagesAndSayWhenNoBrowserTakesThem) {
    ClickLabel(child<QLabel>(QStringLiteral("lblOnlineDocumentation")));
    // launched() records each address passed to the port, and a launch that is accepted shows no
    // message.
    ASSERT_EQ(launched().size(), 1);
    EXPECT_TRUE(launched()[0].startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(ui.messages().isEmpty());

    // With launchAccepted false the port reports the launch as failed, so the window shows an
    // exclamation message quoting an error code.
    ui.launchAccepted = false;
    ClickLabel(child<QLabel>(QStringLiteral("lblBrannockWorks")));
    ASSERT_EQ(launched().size(), 2);
    ASSERT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(ui.messages()[0].title, QStringLiteral("Cannot launch web browser"));
    EXPECT_EQ(ui.messages()[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(ui.messages()[0].text.startsWith(
        QStringLiteral("Error launching web browser, error code = 31.\r\n\r\nFile extension '")))
        << ui.messages()[0].text.toStdString();
}

}  // namespace
}  // namespace velta::test
