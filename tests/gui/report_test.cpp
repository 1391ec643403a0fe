// The report pane: the append rule, trimming, the Clear and Copy buttons,
// and the help button.
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include "frmView.h"
#include "driver/success_report.h"
#include "gui_fixture.h"

namespace velta::test {
namespace {

// A line is skipped when the report already ends with it, but the same line after a different one
// is appended again. The cursor is left at the end of the text.
TEST_F(MainWindowTest, OutputIfNotAlreadyAppendsALineOnce) {
    const QString line = QStringLiteral("Key specified.\r\n");
    w->OutputIfNotAlready(line);
    w->OutputIfNotAlready(line);
    EXPECT_EQ(w->reportText(), line);
    w->OutputIfNotAlready(QStringLiteral("Other.\r\n"));
    w->OutputIfNotAlready(line);
    EXPECT_EQ(w->reportText(), line + QStringLiteral("Other.\r\n") + line);
    EXPECT_EQ(w->txbReport->textCursor().position(), w->txbReport->toPlainText().size());
}

TEST_F(MainWindowTest, ANewReportShowsItsFirstLineAnAddedLineTheLast) {
    QString lines;
    for (int i = 1; i <= 30; ++i) {
        lines += QStringLiteral("Line %1 of a report longer than the pane\r\n").arg(i);
    }
    // The second call replaces the first text rather than extending it.
    w->setReportText(QStringLiteral("Hiding the data file...\r\n"));
    w->setReportText(lines);  // the success report replaces the start line
    // Processing events lets the pane lay out, so the scroll range and position are current.
    QCoreApplication::processEvents();
    QScrollBar *bar = w->txbReport->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the pane must overflow for this test";
    EXPECT_EQ(bar->value(), 0);
    w->OutputIfNotAlready(QStringLiteral("One more.\r\n"));
    QCoreApplication::processEvents();
    // An appended line moves the view to the bottom, unlike a new report.
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The case name, the text given to setReportText, and the text the pane must then hold.
struct Trim {
    const char *name;
    const char *written;
    const char *shown;
};

class ReportTrimming : public MainWindowTest, public ::testing::WithParamInterface<Trim> {};

// Blank-leading input loses blanks at both ends. Input starting with a letter is kept whole,
// trailing line break included.
TEST_P(ReportTrimming, OnlyAReportStartingWithABlankIsTrimmed) {
    w->setReportText(QString::fromLatin1(GetParam().written));
    EXPECT_EQ(w->reportText(), QString::fromLatin1(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportTrimming,
    ::testing::Values(Trim{"leading_break", "\r\nText\r\n", "Text"},
                      Trim{"tabs_and_spaces", " \t Text \t\r\n\r\n", "Text"},
                      Trim{"letter_first_keeps_final_break", "Text\r\n", "Text\r\n"},
                      Trim{"only_blanks", " \r\n ", ""}),
    [](const ::testing::TestParamInfo<Trim> &p) { return std::string(p.param.name); });

// At 40 characters or fewer, Copy waits for the timer; at more than 40 it is enabled at once.
TEST_F(MainWindowTest, CopyIsEnabledAtOnceAbove40CharactersTheTimerForAny) {
    QAbstractButton *copy = child<QAbstractButton>("cmdCopyToClipboard");
    QAbstractButton *clear = child<QAbstractButton>("cmdClearReport");
    // 38 letters and a line break: 40 characters as the pane counts them.
    w->setReportText(QString(38, QLatin1Char('x')) + QStringLiteral("\r\n"));
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_FALSE(copy->isEnabled());
    // Waits, within the 2000 given to WaitFor, for the timer to enable Copy.
    EXPECT_TRUE(WaitFor([copy] { return copy->isEnabled(); }, 2000));  // the next tick
    // Clearing empties the report, so Clear disables itself.
    w->cmdClearReport_Click();
    EXPECT_FALSE(clear->isEnabled());
    w->setReportText(QString(39, QLatin1Char('x')) + QStringLiteral("\r\n"));
    // 39 letters plus the break make 41, so Copy is enabled without waiting.
    EXPECT_TRUE(copy->isEnabled());
}

TEST_F(MainWindowTest, CopyPutsTheWholeReportOnTheClipboardAndConfirms) {
    const QString report = QStringLiteral("Operation: Hide data\r\nData file: /d/a.txt\r\n");
    w->setReportText(report);
    // Putting other text on the clipboard first makes sure the check below sees the copy, not
    // leftover contents.
    QApplication::clipboard()->setText(QStringLiteral("something else"));
    click(QStringLiteral("cmdCopyToClipboard"));
    // With this system's line ends.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString(report).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Exactly one box confirms the copy, and the report itself is unchanged.
    ASSERT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(ui.messages()[0].title, QStringLiteral("Copy"));
    EXPECT_EQ(ui.messages()[0].icon, MessageIcon::Information);
    EXPECT_EQ(ui.messages()[0].text,
              QStringLiteral(
                  "The contents of the report window have been copied to the clipboard.\r\n"
                  "You can paste them from there into an application such as a text editor."));
    EXPECT_EQ(w->reportText(), report);
}

TEST_F(MainWindowTest, ExtractReportGroupsTheSizes) {
    const QString stego = file(QStringLiteral("s.png"));
    const QString data = file(QStringLiteral("d.txt"));
    WriteAll(stego, QByteArray(1500, 'x'));
    WriteAll(data, QByteArray(1234567, 'y'));
    click(QStringLiteral("optExtract"));
    click(QStringLiteral("optBMP"));
    w->txbImageFile[1]->setText(stego);
    w->txbMessageFile->setText(data);
    // The report is built from the window's entries, joined with CRLF and ended with one more.
    w->setReportText(SuccessReport(RequestFromEntries(w->readEntries()), 0, 1).join(kCrLf) + kCrLf);
    QLocale grouped;
    // Group separators are forced on so the expected text can splice in the locale's separator;
    // 1234567 is expected as 1, sep, 234, sep, 567.
    grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
    const QString sep = grouped.groupSeparator();
    ASSERT_FALSE(sep.isEmpty());
    EXPECT_EQ(w->reportText(), QStringLiteral("Operation: Extract data\r\nStego image file: ") +
                                   stego + QStringLiteral("\r\nStego image file size: 1") + sep +
                                   QStringLiteral("500 bytes\r\nData file: ") + data +
                                   QStringLiteral("\r\nData file size: 1") + sep +
                                   QStringLiteral("234") + sep +
                                   QStringLiteral("567 bytes\r\nThe data file was successfully "
                                                  "extracted from the BMP image file.\r\n"));
}

TEST_F(MainWindowTest, HelpOpensTheGuideOverTheMainWindowWithinTheScreen) {
    // Even from the screen's corner, the guide must fit inside the available area and overlap the
    // main window.
    w->move(0, 0);
    frmView *seen = nullptr;
    QRect place;
    // The guide runs modally, so these checks are queued to run inside its event loop and end it
    // with the Close button.
    QTimer::singleShot(0, w.get(), [&] {
        WaitFor([&] {
            seen = w->findChild<frmView *>(QStringLiteral("frmView"));
            return seen && seen->isVisible();
        });
        if (seen) {
            place = seen->geometry();
            seen->cmdClose->click();
        }
    });
    click(QStringLiteral("cmdHelp"));
    ASSERT_NE(seen, nullptr);
    // No message box may appear while help opens.
    EXPECT_TRUE(ui.messages().isEmpty()) << ui.titles().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(seen->windowTitle(), QStringLiteral("Help for Velta"));
    // More than 1000 characters shows that the guide's text was actually loaded.
    EXPECT_TRUE(seen->txbText1->toPlainText().size() > 1000);
    EXPECT_TRUE(w->screen()->availableGeometry().contains(place));
    EXPECT_TRUE(place.intersects(w->frameGeometry()));
}

}  // namespace
}  // namespace velta::test
