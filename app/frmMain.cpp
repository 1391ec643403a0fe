#include "frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "capacity_glance.h"
#include "driver/engine_binding.h"
#include "driver/image_files.h"
#include "driver/prechecks.h"
#include "driver/validation.h"
#include "frmKey.h"
#include "frmView.h"
#include "gui_thread.h"
#include "persist/registry.h"
#include "persist/settings_file.h"
#include "twips.h"
#include "util/fileutil.h"
#include "util/format.h"
#include "util/keyderivation.h"
#include "util/launch.h"
#include "util/programtext.h"
#include "util/ui_port.h"
#include "util/version.h"
#include "window_icon.h"

namespace velta {

namespace {

constexpr int kClientWidth = 11910;
// The window is 7150 twips high with its caption and borders.
constexpr int kWindowHeight = 7150;
constexpr int kCaptionAndBorders = 510;
constexpr int kClientHeight = kWindowHeight - kCaptionAndBorders;
constexpr int kTipLength = 88;
constexpr int kTimerMs = 500;
constexpr double kFontPoints = 9.75;
constexpr double kSmallFontPoints = 8.25;
// Below this the design is not shrunk further: the screen is then too small
// for any use, and the window may be moved and resized by hand.
constexpr double kLeastScale = 0.5;
// A usual window frame (thin borders and a title bar), for fitting the
// window before the window manager has framed it; once framed, the window is
// fitted again if its real frame does not fit.
const QSize kUsualFrame(4, 30);

const QString kMakerPage = QStringLiteral("https://brannock.works/");
const QString kManualPage = QStringLiteral("https://brannock.works/velta/manual/");
const QString kOperationTip = QStringLiteral(
    "The operation can be hiding a data file in a PNG or BMP image, or extracting a data file "
    "from such an image.");
const QString kTerminate = QStringLiteral("The program will now terminate.");
const QString kCloseDuringRun = QStringLiteral("(closes when the operation has finished)");
const QString kCloseDuringRunWhy = QStringLiteral(
    "The operation is still running; stopping it half-way could leave its files incomplete. "
    "The program will close as soon as it has finished.");

// Captions with their mnemonic markers.
const QString kDataToHideCaption = QStringLiteral("&File with data to be hidden");
const QString kDataExtractedCaption = QStringLiteral("&File for extracted data");
const QString kSpecifyKeyCaption = QStringLiteral("Specify &key");
const QString kViewKeyCaption = QStringLiteral("View &key");

QColor Colour(uint32_t rgb) {
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}
QColor Colour(WindowColour c) { return QColor(c.red, c.green, c.blue); }

void SetBold(QWidget *w, bool bold) {
    QFont f = w->font();
    f.setBold(bold);
    w->setFont(f);
}

// A family the design names, or the window's own when this system lacks it,
// so that one substitute serves every control.
QString FamilyOr(const QString &family, const QString &fallback) {
    return QFontDatabase::hasFamily(family) ? family : fallback;
}

QString StepName(RunStep step) {
    switch (step) {
    case RunStep::Converting: return QStringLiteral("Converting the PNG image");
    case RunStep::Inspecting: return QStringLiteral("Checking the image");
    case RunStep::Embedding: return QStringLiteral("Hiding the data");
    case RunStep::Extracting: return QStringLiteral("Extracting the data");
    case RunStep::Verifying: return QStringLiteral("Checking the stego image");
    case RunStep::Placing: return QStringLiteral("Putting the file in place");
    }
    return QString();
}

}  // namespace

QString Caption(const QAbstractButton *button) {
    QString text = button->text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            text.remove(i, 1);  // "&&" keeps one
        }
    }
    return text;
}

frmMain::frmMain(UiPort &ui, QWidget *parent) : QWidget(parent), ui_(ui) {
    setObjectName(QStringLiteral("frmMain"));
    strProgramTextFile = QStringLiteral("VELTA").toLower() + QStringLiteral(".dat");
    setWindowIcon(VeltaIcon());
    BuildControls();
    keyWindow = new frmKey(this);
}

frmMain::~frmMain() { ReleaseResources(); }

void frmMain::Place(QWidget *widget, int left, int top, int width, int height, int anchors,
                    double point_size) {
    placed_.append(Placed{widget, QRect(left, top, width, height), anchors});
    PlaceTwips(widget, left, top, width, height);
    if (point_size > 0) {
        QFont f = widget->font();
        f.setPointSizeF(point_size);
        widget->setFont(f);
    }
}

QSize frmMain::DesignSize() const { return QSize(Px(kClientWidth, this), Px(kClientHeight, this)); }

void frmMain::LayOut() {
    const QSize design = DesignSize() * scale_;
    const int extra_x = qMax(0, width() - design.width());
    const int extra_y = qMax(0, height() - design.height());
    const auto px = [this](int twips) {
        return static_cast<int>(std::lround(Px(twips, this) * scale_));
    };
    for (const Placed &p : placed_) {
        int x = px(p.twips.left());
        int y = px(p.twips.top());
        int w = px(p.twips.left() + p.twips.width()) - x;
        int h = px(p.twips.top() + p.twips.height()) - y;
        if (p.anchors & kMoveX) x += extra_x;
        if (p.anchors & kStretchX) w += extra_x;
        if (p.anchors & kMoveY) y += extra_y;
        if (p.anchors & kStretchY) h += extra_y;
        p.widget->setGeometry(x, y, w, h);
    }
}

void frmMain::ApplyScale(double scale) {
    // Every font at its design size times the scale: the window's own, which
    // the controls without one inherit, and each control's own.
    const char *kDesignPoints = "veltaDesignPoints";
    const double before = scale_;
    scale_ = scale;
    QList<QWidget *> widgets = findChildren<QWidget *>();
    widgets.prepend(this);
    for (QWidget *w : widgets) {
        if (w->window() != this || (w != this && !w->testAttribute(Qt::WA_SetFont))) {
            continue;
        }
        QFont f = w->font();
        if (!w->property(kDesignPoints).isValid()) {
            w->setProperty(kDesignPoints, f.pointSizeF() / before);
        }
        f.setPointSizeF(w->property(kDesignPoints).toDouble() * scale_);
        w->setFont(f);
    }
    const QSize size = DesignSize() * scale_;
    setMinimumSize(size);
    resize(size);
    LayOut();
}

double frmMain::FitScale(const QRect &available, const QSize &frame) const {
    const QSize design = DesignSize();
    if (available.isEmpty() || design.isEmpty()) {
        return 1.0;
    }
    const double fx = double(available.width() - frame.width()) / design.width();
    const double fy = double(available.height() - frame.height()) / design.height();
    return std::clamp(std::min({1.0, fx, fy}), kLeastScale, 1.0);
}

void frmMain::FitToScreen(const QRect &available) {
    const QSize frame = isVisible() && frameGeometry() != geometry()
                            ? frameGeometry().size() - size()
                            : kUsualFrame;
    ApplyScale(FitScale(available, frame));
    // Keep the frame inside the screen.
    QRect r = frameGeometry();
    if (r.width() > size().width() || !isVisible()) {
        r.setSize(size() + frame);
    }
    QPoint at = r.topLeft();
    at.setX(std::clamp(at.x(), available.left(),
                       qMax(available.left(), available.right() + 1 - r.width())));
    at.setY(std::clamp(at.y(), available.top(),
                       qMax(available.top(), available.bottom() + 1 - r.height())));
    move(at);
}

// Tab and Shift+Tab walk the window's own order. Qt's walk leaves out the
// options of a group but the checked one (as Windows does), and on some
// desktops all of them: a person could not reach PNG, BMP or the layout.
bool frmMain::focusNextPrevChild(bool next) {
    const qsizetype count = tab_order_.size();
    const qsizetype at = tab_order_.indexOf(focusWidget());
    if (at < 0 || count == 0) {
        return QWidget::focusNextPrevChild(next);
    }
    for (qsizetype step = 1; step < count; ++step) {
        QWidget *c = tab_order_[(at + (next ? step : count - step)) % count];
        if (c->isVisibleTo(this) && c->isEnabled() && c->focusPolicy() != Qt::NoFocus) {
            c->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

void frmMain::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void frmMain::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (fitted_to_frame_) {
        return;
    }
    // The window manager frames the window after it is shown; once the frame
    // is known, make sure it too fits.
    fitted_to_frame_ = true;
    QTimer::singleShot(200, this, [this] {
        const QScreen *s = screen();
        if (s == nullptr || frameGeometry() == geometry()) {
            return;
        }
        const QRect available = s->availableGeometry();
        if (!available.contains(frameGeometry())) {
            FitToScreen(available);
        }
    });
}

void frmMain::SetCaption(QAbstractButton *button, const QString &caption) {
    button->setText(caption);
}

void frmMain::BuildControls() {
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(kFontPoints);
    setFont(arial);
    setAcceptDrops(true);

    auto label = [this](QLabel *&member, const char *name, const QString &text) {
        member = new QLabel(text, this);
        member->setObjectName(QLatin1String(name));
        member->setAutoFillBackground(true);
        return member;
    };
    auto option = [](QRadioButton *&member, const char *name, const QString &text,
                     QWidget *parent) {
        member = new QRadioButton(text, parent);
        member->setObjectName(QLatin1String(name));
        member->setAutoFillBackground(true);
        return member;
    };
    auto check = [this](QCheckBox *&member, const char *name, const QString &text) {
        member = new QCheckBox(text, this);
        member->setObjectName(QLatin1String(name));
        member->setAutoFillBackground(true);
        return member;
    };
    auto button = [this](QPushButton *&member, const QString &name, const QString &text) {
        member = new QPushButton(text, this);
        member->setObjectName(name);
        // Enter, as well as Space, presses the focused button.
        member->setAutoDefault(true);
        return member;
    };
    const QString box_family = FamilyOr(QStringLiteral("DokChampa"), arial.family());
    auto box = [this, &box_family](QLineEdit *&member, const QString &name) {
        member = new QLineEdit(this);
        member->setObjectName(name);
        member->setReadOnly(true);
        QFont f(box_family);
        f.setPointSizeF(kFontPoints);
        member->setFont(f);
        // A file dropped on it fills it, through the same checks as its
        // dialog (the filter below; no text is dropped into it).
        member->setAcceptDrops(true);
        member->installEventFilter(this);
        return member;
    };

    Place(label(lblFileFormat, "lblFileFormat", QStringLiteral("File format:")), 120, 120, 1350,
          270);
    lblFileFormat->setToolTip(kOperationTip);
    fraFileFormat = new QFrame(this);
    fraFileFormat->setObjectName(QStringLiteral("fraFileFormat"));
    fraFileFormat->setAutoFillBackground(true);
    Place(fraFileFormat, 1650, 75, 1050, 735);
    Place(option(optPNG, "optPNG", QStringLiteral("&PNG"), fraFileFormat), 0, 0, 1000, 375);
    Place(option(optBMP, "optBMP", QStringLiteral("&BMP"), fraFileFormat), 0, 375, 1000, 375);
    Place(label(lblSelectOperation, "lblSelectOperation", QStringLiteral("Operation:")), 2880, 120,
          1200, 270);
    lblSelectOperation->setToolTip(kOperationTip);
    Place(option(optHide, "optHide",
                 QStringLiteral("&Encrypt the data file and hide it in the input image"), this),
          4185, 75, 7125, 375, kStretchX);
    Place(option(optExtract, "optExtract",
                 QStringLiteral("Ex&tract the encrypted data from the input image and decrypt it"),
                 this),
          4185, 405, 7125, 375, kStretchX);
    Place(check(chkWarnOnOverwrite, "chkWarnOnOverwrite", QStringLiteral("&Warn before overwrite")),
          105, 900, 2950, 270);
    Place(check(chkDisplayInBrowser, "chkDisplayInBrowser",
                QStringLiteral("Display original and stego images in browser")),
          3120, 900, 5100, 270);
    fraBrowserDisplay = new QFrame(this);
    fraBrowserDisplay->setObjectName(QStringLiteral("fraBrowserDisplay"));
    fraBrowserDisplay->setAutoFillBackground(true);
    // Wider than the original layout: Linux desktop fonts run wider.
    Place(fraBrowserDisplay, 8280, 795, 3495, 375);
    Place(option(optHorizontal, "optHorizontal", QStringLiteral("horizontally"), fraBrowserDisplay),
          0, 0, 1400, 375);
    Place(option(optVertical, "optVertical", QStringLiteral("vertically"), fraBrowserDisplay), 1400,
          0, 1400, 375);

    Place(button(cmdMessageFile, QStringLiteral("cmdMessageFile"), kDataToHideCaption), 105, 1335,
          2940, 375);
    Place(box(txbMessageFile, QStringLiteral("txbMessageFile")), 3150, 1290, 7905, 495, kStretchX,
          kFontPoints);
    Place(button(cmdClearMessageFile, QStringLiteral("cmdClearMessageFile"),
                 QStringLiteral("Clear")),
          11175, 1395, 645, 285, kMoveX);
    const int image_tops[2][3] = {{1980, 1920, 2040}, {2595, 2520, 2640}};
    const int box_lefts[2] = {3150, 3120};
    const QString image_captions[2] = {QStringLiteral("&Original (input) PNG file"),
                                       QStringLiteral("&Stego (output) PNG file")};
    for (int i = 0; i < 2; ++i) {
        const QString n = QStringLiteral("(%1)").arg(i);
        Place(button(cmdImageFile[i], QStringLiteral("cmdImageFile") + n, image_captions[i]), 105,
              image_tops[i][0], 2940, 375);
        Place(box(txbImageFile[i], QStringLiteral("txbImageFile") + n), box_lefts[i],
              image_tops[i][1], 7905, 495, kStretchX, kFontPoints);
        Place(button(cmdClearImageFile[i], QStringLiteral("cmdClearImageFile") + n,
                     QStringLiteral("Clear")),
              11175, image_tops[i][2], 645, 285, kMoveX);
        cmdClearImageFile[i]->setVisible(false);
    }
    cmdClearMessageFile->setVisible(false);
    Place(button(cmdKey, QStringLiteral("cmdKey"), kSpecifyKeyCaption), 105, 3210, 2940, 360);
    Place(button(cmdPerformTheOperation, QStringLiteral("cmdPerformTheOperation"),
                 QStringLiteral("Hi&de the data")),
          105, 3720, 2940, 375);
    Place(button(cmdSaveState[0], QStringLiteral("cmdSaveState(0)"),
                 QStringLiteral("S&ave settings")),
          105, 4320, 2940, 375);
    Place(button(cmdSaveState[1], QStringLiteral("cmdSaveState(1)"),
                 QStringLiteral("&Load settings")),
          105, 4920, 2940, 375);
    txbReport = new QPlainTextEdit(this);
    txbReport->setObjectName(QStringLiteral("txbReport"));
    txbReport->setReadOnly(true);
    txbReport->setTabChangesFocus(true);
    txbReport->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Place(txbReport, 3150, 3240, 8625, 2370, kStretchX | kStretchY);
    Place(button(cmdClearReport, QStringLiteral("cmdClearReport"), QStringLiteral("Clea&r")), 3165,
          5775, 1140, 375, kMoveY);
    Place(button(cmdCopyToClipboard, QStringLiteral("cmdCopyToClipboard"), QStringLiteral("&Copy")),
          5760, 5775, 1140, 375, kMoveY);
    Place(button(cmdHelp, QStringLiteral("cmdHelp"), QStringLiteral("&Help")), 8280, 5775, 1140,
          360, kMoveX | kMoveY);
    Place(button(cmdQuit, QStringLiteral("cmdQuit"), QStringLiteral("&Quit")), 10620, 5760, 1140,
          375, kMoveX | kMoveY);
    cmdClearReport->setEnabled(false);
    cmdCopyToClipboard->setEnabled(false);
    // At start-up it takes the place of the original image's box, which
    // extraction does not show: its top 3 pixels above that box's.
    Place(check(chkOpenAfterExtraction, "chkOpenAfterExtraction",
                QStringLiteral("Open this file after extraction (after confirmation)")),
          3150, 1920 - 3 * 15, 6420, 270);
    chkOpenAfterExtraction->setVisible(false);
    Place(check(chkDisplayImageInfo, "chkDisplayImageInfo", QStringLiteral("Display image info")),
          3270, 6630, 2430, 270);
    chkDisplayImageInfo->setVisible(false);

    // Beside the buttons, under "Load settings": the original image's
    // capacity, or, while a run goes on, its step.
    Place(label(lblCapacity, "lblCapacity", QString()), 105, 5325, 2940, 450, kFixed,
          kSmallFontPoints);
    lblCapacity->setWordWrap(true);
    lblCapacity->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(label(lblProgress, "lblProgress", QString()), 105, 5340, 2940, 225, kFixed,
          kSmallFontPoints);
    lblProgress->setVisible(false);
    prgProgress = new QProgressBar(this);
    prgProgress->setObjectName(QStringLiteral("prgProgress"));
    prgProgress->setTextVisible(false);
    prgProgress->setRange(0, 0);  // the engine tells no progress: busy
    Place(prgProgress, 105, 5580, 2940, 165);
    prgProgress->setVisible(false);

    // The bottom row: Top = cmdClearReport's bottom + 10; the notice under
    // "Save settings", the manual's link right-aligned with "Quit".
    constexpr int kBottomTop = 5775 + 375 + 10;
    const auto bottom = [&](QLabel *&member, const char *name, const QString &text, uint32_t colour,
                            int left, int width, int anchors) {
        label(member, name, text);
        text_colours_.insert(member, Colour(colour));
        Place(member, left, kBottomTop, width, 225, anchors, kSmallFontPoints);
    };
    bottom(lblCopyrightNotice, "lblCopyrightNotice",
           QStringLiteral("Copyright \u00A9 2026 Brannock Works. All rights reserved."), 0x808080,
           105, 5000, kMoveY);
    bottom(lblBrannockWorks, "lblBrannockWorks", QStringLiteral("Brannock Works"), 0x0000FF, 5200,
           1500, kMoveY);
    bottom(lblBW_URL, "lblBW_URL", QStringLiteral("brannock.works"), 0x808080, 6900, 1500, kMoveY);
    bottom(lblOnlineDocumentation, "lblOnlineDocumentation", QStringLiteral("Online user manual"),
           0x0000FF, 10620 + 1140 - 1700, 1700, kMoveX | kMoveY);
    lblOnlineDocumentation->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblBrannockWorks->setToolTip(QStringLiteral("A click opens the Brannock Works website."));
    lblOnlineDocumentation->setToolTip(QStringLiteral("A click opens the online user manual."));
    for (QLabel *l : {lblBrannockWorks, lblOnlineDocumentation}) {
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
    }

    // Through every control, the options of each group included.
    tab_order_ = {optPNG,
                  optBMP,
                  optHide,
                  optExtract,
                  chkWarnOnOverwrite,
                  chkDisplayInBrowser,
                  optHorizontal,
                  optVertical,
                  cmdMessageFile,
                  txbMessageFile,
                  cmdClearMessageFile,
                  chkOpenAfterExtraction,
                  cmdImageFile[0],
                  txbImageFile[0],
                  cmdClearImageFile[0],
                  cmdImageFile[1],
                  txbImageFile[1],
                  cmdClearImageFile[1],
                  cmdKey,
                  cmdPerformTheOperation,
                  cmdSaveState[0],
                  cmdSaveState[1],
                  txbReport,
                  cmdClearReport,
                  cmdCopyToClipboard,
                  cmdHelp,
                  cmdQuit};
    for (qsizetype i = 1; i < tab_order_.size(); ++i) {
        setTabOrder(tab_order_[i - 1], tab_order_[i]);
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerMs);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });

    connect(optHide, &QRadioButton::clicked, this, [this] { optHide_Click(); });
    connect(optExtract, &QRadioButton::clicked, this, [this] { optExtract_Click(); });
    connect(optPNG, &QRadioButton::clicked, this, [this] { optPNG_Click(); });
    connect(optBMP, &QRadioButton::clicked, this, [this] { optBMP_Click(); });
    connect(cmdMessageFile, &QPushButton::clicked, this, [this] { cmdMessageFile_Click(); });
    connect(cmdClearMessageFile, &QPushButton::clicked, this,
            [this] { cmdClearMessageFile_Click(); });
    for (int i = 0; i < 2; ++i) {
        connect(cmdImageFile[i], &QPushButton::clicked, this, [this, i] { cmdImageFile_Click(i); });
        connect(cmdClearImageFile[i], &QPushButton::clicked, this,
                [this, i] { cmdClearImageFile_Click(i); });
        connect(cmdSaveState[i], &QPushButton::clicked, this, [this, i] { cmdSaveState_Click(i); });
    }
    connect(txbImageFile[0], &QLineEdit::textChanged, this, [this] { UpdateCapacity(); });
    connect(cmdKey, &QPushButton::clicked, this, [this] { cmdKey_Click(); });
    connect(cmdPerformTheOperation, &QPushButton::clicked, this,
            [this] { cmdPerformTheOperation_Click(); });
    connect(cmdClearReport, &QPushButton::clicked, this, [this] { cmdClearReport_Click(); });
    connect(cmdCopyToClipboard, &QPushButton::clicked, this,
            [this] { cmdCopyToClipboard_Click(); });
    connect(cmdHelp, &QPushButton::clicked, this, [this] { cmdHelp_Click(); });
    connect(cmdQuit, &QPushButton::clicked, this, [this] {
        if (running_) {
            ExplainCloseDuringRun();
        } else if (cmdQuit_Click()) {
            close();
        }
    });
    connect(chkOpenAfterExtraction, &QCheckBox::clicked, this, [this] { SetTheFocus(); });
    connect(txbReport, &QPlainTextEdit::textChanged, this, [this] { txbReport_Change(); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now != nullptr && now->window() == this) {
            GotFocus();
        }
    });
}

// ---- Program text -------------------------------------------------------

bool frmMain::LoadProgramText() {
    const QString path =
        ProgramTextPath(QCoreApplication::applicationDirPath(), strProgramTextFile);
    const int32_t count = LoadProgramTextFile(path);
    if (count <= 0) {
        ShowOk(ui_, ProgramTextLoadMessage(count, path), MessageIcon::Critical, QString());
        return false;
    }
    return true;
}

// ---- Start-up -------------------------------------------------------------

bool frmMain::Form_Load() {
    blnStartupCompleted = false;
    if (!LoadProgramText()) {
        return false;
    }
    InitialiseDefaults();
    setWindowTitle(ProgramText(text::kProgramName) + QLatin1Char(' ') +
                   QStringLiteral("%1.%2%3").arg(kVersionMajor).arg(kVersionMinor).arg(2));
    EnableControls(true);
    chkOpenAfterExtraction->setVisible(false);
    SetFontName(QStringLiteral("Arial"), false, true);
    // The design at its size where the screen holds it, smaller where not.
    if (const QScreen *s = screen()) {
        FitToScreen(s->availableGeometry());
    }
    show();
    const EngineBindResult bound = Engine().isBound() ? Engine().lastResult() : Engine().bind();
    if (!bound.ok() || Engine().allocateBuffers() == 0) {
        EnableControls(true);
        QString message = ProgramText(text::kEngineMemoryFailed) + kCrLf + kTerminate;
        if (!bound.ok()) {
            message = bound.text + kCrLf + message;
        }
        ShowOk(ui_, message, MessageIcon::Critical, ProgramText(text::kCannotContinueTitle));
        if (!strVeltaFolder.isEmpty()) {
            QDir(strVeltaFolder).removeRecursively();  // this run's own, still empty
        }
        return false;
    }
    // Where the working folder went, and why not where it usually goes.
    QStringList working_notes;
    ChooseWorkingBase(&working_notes);
    if (strVeltaFolder.isEmpty() || !QFileInfo(strVeltaFolder).isDir()) {
        const QString why = WorkingFolderNote(QString(), working_notes);
        ShowOk(ui_,
               QStringLiteral("Attempt to create temporary folder was unsuccessful.") + kCrLf +
                   (why.isEmpty() ? QString() : why + kCrLf) + kTerminate,
               MessageIcon::Critical, ProgramText(text::kCannotContinueTitle));
        return false;
    }
    EnableControls(true);
    QDir::setCurrent(QDir::homePath());
    repaint();
    ApplyOperationMode();
    {
        QString cnfg;
        const QString status = ReadRegistryString(kHkeyCurrentUser, kRegistryKey, kCnfgValue, cnfg);
        strSettingsFile = RegistryStatusOk(status) ? cnfg : QString();
        // Forgotten before it is read: a file that cannot be read never
        // stops the next start too.
        const bool remembered = RegistryStatusOk(
            WriteRegistryString(kHkeyCurrentUser, kRegistryKey, kCnfgValue, QString()));
        if (!strSettingsFile.isEmpty() && FileExists(strSettingsFile) &&
            !LoadSettings(strSettingsFile)) {
            strSettingsFile.clear();
        }
        if (!remembered) {
            OutputIfNotAlready(RegistryStoreProblem() + kCrLf);
        }
        if (const QString note = WorkingFolderNote(strVeltaFolder, working_notes);
            !note.isEmpty()) {
            OutputIfNotAlready(note + kCrLf);
        }
    }
    UpdateFileToolTips();
    Timer1->start();
    blnStartupCompleted = true;
    return true;
}

void frmMain::InitialiseDefaults() {
    strEmptyFileTip = ProgramText(text::kEmptyFileTip);
    dblMinRandomness = kMinRandomness;
    lngBackColor = kDefaultWindowColour;
    SetWindowColour(lngBackColor);
    resize(width(), qRound(DesignSize().height() * scale_));
    setReportText(QString());
    cmdCopyToClipboard->setEnabled(false);
    optHide->setChecked(true);
    blnHide = true;
    blnExtract = false;
    optPNG->setChecked(true);
    ShowFormat(QStringLiteral("PNG"));
    cmdClearReport->setEnabled(false);
    chkOpenAfterExtraction->setChecked(false);
    chkWarnOnOverwrite->setChecked(true);
    chkDisplayInBrowser->setChecked(true);
    optHorizontal->setChecked(true);
    intTPPY = static_cast<int16_t>(kTwipsPerInch / ScreenDpi(this));
    keyWindow->intMinKeyLength = kMinKeyLength;
    keyWindow->intMaxKeyLength = kMaxKeyLength;
    keyWindow->setKeyText(QString());
    // The bottom row's places are part of the layout (BuildControls).
    strVeltaFolder = CreateWorkingFolder(QStringLiteral("VELTA"), true);
    state.velta_folder = strVeltaFolder;
    state.min_randomness = dblMinRandomness;
}

// ---- Form-wide helpers ----------------------------------------------------

void frmMain::SetControlsEnabled(bool enabled, bool frames, bool text_boxes, bool labels) {
    for (QWidget *w : findChildren<QWidget *>()) {
        if (qobject_cast<QPushButton *>(w) || qobject_cast<QCheckBox *>(w) ||
            qobject_cast<QRadioButton *>(w) || qobject_cast<QComboBox *>(w)) {
            w->setEnabled(enabled);
        } else if (frames && (w == fraFileFormat || w == fraBrowserDisplay)) {
            w->setEnabled(enabled);
        } else if (text_boxes &&
                   (qobject_cast<QLineEdit *>(w) || qobject_cast<QPlainTextEdit *>(w))) {
            w->setEnabled(enabled);
        } else if (labels && qobject_cast<QLabel *>(w)) {
            w->setEnabled(enabled);
        }
    }
    repaint();
}

void frmMain::SetWindowColour(WindowColour colour) {
    const QColor c = Colour(colour);
    QPalette p = palette();
    p.setColor(QPalette::Window, c);
    setPalette(p);
    setAutoFillBackground(true);
    // The window colours are light whatever the desktop's theme: the text on
    // them, and the boxes of check boxes and options, go with them rather
    // than with the theme (white text on pale green is unreadable).
    const QColor text(Qt::black);
    const QColor disabled_text(110, 110, 110);
    const QColor box(Qt::white);
    const QColor disabled_box(232, 232, 232);
    for (QWidget *w : findChildren<QWidget *>()) {
        const bool coloured = qobject_cast<QLabel *>(w) || qobject_cast<QCheckBox *>(w) ||
                              qobject_cast<QRadioButton *>(w) || w == fraFileFormat ||
                              w == fraBrowserDisplay;
        if (coloured && w->window() == this) {
            QPalette wp = w->palette();
            wp.setColor(QPalette::Window, c);
            wp.setColor(QPalette::Button, c);  // the fill role of check boxes and options
            const QColor own = text_colours_.value(w, text);
            for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
                wp.setColor(g, QPalette::WindowText, own);
                wp.setColor(g, QPalette::Text, text);
                wp.setColor(g, QPalette::ButtonText, text);
                wp.setColor(g, QPalette::Base, box);
            }
            wp.setColor(QPalette::Disabled, QPalette::WindowText, disabled_text);
            wp.setColor(QPalette::Disabled, QPalette::Text, disabled_text);
            wp.setColor(QPalette::Disabled, QPalette::ButtonText, disabled_text);
            wp.setColor(QPalette::Disabled, QPalette::Base, disabled_box);
            w->setPalette(wp);
        }
    }
}

void frmMain::SetFontName(const QString &name, bool text_boxes, bool buttons) {
    for (QWidget *w : findChildren<QWidget *>()) {
        if (w->window() != this) {
            continue;
        }
        const bool always = qobject_cast<QLabel *>(w) || qobject_cast<QCheckBox *>(w) ||
                            qobject_cast<QRadioButton *>(w) || qobject_cast<QComboBox *>(w) ||
                            w == fraFileFormat || w == fraBrowserDisplay;
        const bool box = qobject_cast<QLineEdit *>(w) || qobject_cast<QPlainTextEdit *>(w);
        if (always || (text_boxes && box) || (buttons && qobject_cast<QPushButton *>(w))) {
            QFont f = w->font();
            f.setFamily(name);
            w->setFont(f);
        }
    }
}

void frmMain::EnableControls(bool enable) {
    cmdSaveState[0]->setVisible(true);
    cmdSaveState[1]->setVisible(true);
    SetControlsEnabled(enable, false, false, true);
    cmdQuit->setEnabled(true);
    // While a run goes on the report is being written: neither cleared nor
    // copied half-way.
    const bool has_report = enable && !reportText().isEmpty();
    cmdClearReport->setEnabled(has_report);
    cmdCopyToClipboard->setEnabled(has_report);
    if (enable) {
        optVertical->setEnabled(chkDisplayInBrowser->isChecked());
        optHorizontal->setEnabled(chkDisplayInBrowser->isChecked());
    }
}

// ---- Refreshes --------------------------------------------------------------

void frmMain::Timer1_Timer() {
    const QString trimmed = txbMessageFile->text().trimmed();
    if (trimmed != txbMessageFile->text()) {
        txbMessageFile->setText(trimmed);
    }
    cmdClearMessageFile->setVisible(!txbMessageFile->text().isEmpty());
    cmdClearImageFile[0]->setVisible(blnHide && !txbImageFile[0]->text().isEmpty());
    cmdClearImageFile[1]->setVisible(!txbImageFile[1]->text().isEmpty());
    if (running_) {
        return;  // the run's controls stay disabled until it ends
    }
    optVertical->setEnabled(chkDisplayInBrowser->isChecked());
    optHorizontal->setEnabled(chkDisplayInBrowser->isChecked());
    const bool has_report = !reportText().isEmpty();
    cmdClearReport->setEnabled(has_report);
    cmdCopyToClipboard->setEnabled(has_report);
}

void frmMain::GotFocus() {
    if (!blnStartupCompleted || !cmdPerformTheOperation->isEnabled()) {
        return;
    }
    // Spaces only: a no-break space or a tab at an end is part of the key
    // whose checksum was shown.
    {
        QString key = keyWindow->keyText();
        if (key.startsWith(QLatin1Char(' ')) || key.endsWith(QLatin1Char(' '))) {
            keyWindow->setKeyText(TrimSpaces(key));
            WipeText(key);  // the untrimmed buffer, now ours alone
        }
    }
    cmdClearReport->setEnabled(!reportText().isEmpty());
    cmdCopyToClipboard->setEnabled(reportText().size() > intMinReportLengthForCopy);
    cmdClearMessageFile->setVisible(!txbMessageFile->text().isEmpty());
    if (blnHide || txbMessageFile->text().isEmpty()) {
        chkOpenAfterExtraction->setVisible(false);
    } else {
        QString risky_extension;
        chkOpenAfterExtraction->setVisible(
            !HasRiskyExtension(NamePart(txbMessageFile->text()), true, risky_extension));
    }
}

void frmMain::SetTheFocus() {
    if (!isVisible() || !isEnabled()) {
        return;
    }
    GotFocus();
    if (txbMessageFile->text().isEmpty()) {
        cmdMessageFile->setFocus();
    } else if (cmdKey->isEnabled() && keyWindow->keyText().isEmpty()) {
        cmdKey->setFocus();
    } else if (cmdPerformTheOperation->isEnabled()) {
        cmdPerformTheOperation->setFocus();
    }
}

void frmMain::UpdateFileToolTips() {
    for (QLineEdit *b : {txbMessageFile, txbImageFile[0], txbImageFile[1]}) {
        const QString t = b->text();
        b->setToolTip(t.isEmpty() ? strEmptyFileTip : t.size() < kTipLength ? QString() : t);
    }
}

void frmMain::Form_DblClick() {
    lngBackColor = lngBackColor != kDefaultWindowColour ? kDefaultWindowColour : kGreyWindowColour;
    SetWindowColour(lngBackColor);
}

void frmMain::mouseDoubleClickEvent(QMouseEvent *event) {
    Form_DblClick();
    QWidget::mouseDoubleClickEvent(event);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonRelease && !running_ &&
        static_cast<QWidget *>(watched)->isEnabled()) {
        if (watched == lblBrannockWorks) {
            OpenWebPage(kMakerPage, ui_);
        } else if (watched == lblOnlineDocumentation) {
            OpenWebPage(kManualPage, ui_);
        }
    }
    auto *box = qobject_cast<QLineEdit *>(watched);
    if (box != nullptr &&
        (box == txbMessageFile || box == txbImageFile[0] || box == txbImageFile[1])) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (!running_ && !DraggedFile(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            const QString path = DraggedFile(drop->mimeData());
            if (!running_ && !path.isEmpty()) {
                drop->acceptProposedAction();
                // Not inside the drop: the checks may show message boxes.
                QTimer::singleShot(0, this, [this, box, path] { DropOnBox(box, path); });
            }
            return true;
        }
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Drag and drop --------------------------------------------------------------

QString frmMain::DraggedFile(const QMimeData *mime) const {
    if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1) {
        return QString();
    }
    const QUrl url = mime->urls().constFirst();
    if (!url.isLocalFile()) {
        return QString();
    }
    const QString path = url.toLocalFile();
    return QFileInfo(path).isDir() ? QString() : path;
}

bool frmMain::DropOnBox(QLineEdit *box, const QString &path) {
    if (running_ || !cmdPerformTheOperation->isEnabled()) {
        return false;
    }
    if (box == txbMessageFile) {
        return TakeMessageFile(path);
    }
    const int index = box == txbImageFile[0] ? 0 : 1;
    const QString extension = ExtensionOfPath(path, true);
    // An image of the other format switches the format, as its option would.
    if (extension == QLatin1String("png") && optBMP->isChecked()) {
        optPNG->setChecked(true);
        optPNG_Click();
    } else if (extension == QLatin1String("bmp") && optPNG->isChecked()) {
        optBMP->setChecked(true);
        optBMP_Click();
    }
    return TakeImageFile(index, path);
}

void frmMain::dragEnterEvent(QDragEnterEvent *event) {
    const QString path = DraggedFile(event->mimeData());
    const QString extension = ExtensionOfPath(path, true);
    if (!running_ && (extension == QLatin1String("png") || extension == QLatin1String("bmp"))) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void frmMain::dropEvent(QDropEvent *event) {
    const QString path = DraggedFile(event->mimeData());
    if (running_ || path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // An image dropped anywhere else goes to the image box of the mode.
    QLineEdit *box = blnHide ? txbImageFile[0] : txbImageFile[1];
    QTimer::singleShot(0, this, [this, box, path] { DropOnBox(box, path); });
}

// ---- Report pane --------------------------------------------------------------

QString frmMain::reportText() const {
    return txbReport->toPlainText().replace(QLatin1Char('\n'), kCrLf);
}

void frmMain::setReportText(const QString &text) {
    // A line added keeps the last line in view; a new report shows its start.
    const QString now = reportText();
    const bool appended = !now.isEmpty() && text.startsWith(now);
    txbReport->setPlainText(QString(text).replace(kCrLf, QStringLiteral("\n")));
    txbReport->moveCursor(appended ? QTextCursor::End : QTextCursor::Start);
    txbReport->ensureCursorVisible();
    QScrollBar *bar = txbReport->verticalScrollBar();
    bar->setValue(appended ? bar->maximum() : bar->minimum());
    txbReport->repaint();
}

void frmMain::txbReport_Change() {
    if (in_report_change_) {
        return;
    }
    const QString text = txbReport->toPlainText();
    if (!text.isEmpty() && text[0].unicode() <= 32) {
        qsizetype first = 0;
        qsizetype last = text.size();
        while (first < last && text[first].unicode() < 33) {
            ++first;
        }
        while (last > first && text[last - 1].unicode() < 33) {
            --last;
        }
        in_report_change_ = true;
        txbReport->setPlainText(text.mid(first, last - first));
        in_report_change_ = false;
    }
    if (cmdPerformTheOperation->isEnabled()) {
        const QString now = reportText();
        cmdClearReport->setEnabled(!now.isEmpty());
        cmdCopyToClipboard->setEnabled(now.size() > intMinReportLengthForCopy);
    }
}

void frmMain::OutputIfNotAlready(const QString &text) {
    const QString now = reportText();
    if (!now.endsWith(text)) {
        setReportText(now + text);
        txbReport->moveCursor(QTextCursor::End);
    }
}

void frmMain::cmdClearReport_Click() {
    setReportText(QString());
    cmdClearReport->setEnabled(false);
}

void frmMain::cmdCopyToClipboard_Click() {
    QApplication::clipboard()->clear();
#ifdef Q_OS_WIN
    QApplication::clipboard()->setText(reportText());
    const QString editor = QStringLiteral("Notepad");
#else
    // Line ends as this system's programs expect them.
    QApplication::clipboard()->setText(txbReport->toPlainText());
    const QString editor = QStringLiteral("a text editor");
#endif
    ShowOk(ui_,
           QStringLiteral("The contents of the report window have been copied to the clipboard.") +
               kCrLf +
               QStringLiteral("You can paste them from there into an application such as ") +
               editor + QStringLiteral("."),
           MessageIcon::Information, Caption(cmdCopyToClipboard));
}

// ---- Mode and files ---------------------------------------------------------

WindowEntries frmMain::readEntries() const {
    WindowEntries e;
    e.hide = blnHide;
    e.png = !optBMP->isChecked();
    e.open_after_extraction = chkOpenAfterExtraction->isChecked();
    e.warn_on_overwrite = chkWarnOnOverwrite->isChecked();
    e.display_in_browser = chkDisplayInBrowser->isChecked();
    e.horizontal = optHorizontal->isChecked();
    e.colour = lngBackColor;
    e.boxes = {txbMessageFile->text(), txbImageFile[0]->text(), txbImageFile[1]->text(),
               reportText()};
    e.stored = astrModeFields;
    return e;
}

void frmMain::showEntries(const WindowEntries &e) {
    blnHide = e.hide;
    blnExtract = !e.hide;
    optHide->setChecked(e.hide);
    optExtract->setChecked(!e.hide);
    (e.png ? optPNG : optBMP)->setChecked(true);
    ShowFormat(e.png ? QStringLiteral("PNG") : QStringLiteral("BMP"));
    ShowModeCaptions();
    chkOpenAfterExtraction->setChecked(e.open_after_extraction);
    chkWarnOnOverwrite->setChecked(e.warn_on_overwrite);
    chkDisplayInBrowser->setChecked(e.display_in_browser);
    (e.horizontal ? optHorizontal : optVertical)->setChecked(true);
    txbMessageFile->setText(e.boxes[kDataFileField]);
    txbImageFile[0]->setText(e.boxes[kOriginalImageField]);
    txbImageFile[1]->setText(e.boxes[kStegoImageField]);
    setReportText(e.boxes[kReportField]);
    astrModeFields = e.stored;
    if (lngBackColor != e.colour) {
        lngBackColor = e.colour;
        SetWindowColour(lngBackColor);
    }
}

void frmMain::SaveModeFields() {
    WindowEntries e = readEntries();
    velta::SaveModeFields(e);
    astrModeFields = e.stored;
}

void frmMain::RestoreModeFields() {
    WindowEntries e = readEntries();
    velta::RestoreModeFields(e);
    showEntries(e);
}

void frmMain::ShowModeCaptions() {
    if (blnHide) {
        SetCaption(cmdMessageFile, kDataToHideCaption);
        SetCaption(cmdPerformTheOperation, QStringLiteral("Hi&de the data in the ") +
                                               strImageFormat + QStringLiteral(" file"));
        SetCaption(cmdImageFile[1],
                   QStringLiteral("&Stego (output) ") + strImageFormat + QStringLiteral(" file"));
    } else {
        SetCaption(cmdMessageFile, kDataExtractedCaption);
        SetCaption(cmdPerformTheOperation, QStringLiteral("E&xtract the data"));
        SetCaption(cmdImageFile[1],
                   QStringLiteral("&Stego (input) ") + strImageFormat + QStringLiteral(" file"));
    }
}

void frmMain::optHide_Click() {
    if (blnHide) {
        return;  // already in force: nothing to save or restore
    }
    WindowEntries e = readEntries();
    SwitchOperationMode(e, true);
    showEntries(e);
    ApplyOperationMode();
}

void frmMain::optExtract_Click() {
    if (!blnHide) {
        return;
    }
    WindowEntries e = readEntries();
    SwitchOperationMode(e, false);
    showEntries(e);
    ApplyOperationMode();
}

void frmMain::ApplyOperationMode() {
    blnExtract = !blnHide;
    // Kept in step by hand: Qt's auto-exclusive pair can end up with both
    // options checked, and a settings file would then store the wrong mode.
    optHide->setChecked(blnHide);
    optExtract->setChecked(blnExtract);
    SetBold(optHide, blnHide);
    SetBold(optExtract, blnExtract);
    chkOpenAfterExtraction->setVisible(blnExtract);
    chkDisplayInBrowser->setVisible(blnHide);
    fraBrowserDisplay->setVisible(blnHide);
    cmdImageFile[0]->setVisible(blnHide);
    txbImageFile[0]->setVisible(blnHide);
    cmdClearImageFile[0]->setVisible(blnHide && !txbImageFile[0]->text().isEmpty());
    UpdateCapacity();
    UpdateFileToolTips();
    SetTheFocus();
}

void frmMain::ShowFormat(const QString &f) {
    SetCaption(cmdImageFile[0], QStringLiteral("&Original (input) ") + f + QStringLiteral(" file"));
    SetCaption(cmdImageFile[1],
               (blnHide ? QStringLiteral("&Stego (output) ") : QStringLiteral("&Stego (input) ")) +
                   f + QStringLiteral(" file"));
    SetCaption(cmdPerformTheOperation,
               blnHide ? QStringLiteral("Hi&de the data in the ") + f + QStringLiteral(" file")
                       : QStringLiteral("E&xtract the data"));
    SetBold(optPNG, f == QLatin1String("PNG"));
    SetBold(optBMP, f == QLatin1String("BMP"));
    strImageFormat = f;
    UpdateCapacity();
}

void frmMain::optPNG_Click() { ShowFormat(QStringLiteral("PNG")); }
void frmMain::optBMP_Click() { ShowFormat(QStringLiteral("BMP")); }

void frmMain::cmdMessageFile_Click() {
    const QString title =
        blnHide ? QStringLiteral(
                      "Specify file containing data to hide in the original (input) PNG file")
                : QStringLiteral(
                      "Specify file to contain data extracted from the stego (outpt) PNG file");
    // The extracted data is written: a name that does not exist yet is taken.
    const QString name = blnHide ? ui_.openFileName(title, QString(), FileEntry::DataFile)
                                 : ui_.saveFileName(title, QString(), FileEntry::DataFile);
    if (!name.isEmpty()) {
        TakeMessageFile(name);
    }
}

bool frmMain::TakeMessageFile(const QString &name) {
    const int64_t s = FileLength64(name);
    if (s > kMaxChosenDataFileBytes) {
        ShowOk(ui_,
               QStringLiteral("The size of the file is ") + SizeText(static_cast<double>(s), 2) +
                   QStringLiteral(".") + kCrLf + QStringLiteral("This file is too large."),
               MessageIcon::Information, Caption(cmdMessageFile));
        return false;
    }
    setReportText(QString());
    txbMessageFile->setText(name);
    confirmed_output_.clear();
    if (blnExtract && FileExists(name) && chkWarnOnOverwrite->isChecked()) {
        if (AskYesNo(ui_, Question::ConfirmChosenFile,
                     QStringLiteral("The file ") + name + kCrLf +
                         QStringLiteral("already exists and will be overwritten.") +
                         QStringLiteral("  Is this OK?"),
                     MessageIcon::None, QStringLiteral("Confirm overwrite of file"))) {
            confirmed_output_ = name;
        } else {
            txbMessageFile->clear();
        }
    }
    UpdateFileToolTips();
    SetTheFocus();
    return !txbMessageFile->text().isEmpty();
}

void frmMain::cmdImageFile_Click(int index) {
    const QString f = strImageFormat;
    QString title;
    if (blnHide) {
        title = index == 0 ? QStringLiteral("Specify input ") + f +
                                 QStringLiteral(" file in which to hide the data file.")
                           : QStringLiteral("Specify output ") + f +
                                 QStringLiteral(" file which will contain the data file.");
    } else {
        title = QStringLiteral("Specify input ") + f +
                QStringLiteral(" file in which the data file is hidden.");
    }
    const QString filter = f + QStringLiteral(" files (*.") + f.toLower() + QStringLiteral(")");
    const FileEntry entry = index == 0 ? FileEntry::OriginalImage : FileEntry::StegoImage;
    // The stego image of a hide is written: a new name must be accepted.
    const QString p = blnHide && index == 1 ? ui_.saveFileName(title, filter, entry)
                                            : ui_.openFileName(title, filter, entry);
    if (!p.isEmpty()) {
        TakeImageFile(index, p);
    }
}

bool frmMain::TakeImageFile(int index, const QString &p) {
    const QString f = strImageFormat;
    setReportText(QString());
    if (f == QLatin1String("BMP") && index == 0) {
        const BmpCheck check = CheckBmpFile(p, true, dblMinRandomness);
        if (!check.suitable) {
            ShowOk(ui_, check.message, MessageIcon::Information, QStringLiteral("File unsuitable"));
            return false;
        }
        state.records = {check.record};
        state.total_color_bytes = check.record.info.pixel_bytes;
        state.image_suitable = true;
    }
    if (f == QLatin1String("PNG") && FileExists(p) && blnExtract && IsPngFile(p) != 1) {
        const QString t = QStringLiteral("The selected input file has extension 'PNG'") + kCrLf +
                          QStringLiteral("but this is not a PNG file.");
        ShowOk(ui_, t, MessageIcon::Information, QStringLiteral("Invalid input"));
        setReportText(t);
        return false;
    }
    txbImageFile[index]->setText(p);
    UpdateFileToolTips();
    SetTheFocus();
    return true;
}

void frmMain::UpdateCapacity() {
    const ImageCapacity c =
        CapacityOfImage(txbImageFile[0]->text(), strImageFormat == QLatin1String("BMP")
                                                     ? ImageFormat::Bmp
                                                     : ImageFormat::Png);
    lblCapacity->setText(CapacityText(c));
    lblCapacity->setToolTip(CapacityToolTip(c));
    lblCapacity->setVisible(blnHide && !running_ && c.known);
}

void frmMain::cmdClearMessageFile_Click() {
    txbMessageFile->clear();
    UpdateFileToolTips();
    SetTheFocus();
}

void frmMain::cmdClearImageFile_Click(int index) {
    txbImageFile[index]->clear();
    UpdateFileToolTips();
    SetTheFocus();
}

// ---- Key and perform --------------------------------------------------------

void frmMain::cmdKey_Click() {
    setReportText(QString());
    keyWindow->KeyboardWithDisplay(this, intTPPY);
    if (keyWindow->blnCancel) {
        SetTheFocus();
        return;
    }
    if (keyWindow->keyText().isEmpty()) {
        setReportText(reportText() + QStringLiteral("Key cleared.") + kCrLf);
        SetCaption(cmdKey, kSpecifyKeyCaption);
    } else {
        OutputIfNotAlready(QStringLiteral("Key specified.") + kCrLf);
        SetCaption(cmdKey, kViewKeyCaption);
    }
    SetTheFocus();
}

QString frmMain::keyText() const { return keyWindow->keyText(); }

void frmMain::cmdPerformTheOperation_Click() {
    if (running_) {
        return;
    }
    state.velta_folder = strVeltaFolder;
    state.min_randomness = dblMinRandomness;
    OperationRequest request = RequestFromEntries(readEntries());
    if (!request.hide() && !confirmed_output_.isEmpty() && confirmed_output_ == request.data_file) {
        request.warn_on_overwrite = false;  // asked when it was chosen
    }
    confirmed_output_.clear();
    const QString key = keyText();

    // The run goes on a thread of its own: the window keeps painting and
    // shows the step, its controls disabled, while every box the run shows
    // and every change it makes to the window is done here.
    BeginRun();
    GuiThreadUiPort port(ui_, this);
    port.onPause = [this](Wait why) {
        if (why == Wait::BeforeOpeningPage || why == Wait::BeforeDeletingPage) {
            ShowStep(QStringLiteral("Showing the images in the browser"));
        } else if (why == Wait::AfterRun || why == Wait::AfterBrowserPage) {
            ShowStep(QStringLiteral("Finishing"));
        }
    };
    // A box with only OK says how the run went: the step it ended in is
    // over, and a busy bar behind the box would say otherwise.
    port.beforeMessage = [this](const Message &m) {
        if (m.buttons == MessageButtons::Ok && m.question == Question::None) {
            lblProgress->setVisible(false);
            prgProgress->setVisible(false);
        }
    };
    GuiThreadHost host(*this, this);
    Outcome outcome;
    QThread *worker =
        QThread::create([&] { outcome = PerformTheOperation(request, key, state, host, port); });
    worker->setObjectName(QStringLiteral("velta-run"));
    // Events until the run has ended, whatever asks the application to quit
    // meanwhile: the run may be waiting for an answer from this thread.
    bool finished = false;
    connect(worker, &QThread::finished, this, [&finished] { finished = true; });
    worker->start();
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    worker->wait();
    delete worker;
    EndRun(outcome.ok());
}

void frmMain::BeginRun() {
    running_ = true;
    EnableControls(false);
    lblCapacity->setVisible(false);
    lblProgress->setVisible(true);
    prgProgress->setVisible(true);
    ShowStep(QStringLiteral("Checking the entries"));
    setCursor(Qt::BusyCursor);
}

void frmMain::EndRun(bool done) {
    running_ = false;
    unsetCursor();
    lblProgress->setVisible(false);
    prgProgress->setVisible(false);
    EnableControls(true);
    UpdateCapacity();
    GotFocus();
    if (done) {
        SetTheFocus();
    }
    if (close_requested_) {
        close_requested_ = false;
        setWindowTitle(QString(windowTitle()).remove(QStringLiteral(" ") + kCloseDuringRun));
        lblProgress->setToolTip(QString());
        setToolTip(QString());
        close();
    }
}

void frmMain::stepStarted(RunStep step, int index, int count) {
    QString text = StepName(step);
    if (count > 1) {
        text += QStringLiteral(" (image %1 of %2)").arg(index + 1).arg(count);
    }
    ShowStep(text);
}

void frmMain::ShowStep(const QString &step) {
    step_ = step;
    lblProgress->setText(close_requested_ ? step + QStringLiteral("; then closing") : step);
    lblProgress->setVisible(true);
    prgProgress->setVisible(true);
    lblProgress->repaint();
}

// Said in the window rather than in a box: a box would stand among the
// run's own questions, which go on coming.
bool frmMain::ExplainCloseDuringRun() {
    if (!close_requested_) {
        close_requested_ = true;
        setWindowTitle(windowTitle() + QStringLiteral(" ") + kCloseDuringRun);
        lblProgress->setToolTip(kCloseDuringRunWhy);
        setToolTip(kCloseDuringRunWhy);
        ShowStep(step_);
    }
    return true;
}

// ---- Seams for settings files, the browser page and help ------------------------

// A cancelled dialog saves and loads nothing: writing to, or reloading over
// the entries from, a file the user did not just choose would lose work.
bool frmMain::cmdSaveState_Click(int index) {
    const bool save = index == 0;
    const QString title =
        save ? QStringLiteral("Specify folder and name of file in which to save the settings")
             : QStringLiteral("Specify folder and name of file from which to load the settings");
    // A name typed without an extension gets ".velta"; the load dialog also
    // shows files named otherwise.
    const QString filter = save ? QStringLiteral("Settings files (*.velta)")
                                : QStringLiteral("Settings files (*.velta);;All files (*)");
    const QString name = save ? ui_.saveFileName(title, filter, FileEntry::SettingsFile)
                              : ui_.openFileName(title, filter, FileEntry::SettingsFile);
    bool done = false;
    if (!name.isEmpty()) {
        // Names are case-sensitive here: the path stays as chosen.
        strSettingsFile = name;
        if (save && FileExists(strSettingsFile) && chkWarnOnOverwrite->isChecked() &&
            !AskYesNo(ui_, Question::ConfirmChosenFile,
                      QStringLiteral("The settings file ") + strSettingsFile + kCrLf +
                          QStringLiteral("already exists and will be overwritten.") +
                          QStringLiteral("  Is this OK?"),
                      MessageIcon::None, QStringLiteral("Confirm overwrite of file"))) {
            strSettingsFile.clear();
        }
        if (!strSettingsFile.isEmpty()) {
            done = save ? SaveSettings() : LoadSettings(strSettingsFile);
        }
    }
    SetTheFocus();
    return done;
}

bool frmMain::SaveSettings() {
    if (strSettingsFile.isEmpty()) {
        return false;
    }
    SaveModeFields();
    const SettingsEntries v = ToSettings(readEntries());
    QString error;
    const bool ok = WriteSettingsFile(strSettingsFile, v, error);
    if (!ok) {
        ShowOk(ui_, QStringLiteral("Error when attempting to save the settings: ") + error,
               MessageIcon::Exclamation, QStringLiteral("Save settings"));
    } else {
        settings_file_in_use_ = strSettingsFile;
        settings_snapshot_ = SettingsSnapshot();
    }
    SetTheFocus();
    return ok;
}

QByteArray frmMain::SettingsSnapshot() {
    QByteArray bytes;
    QString error;
    FormatSettings(ToSettings(readEntries()), bytes, error);
    return bytes;
}

bool frmMain::LoadSettings(const QString &path) {
    if (path.isEmpty()) {
        return false;
    }
    // Checked whole first: nothing of a file that is not all good is applied.
    const SettingsLoad loaded = LoadSettingsFile(path);
    if (loaded.ok) {
        WindowEntries e = readEntries();
        ApplySettings(loaded.entries, kSettingsLines, e);
        showEntries(e);
        ApplyOperationMode();
        settings_file_in_use_ = path;
        settings_snapshot_ = SettingsSnapshot();
    } else {
        ShowOk(ui_,
               QStringLiteral("Settings file partially or wholly invalid or out-of-date.") + kCrLf +
                   loaded.problem,
               MessageIcon::Exclamation, QStringLiteral("Invalid settings file"));
    }
    UpdateFileToolTips();
    GotFocus();
    return loaded.ok;
}

void frmMain::cmdHelp_Click() {
    ShowHelp(
        this, ui_, [](int16_t number) { return ProgramText(number); }, kManualPage);
}

// ---- Quitting ---------------------------------------------------------------

bool frmMain::cmdQuit_Click() {
    if (quitting_) {
        return true;
    }
    // Entries that equal the settings file last saved or loaded are saved.
    const bool saved = !settings_file_in_use_.isEmpty() && SettingsSnapshot() == settings_snapshot_;
    if (saved) {
        strSettingsFile = settings_file_in_use_;
    } else if (HasStoredEntries(astrModeFields)) {
        const MessageAnswer a =
            ui_.showMessage(Message{ProgramText(text::kQuitNotSaved) + kCrLf + kCrLf +
                                        ProgramText(text::kQuitSaveQuestion),
                                    Caption(cmdQuit), MessageIcon::None,
                                    MessageButtons::YesNoCancel, Question::SaveEntriesOnQuit});
        if (a == MessageAnswer::Cancel) {
            return false;
        }
        if (a == MessageAnswer::No) {
            // The next start restores the file last saved or loaded, if any.
            strSettingsFile = settings_file_in_use_;
        } else {
            if (!cmdSaveState_Click(0) || strSettingsFile.isEmpty()) {
                return false;  // not saved: stay, nothing is lost
            }
        }
    }
    WriteRegistryString(kHkeyCurrentUser, kRegistryKey, kCnfgValue, strSettingsFile);
    RemoveWorkingFolders(strVeltaFolder);
    ReleaseResources();
    quitting_ = true;
    Timer1->stop();
    return true;
}

void frmMain::WipeKey() { keyWindow->WipeKey(); }

void frmMain::ReleaseResources() {
    if (released_) {
        return;
    }
    released_ = true;
    WipeKey();
    Engine().deallocateBuffers();
}

void frmMain::closeEvent(QCloseEvent *event) {
    // Not while an operation runs: quitting releases the engine's buffers.
    // The window closes when the run has ended.
    if (!quitting_ && running_) {
        ExplainCloseDuringRun();
        event->ignore();
        return;
    }
    if (cmdQuit_Click()) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace velta
