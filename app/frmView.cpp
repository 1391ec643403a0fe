/*
 * Shows a text file in a read-only dialog, cutting very long files short between two notes, and
 * shows the help file placed over the main window. LoadViewerText checks the path, reads a bounded
 * number of bytes, and decodes them as UTF-8 or else Latin-1. It returns either the text or an
 * error title and text built by Failure. ShowModally runs Form_Activate, which loads strFilename
 * and reports a failure through ShowOk, and only then calls exec. ShowHelp reuses the main
 * window's viewer or makes one, places it with HelpViewerPlacement, points it at the help file and
 * shows it; the "placed" property keeps the person's size for later uses.
 */
#include "frmView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStringDecoder>
#include <QTextCursor>

#include "util/ui_port.h"
#include "twips.h"
#include "util/fileutil.h"
#include "util/programtext.h"

namespace velta {

namespace {

const QString kViewerTitle = QStringLiteral("Viewing");
const QString kHelpTitle = QStringLiteral("Help for Velta");
const QString kHelpFileName = QStringLiteral("velta_help.txt");
const QString kViewerFont = QStringLiteral("Tahoma");
const QString kCloseCaption = QStringLiteral("Close");
const QString kEmptyTitle = QStringLiteral("Error");
const QString kEmptyText = QStringLiteral("File is empty!");
const QString kReadErrorTitle = QStringLiteral("Error reading file");

// Design geometry, twips.
constexpr int kClientWidth = 11670;
constexpr int kClientHeight = 6660;
constexpr int kTextLeft = 105;
constexpr int kTextTop = 105;
constexpr int kCloseWidth = 2220;
constexpr int kCloseHeight = 330;
// Form_Resize subtracts these from the client size to size the text box; the height allowance
// leaves the band below the text box where the Close button sits.
constexpr int kTextWidthAllowance = 320;
constexpr int kTextHeightAllowance = 1200;
constexpr int kCloseGap = 100;
// Below this client size the Close button and a few lines no longer fit.
constexpr int kMinClientWidth = kCloseWidth + kTextWidthAllowance + 2 * kTextLeft;
// 2400 twips in all, so at the minimum size the text box keeps 1200 twips of height above the
// button band.
constexpr int kMinClientHeight = kTextHeightAllowance + 1200;

// Error numbers and descriptions of the platform the program came from; the
// viewer's message quotes them.
struct ReadError {
    int32_t number;
    const char *description;
};
constexpr int32_t kErrDeviceIo = 57;
constexpr ReadError kBadFileName{kErrBadFileName, "Bad file name or number"};
constexpr ReadError kFileNotFound{kErrFileNotFound, "File not found"};
constexpr ReadError kDeviceError{kErrDeviceIo, "Device I/O error"};
constexpr ReadError kPastEnd{kErrInputPastEnd, "Input past end of file"};
constexpr ReadError kPermissionDenied{kErrPermissionDenied, "Permission denied"};
constexpr ReadError kPathAccess{kErrPathAccess, "Path/File access error"};

// Input past end comes only from a read of zero bytes, so it is shown as an empty file. Every
// other error quotes its number and description, e.g. kDeviceError gives "Error 57.  Device I/O
// error" under "Error reading file".
ViewerContent Failure(const ReadError &error) {
    ViewerContent c;
    if (error.number == kPastEnd.number) {
        c.error_title = kEmptyTitle;
        c.error_text = kEmptyText;
    } else {
        c.error_title = kReadErrorTitle;
        c.error_text = QStringLiteral("Error %1.  %2")
                           .arg(error.number)
                           .arg(QString::fromLatin1(error.description));
    }
    return c;
}

// CR LF pairs go first so each pair becomes one newline, not two; lone CRs follow, e.g.
// "a\r\nb\rc" becomes "a\nb\nc".
QString NormalisedLineBreaks(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

// Placed before the kept text when a file is cut short; its length counts against kViewerTextLimit
// in LoadViewerText, as does the tail note's.
QString ViewerHeadNote() {
    return QStringLiteral(
        "NOTE: This file is too large to display entirely in this textbox.\n"
        "To view the entire contents of the file load it into a text\n"
        "editor such as gedit, Kate or Mousepad.\n"
        "\n");
}

QString ViewerTailNote() {
    return QStringLiteral("NOTE: Entire contents of file have not been displayed.\n");
}

ViewerContent LoadViewerText(const QString &path) {
    // An empty path or one with an embedded NUL is rejected as a bad name before the file system
    // is asked.
    if (path.isEmpty() || path.contains(QChar(0))) return Failure(kBadFileName);
    const QFileInfo info(path);
    if (!info.exists()) return Failure(kFileNotFound);
    // A directory exists but cannot be read as text, so it gets the path access error rather than
    // not found.
    if (info.isDir()) return Failure(kPathAccess);
    QFile file(path);
    // Only a permissions failure gets its own message; any other open failure is reported as a
    // device error.
    if (!file.open(QIODevice::ReadOnly)) {
        return Failure(file.error() == QFileDevice::PermissionsError ? kPermissionDenied
                                                                     : kDeviceError);
    }
    // No character takes more than four bytes (a CR LF pair takes two for
    // one), so this many bytes decode to at least the limit when the file
    // goes on beyond them.
    constexpr qint64 kMaxBytes = 4 * qint64(kViewerTextLimit) + 4;
    const QByteArray bytes = file.read(kMaxBytes);
    if (file.error() != QFileDevice::NoError) return Failure(kDeviceError);
    // A file with no bytes reports input past end, which Failure turns into "File is empty!".
    if (bytes.isEmpty()) return Failure(kPastEnd);

    // A stateful decoder: a character split by the read limit is not a fault.
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    // Any decoding error makes the whole buffer be reread as Latin-1, one character per byte, so
    // every byte sequence gives some text.
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    text = NormalisedLineBreaks(text);

    ViewerContent c;
    c.ok = true;
    // Text shorter than the limit is shown whole, with no notes.
    if (text.size() < kViewerTextLimit) {
        c.text = text;
        return c;
    }
    const QString head = ViewerHeadNote();
    const QString tail = ViewerTailNote();
    // The room left for file text once both notes are counted.
    qsizetype n = kViewerTextLimit - head.size() - tail.size();
    // Stops the cut between the two halves of a surrogate pair, so no lone high surrogate ends the
    // kept text.
    if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
    c.text = head + text.left(n) + QStringLiteral("\n\n") + tail;
    return c;
}

// Geometry comes from the twip constants, turned into pixels by Px for this widget. The closing
// Form_Resize places the text box and button for the initial size.
frmView::frmView(UiPort &ui, ProgramTextFn program_text, QWidget *parent)
    : QDialog(parent), ui_(ui), program_text_(std::move(program_text)) {
    setObjectName(QStringLiteral("frmView"));
    setWindowTitle(kViewerTitle);
    const QFont font(kViewerFont);

    txbText1 = new QPlainTextEdit(this);
    txbText1->setObjectName(QStringLiteral("txbText1"));
    txbText1->setReadOnly(true);
    txbText1->setFont(font);
    txbText1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txbText1->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    cmdClose = new QPushButton(kCloseCaption, this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setFont(font);
    // As the default button, Close takes Enter.
    cmdClose->setDefault(true);
    connect(cmdClose, &QPushButton::clicked, this, &frmView::cmdClose_Click);

    txbText1->move(Px(kTextLeft, this), Px(kTextTop, this));
    cmdClose->resize(Px(kCloseWidth, this), Px(kCloseHeight, this));
    setMinimumSize(Px(kMinClientWidth, this), Px(kMinClientHeight, this));
    resize(Px(kClientWidth, this), Px(kClientHeight, this));
    Form_Resize();
}

// Resets the viewer and loads strFilename. On failure it shows the error, hides the dialog and
// returns false so ShowModally does not run exec. The Close caption comes from the program text
// when there is one, and otherwise falls back to "Close".
bool frmView::Form_Activate() {
    const QString caption = program_text_ ? program_text_(text::kViewerClose) : QString();
    cmdClose->setText(caption.isEmpty() ? kCloseCaption : caption);
    blnFileDisplayed = false;
    txbText1->clear();
    txbText1->setReadOnly(true);
    Form_Resize();

    const ViewerContent content = LoadViewerText(strFilename);
    if (!content.ok) {
        ShowOk(ui_, content.error_text, MessageIcon::Exclamation, content.error_title);
        hide();
        return false;
    }
    txbText1->setPlainText(content.text);
    // Starts the view at the top of the file rather than where setPlainText left the cursor.
    txbText1->moveCursor(QTextCursor::Start);
    txbText1->ensureCursorVisible();
    update();
    blnFileDisplayed = true;
    return true;
}

// The text box fills the client area less the allowances, clamped at zero, and the button is
// centred kCloseGap below it. At the design size of 11670 by 6660 twips the box is about 11350 by
// 5460 twips and the button top about 5665 twips down. A minimized window is skipped so its tiny
// size does not collapse the layout.
void frmView::Form_Resize() {
    if (isMinimized()) return;
    const int width = qMax(0, this->width() - Px(kTextWidthAllowance, this));
    const int height = qMax(0, this->height() - Px(kTextHeightAllowance, this));
    txbText1->resize(width, height);
    cmdClose->move((this->width() - cmdClose->width()) / 2,
                   txbText1->y() + txbText1->height() + Px(kCloseGap, this));
}

void frmView::cmdClose_Click() {
    // Hidden, not destroyed: size and place carry over to the next use.
    done(QDialog::Accepted);
}

// Returns false without showing anything when the file cannot be loaded, and true once the dialog
// has been closed.
bool frmView::ShowModally() {
    if (!Form_Activate()) return false;
    exec();
    return true;
}

void frmView::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    Form_Resize();
}

// Returns an empty rectangle when the screen is smaller than the minimum in either direction.
// Otherwise the preferred size is cut to the screen and raised to the minimum: a 1000 by 700
// screen, a preferred 1200 by 650 and a minimum of 300 by 250 give 1000 by 650. Right and bottom
// are pulled in before left and top, and the size never exceeds the screen, so the result lies
// wholly inside it.
QRect HelpViewerPlacement(const QRect &main_frame, const QRect &screen, const QSize &preferred,
                          const QSize &minimum) {
    if (screen.width() < minimum.width() || screen.height() < minimum.height()) return {};
    const QSize size = preferred.boundedTo(screen.size()).expandedTo(minimum);
    // Over the main window, centred on it, then pushed inside the screen.
    QRect r(QPoint(0, 0), size);
    r.moveCenter(main_frame.isValid() ? main_frame.center() : screen.center());
    if (r.right() > screen.right()) r.moveRight(screen.right());
    if (r.bottom() > screen.bottom()) r.moveBottom(screen.bottom());
    if (r.left() < screen.left()) r.moveLeft(screen.left());
    if (r.top() < screen.top()) r.moveTop(screen.top());
    return r;
}

bool ShowHelp(QWidget *main_window, UiPort &ui, const ProgramTextFn &program_text,
              const QString &manual_address, const QString &help_file) {
    const auto numbered = [&program_text](int16_t number) {
        return program_text ? program_text(number) : QString();
    };
    // Reusing the main window's direct child keeps its size and place from one help request to the
    // next. A viewer with no parent deletes itself when closed.
    auto *viewer = main_window ? main_window->findChild<frmView *>(QStringLiteral("frmView"),
                                                                   Qt::FindDirectChildrenOnly)
                               : nullptr;
    if (!viewer) {
        viewer = new frmView(ui, program_text, main_window);
        if (!main_window) viewer->setAttribute(Qt::WA_DeleteOnClose);
    }

    // Room for the window's frame and title bar, which the placement does
    // not see before the window is shown.
    QScreen *screen = main_window ? main_window->screen() : viewer->screen();
    // With no screen the rectangle is invalid, so the placement comes back empty and the error
    // message is shown.
    const QRect available = screen ? screen->availableGeometry().adjusted(8, 40, -8, -8) : QRect();
    // The first showing uses the design size; later showings keep whatever size the person left.
    const QSize preferred = viewer->property("placed").toBool()
                                ? viewer->size()
                                : QSize(Px(kClientWidth, viewer), Px(kClientHeight, viewer));
    const QRect place = HelpViewerPlacement(main_window ? main_window->frameGeometry() : QRect(),
                                            available, preferred, viewer->minimumSize());
    // Only an empty placement ends up here, and the manual's address is shown in its place.
    if (place.isEmpty()) {
        ShowOk(ui,
               QStringLiteral("Error: Probably the screen resolution is too small\r\n"
                              "to display the help file.\r\n") +
                   numbered(text::kManualAddressIntro) + QStringLiteral("\r\n\r\n") +
                   manual_address + QStringLiteral("\r\n") + numbered(text::kManualAddressHint),
               MessageIcon::None, numbered(text::kHelpTitle));
        return false;
    }
    viewer->setGeometry(place);
    viewer->setProperty("placed", true);

    // An empty help_file means velta_help.txt beside the executable.
    viewer->strFilename = help_file.isEmpty()
                              ? QDir(QCoreApplication::applicationDirPath()).filePath(kHelpFileName)
                              : help_file;
    viewer->setWindowTitle(kHelpTitle);
    return viewer->ShowModally();
}

}  // namespace velta
