// What a person meets besides the workflow: the keyboard, the layout on a
// small or scaled screen and on a larger window, the colours under a dark
// theme, files dropped on the window, and the capacity shown for an image.
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "capacity_glance.h"
#include "driver/image_files.h"
#include "driver/prechecks.h"
#include "gui_fixture.h"
#include "twips.h"
#include "util/format.h"

namespace velta::test {
namespace {

// The names Tab (or Shift+Tab) visits from `first`, until it comes round again.
QStringList TabRound(frmMain &w, QWidget *first, bool back = false) {
    // Focuses `first`, then records the focused widget's name before each Tab (or Shift+Tab)
    // press. The walk stops when focus returns to `first`, when nothing has focus, or after 60
    // presses. With the 21 controls below, 21 names are recorded, and the 21st press brings focus
    // back to optPNG.
    first->setFocus(Qt::TabFocusReason);
    QStringList seen;
    for (int i = 0; i < 60; ++i) {
        QWidget *now = w.focusWidget();
        if (now == nullptr || (i > 0 && now == first)) {
            break;
        }
        seen << now->objectName();
        QTest::keyClick(now, back ? Qt::Key_Backtab : Qt::Key_Tab,
                        back ? Qt::ShiftModifier : Qt::NoModifier);
    }
    return seen;
}

TEST_F(MainWindowTest, TabVisitsEveryControlTheOptionsIncluded) {
    const QStringList expected = {"optPNG",
                                  "optBMP",
                                  "optHide",
                                  "optExtract",
                                  "chkWarnOnOverwrite",
                                  "chkDisplayInBrowser",
                                  "optHorizontal",
                                  "optVertical",
                                  "cmdMessageFile",
                                  "txbMessageFile",
                                  "cmdImageFile(0)",
                                  "txbImageFile(0)",
                                  "cmdImageFile(1)",
                                  "txbImageFile(1)",
                                  "cmdKey",
                                  "cmdPerformTheOperation",
                                  "cmdSaveState(0)",
                                  "cmdSaveState(1)",
                                  "txbReport",
                                  "cmdHelp",
                                  "cmdQuit"};
    EXPECT_EQ(TabRound(*w, w->optPNG), expected);
    QStringList backwards(expected.rbegin(), expected.rend());
    // Reversing gives cmdQuit … optPNG. Moving optPNG to the front gives optPNG, cmdQuit, cmdHelp,
    // …, the order Shift+Tab visits starting from optPNG.
    backwards.move(backwards.size() - 1, 0);  // from optPNG back to cmdQuit
    EXPECT_EQ(TabRound(*w, w->optPNG, true), backwards);
    // With a report the report's buttons join; in extraction the offer to open.
    w->setReportText(QString(50, QLatin1Char('r')));
    w->GotFocus();
    const QStringList with_report = TabRound(*w, w->optPNG);
    EXPECT_TRUE(with_report.contains(QStringLiteral("cmdClearReport")));
    EXPECT_TRUE(with_report.contains(QStringLiteral("cmdCopyToClipboard")));
}

TEST_F(MainWindowTest, EnterPressesTheFocusedButton) {
    // Return and Enter are separate keys. The report is refilled and the button re-enabled and
    // refocused on each pass, so each key is tested on its own.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        w->setReportText(QStringLiteral("something to clear"));
        w->cmdClearReport->setEnabled(true);
        w->cmdClearReport->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w->cmdClearReport, key);
        EXPECT_EQ(w->reportText(), QString()) << key;
    }
}

TEST_F(MainWindowTest, MnemonicsAreUniqueAmongTheVisibleControls) {
    QMap<QChar, QString> taken;
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>()) {
        // The first '&' marks the mnemonic. Hidden buttons and those without one are skipped.
        const qsizetype at = b->text().indexOf(QLatin1Char('&'));
        if (!b->isVisibleTo(w.get()) || at < 0) {
            continue;
        }
        // Lowercased so that "a" and "A" count as the same letter.
        const QChar letter = b->text().at(at + 1).toLower();
        EXPECT_FALSE(taken.contains(letter))
            << b->objectName().toStdString() << " and " << taken.value(letter).toStdString();
        taken.insert(letter, b->objectName());
    }
    // At least 12 distinct letters must be in use.
    EXPECT_GE(taken.size(), 12);
}

// Every visible control of the window, with its place in the window.
QList<QPair<QWidget *, QRect>> VisibleControls(frmMain &w) {
    QList<QPair<QWidget *, QRect>> out;
    for (QWidget *c : w.findChildren<QWidget *>()) {
        // Widgets in other top-level windows, unnamed ones and Qt's internal "qt_" children are
        // left out. mapTo gives each control's place in window coordinates even when it sits
        // inside another widget.
        if (c->window() == &w && c->isVisibleTo(&w) && !c->objectName().isEmpty() &&
            !c->objectName().startsWith(QLatin1String("qt_"))) {
            out.append({c, QRect(c->mapTo(&w, QPoint(0, 0)), c->size())});
        }
    }
    return out;
}

void ExpectCaptionsFit(frmMain &w) {
    for (QAbstractButton *b : w.findChildren<QAbstractButton *>()) {
        if (!b->isVisibleTo(&w)) continue;
        // Measured without the mnemonic marker, as Caption returns it.
        const int text = QFontMetrics(b->font()).horizontalAdvance(Caption(b));
        // Check boxes and options draw their indicator before the text.
        const int room = qobject_cast<QPushButton *>(b) ? b->width() : b->width() - 16;
        EXPECT_LE(text, room) << b->objectName().toStdString() << " at scale " << w.designScale();
    }
}

TEST_F(MainWindowTest, AtScaleOneTheDesignGeometryStays) {
    // A 1280 x 1024 screen holds the design, so the scale stays 1 and every geometry comes
    // straight from twip values through Px.
    w->FitToScreen(QRect(0, 0, 1280, 1024));
    EXPECT_EQ(w->designScale(), 1.0);
    EXPECT_EQ(w->size(), QSize(Px(11910, w.get()), Px(7150 - 510, w.get())));
    EXPECT_EQ(w->txbReport->geometry(),
              QRect(Px(3150, w.get()), Px(3240, w.get()), Px(8625, w.get()), Px(2370, w.get())));
    EXPECT_EQ(w->cmdQuit->geometry().topLeft(), QPoint(Px(10620, w.get()), Px(5760, w.get())));
    ExpectCaptionsFit(*w);
}

// A 1280 x 800 screen at a scale factor of 2 offers 640 x 400.
TEST_F(MainWindowTest, FitsAScreenSmallerThanTheDesign) {
    const QRect screen(0, 0, 640, 400);
    w->FitToScreen(screen);
    EXPECT_LT(w->designScale(), 1.0);
    // The window, enlarged by 4 by 30 pixels, must still lie inside the 640 x 400 screen.
    EXPECT_TRUE(screen.contains(QRect(w->pos(), w->size() + QSize(4, 30)))) << w->size().width();
    for (const auto &[control, place] : VisibleControls(*w)) {
        EXPECT_TRUE(w->rect().contains(place)) << control->objectName().toStdString();
    }
    ExpectCaptionsFit(*w);
    // The fitted size is also the minimum, so the window cannot be made smaller than what fits the
    // screen.
    EXPECT_EQ(w->minimumSize(), w->size());
}

TEST_F(MainWindowTest, ALargerWindowStretchesTheBoxesAndTheReport) {
    const QRect report = w->txbReport->geometry();
    const QRect box = w->txbMessageFile->geometry();
    const QPoint quit = w->cmdQuit->pos();
    // Growing the window by 200 by 100, the report grows both ways, the message box grows only in
    // width, and Quit moves with the bottom-right corner.
    w->resize(w->width() + 200, w->height() + 100);
    EXPECT_EQ(w->txbReport->geometry(), report.adjusted(0, 0, 200, 100));
    EXPECT_EQ(w->txbMessageFile->geometry(), box.adjusted(0, 0, 200, 0));
    EXPECT_EQ(w->cmdQuit->pos(), quit + QPoint(200, 100));
    for (const auto &[control, place] : VisibleControls(*w)) {
        EXPECT_TRUE(w->rect().contains(place)) << control->objectName().toStdString();
    }
}

double Luminance(const QColor &c) {
    // A weighted sum of the channels in 0..1, where white gives 1 and black 0. Grey (40,40,40)
    // gives about 0.157, so white text on it differs by about 0.84, well above the 0.35 required.
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

TEST_F(MainWindowTest, ReadableUnderADarkTheme) {
    // The scope guard restores the saved application palette on every way out of the test, so
    // later tests do not inherit the dark one.
    const QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(25, 25, 25));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(50, 50, 50));
    dark.setColor(QPalette::ButtonText, Qt::white);
    QApplication::setPalette(dark);
    auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    // Form_DblClick is called before each of the two passes, so the checks run after each call.
    for (int colour = 0; colour < 2; ++colour) {  // both window colours
        w->Form_DblClick();
        for (QWidget *c : w->findChildren<QWidget *>()) {
            // Only labels, check boxes and options, the controls drawn on the window's own
            // background, are checked.
            const bool on_window = qobject_cast<QLabel *>(c) || qobject_cast<QCheckBox *>(c) ||
                                   qobject_cast<QRadioButton *>(c);
            if (!on_window || c->window() != w.get()) continue;
            const QPalette p = c->palette();
            const double back = Luminance(p.color(QPalette::Window));
            // Text and background must differ in luminance by more than 0.35.
            EXPECT_GT(qAbs(Luminance(p.color(QPalette::Active, QPalette::WindowText)) - back), 0.35)
                << c->objectName().toStdString();
            // Disabled text differs from enabled text, and still reads.
            EXPECT_NE(p.color(QPalette::Disabled, QPalette::WindowText),
                      p.color(QPalette::Active, QPalette::WindowText));
            // Of the checked types, only check boxes and options are buttons.
            if (qobject_cast<QAbstractButton *>(c)) {
                // The box of a check box or option: light, its mark dark.
                EXPECT_GT(Luminance(p.color(QPalette::Active, QPalette::Base)), 0.8);
                EXPECT_LT(Luminance(p.color(QPalette::Active, QPalette::Text)), 0.2);
            }
        }
    }
    // The link labels keep their own colours.
    EXPECT_EQ(w->lblBrannockWorks->palette().color(QPalette::WindowText), QColor(0, 0, 255));
}

// Drops `path` on `target` as a drag from a file manager does.
void Drop(QWidget *target, const QString &path) {
    // Sends the drag enter and then the drop, as a real drag does. Both are sent synchronously, so
    // the mime data on the stack outlives them, and processEvents then runs whatever the drop
    // queued.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    QCoreApplication::processEvents();
}

TEST_F(MainWindowTest, AnImageDroppedOnTheWindowGoesToTheModesImageBox) {
    QFile::copy(Corpus("kodim03-colour.png"), file(QStringLiteral("photo.png")));
    // In hiding mode, an image dropped on the window goes to the first image box.
    Drop(w.get(), file(QStringLiteral("photo.png")));
    EXPECT_TRUE(
        WaitFor([&] { return text("txbImageFile(0)") == file(QStringLiteral("photo.png")); }));
    click(QStringLiteral("optExtract"));
    WriteAll(file(QStringLiteral("fake.png")), "not a PNG at all");
    // After switching to extraction, a file that only claims to be a PNG is dropped on a label,
    // which lies on the window. It must be refused with the same title the dialog route uses.
    Drop(w->lblCopyrightNotice, file(QStringLiteral("fake.png")));
    // The same check as the dialog's: refused.
    EXPECT_TRUE(WaitFor([&] { return !ui.messages().isEmpty(); }));
    EXPECT_EQ(ui.titles(), QStringList{QStringLiteral("Invalid input")});
    EXPECT_EQ(text("txbImageFile(1)"), QString());
    // The real image dropped in extraction goes to the second image box.
    Drop(w.get(), file(QStringLiteral("photo.png")));
    EXPECT_TRUE(
        WaitFor([&] { return text("txbImageFile(1)") == file(QStringLiteral("photo.png")); }));
}

TEST_F(MainWindowTest, AFileDroppedOnABoxFillsItThroughItsChecks) {
    click(QStringLiteral("optExtract"));
    WriteAll(file(QStringLiteral("old.txt")), "earlier");
    // In extraction the message box names the file to be written, so an existing file asks for
    // confirmation. The answer No is queued before the drop and leaves the box empty.
    ui.answerQuestion(MessageAnswer::No, QStringLiteral("Confirm overwrite of file"));
    Drop(w->txbMessageFile, file(QStringLiteral("old.txt")));
    EXPECT_TRUE(WaitFor([&] { return ui.pendingAnswers() == 0; }));
    EXPECT_EQ(text("txbMessageFile"), QString());
    // A BMP dropped on the PNG stego box switches the format first.
    click(QStringLiteral("optHide"));
    QString message;
    ASSERT_TRUE(
        ConvertImageFile(Corpus("kodim05-grey.png"), file(QStringLiteral("grey.bmp")), message));
    // A BMP dropped while PNG is selected turns optBMP on and renames the first image button.
    Drop(w->txbImageFile[0], file(QStringLiteral("grey.bmp")));
    EXPECT_TRUE(
        WaitFor([&] { return text("txbImageFile(0)") == file(QStringLiteral("grey.bmp")); }));
    EXPECT_TRUE(w->optBMP->isChecked());
    EXPECT_EQ(caption(QStringLiteral("cmdImageFile(0)")),
              QStringLiteral("Original (input) BMP file"));
    // A folder is not a file.
    Drop(w->txbImageFile[1], tmp.filePath(QStringLiteral("files")));
    QCoreApplication::processEvents();
    EXPECT_EQ(text("txbImageFile(1)"), QString());
}

// colour_bytes is width x height x channels of the corpus image: 768 x 512 x 3 = 1,179,648 for
// colour, and 768 x 512 = 393,216 for grey.
struct CapacityCase {
    const char *label;
    const char *corpus;
    bool as_bmp;
    int64_t colour_bytes;
};

class CapacityAtAGlance : public MainWindowTest,
                          public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(CapacityAtAGlance, ShownForTheOriginalFromItsHeader) {
    const CapacityCase c = GetParam();
    QString path = file(QStringLiteral("image.png"));
    QFile::copy(Corpus(c.corpus), path);
    // BMP cases convert the image and select the BMP format first, so the chosen file matches the
    // format.
    if (c.as_bmp) {
        QString message;
        const QString bmp = file(QStringLiteral("image.bmp"));
        ASSERT_TRUE(ConvertImageFile(path, bmp, message));
        path = bmp;
        click(QStringLiteral("optBMP"));
    }
    const ImageFormat format = c.as_bmp ? ImageFormat::Bmp : ImageFormat::Png;
    // The glance must agree with the separate functions: its colour bytes, the two
    // LargestDataAccepted limits for this file size (last argument false and true), and the range
    // from the other CapacityOfImage overload.
    const ImageCapacity capacity = CapacityOfImage(path, format);
    ASSERT_TRUE(capacity.known);
    EXPECT_EQ(capacity.colour_bytes, c.colour_bytes);
    const int64_t f = QFileInfo(path).size();
    EXPECT_EQ(capacity.without_question, LargestDataAccepted(c.colour_bytes, f, format, false));
    EXPECT_EQ(capacity.at_most, LargestDataAccepted(c.colour_bytes, f, format, true));
    CapacityRange range;
    QString message;
    ASSERT_TRUE(CapacityOfImage(path, range, message)) << message.toStdString();
    EXPECT_GT(range.surely, 0);
    EXPECT_EQ(capacity.range.surely, range.surely);
    EXPECT_EQ(capacity.range.at_most, range.at_most);

    // Choosing the image through the dialog shows the label with the range and the asking limit,
    // each number grouped. Switching to extraction hides it.
    ui.answerFileDialog(path);
    click(QStringLiteral("cmdImageFile(0)"));
    EXPECT_TRUE(w->lblCapacity->isVisible());
    EXPECT_EQ(w->lblCapacity->text(),
              QStringLiteral("Capacity: %1 to %2 bytes\n(asks above %3 bytes)")
                  .arg(GroupedNumber(range.surely), GroupedNumber(range.at_most),
                       GroupedNumber(capacity.without_question)));
    click(QStringLiteral("optExtract"));
    EXPECT_FALSE(w->lblCapacity->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Images, CapacityAtAGlance,
    ::testing::Values(CapacityCase{"ColourPng", "kodim03-colour.png", false, 768 * 512 * 3},
                      CapacityCase{"GreyPng", "kodim05-grey.png", false, 768 * 512},
                      CapacityCase{"ColourBmp", "kodim07-colour.png", true, 768 * 512 * 3},
                      CapacityCase{"GreyBmp", "kodim01-grey.png", true, 768 * 512}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

TEST(CapacityOfImage, UnknownForWhatIsNotAnImage) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.png"));
    // A file that begins with the PNG signature but holds nothing valid after it, and a file that
    // does not exist, must both give unknown capacity. Unknown capacity gives empty text.
    WriteAll(path, "\x89PNG\r\n\x1a\n but then nothing");
    EXPECT_FALSE(CapacityOfImage(path, ImageFormat::Png).known);
    EXPECT_FALSE(
        CapacityOfImage(dir.filePath(QStringLiteral("missing.png")), ImageFormat::Png).known);
    EXPECT_EQ(CapacityText(CapacityOfImage(path, ImageFormat::Png)), QString());
}

}  // namespace
}  // namespace velta::test
