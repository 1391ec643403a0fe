#include "frmKey.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>

#include "util/digest.h"
#include "util/fileutil.h"
#include "util/keyderivation.h"
#include "twips.h"

namespace velta {

const QString frmKey::kCaption =
    QStringLiteral("Enter the key (%1-%2 characters, spaces ignored, case not significant):")
        .arg(kMinKeyLength)
        .arg(kMaxKeyLength);

namespace {
constexpr int kMargin = 150;  // twips from the right edge and between buttons
constexpr int kLeft = 105;
constexpr int kRow1Top = 105;
constexpr int kRow2Top = 600;
constexpr int kRowHeight = 375;
constexpr int kButtonWidth = 1140;
constexpr int kLabelWidth = 1500;
constexpr int kClientHeight = 1110;
constexpr int kDesignWidth = 11910;
}  // namespace

frmKey::frmKey(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmKey"));
    setWindowTitle(kCaption);
    setModal(true);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(9.75);
    setFont(arial);

    txbKey = new QLineEdit(this);
    txbKey->setObjectName(QStringLiteral("txbKey"));
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    mono.setPointSizeF(9.75);
    txbKey->setFont(mono);
    txbKey->setMaxLength(intMaxKeyLength);

    lblChecksumIs = new QLabel(QStringLiteral("Checksum is 2222."), this);
    lblChecksumIs->setObjectName(QStringLiteral("lblChecksumIs"));
    lblUseThisKey = new QLabel(QStringLiteral("Use this key?"), this);
    lblUseThisKey->setObjectName(QStringLiteral("lblUseThisKey"));
    lblUseThisKey->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cmdYes = new QPushButton(QStringLiteral("&Yes"), this);
    cmdYes->setObjectName(QStringLiteral("cmdYes"));
    cmdNo = new QPushButton(QStringLiteral("&No"), this);
    cmdNo->setObjectName(QStringLiteral("cmdNo"));
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // Enter presses the focused button; in the key box it presses Yes, which
    // is shown only for an admissible key (else Enter does nothing).
    for (QPushButton *b : {cmdYes, cmdNo, cmdCancel}) {
        b->setAutoDefault(true);
    }
    cmdYes->setDefault(true);

    connect(txbKey, &QLineEdit::textChanged, this, [this] { txbKey_Change(); });
    txbKey->installEventFilter(this);
    connect(cmdYes, &QPushButton::clicked, this, [this] { cmdYes_Click(); });
    connect(cmdNo, &QPushButton::clicked, this, [this] { cmdNo_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });

    resize(Px(kDesignWidth, this), Px(kClientHeight, this));
    LayOut();
}

QString frmKey::keyText() const { return txbKey->text(); }

void frmKey::setKeyText(const QString &text) { txbKey->setText(text); }

void frmKey::LayOut() {
    const int w = Twips(width(), this);
    PlaceTwips(txbKey, kLeft, kRow1Top, w - kMargin - kLeft, kRowHeight);
    const int cancel_left = w - kMargin - kButtonWidth;
    const int no_left = cancel_left - kMargin - kButtonWidth;
    const int yes_left = no_left - kMargin - kButtonWidth;
    PlaceTwips(cmdCancel, cancel_left, kRow2Top, kButtonWidth, kRowHeight);
    PlaceTwips(cmdNo, no_left, kRow2Top, kButtonWidth, kRowHeight);
    PlaceTwips(cmdYes, yes_left, kRow2Top, kButtonWidth, kRowHeight);
    PlaceTwips(lblUseThisKey, yes_left - kMargin - kLabelWidth, kRow2Top, kLabelWidth, kRowHeight);
    PlaceTwips(lblChecksumIs, kLeft, kRow2Top, 2400, kRowHeight);
}

void frmKey::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    LayOut();
}

void frmKey::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    Place();  // the frame is known only once shown
    LayOut();
    cmdCancel->setVisible(true);
    for (QWidget *w :
         {static_cast<QWidget *>(cmdYes), static_cast<QWidget *>(cmdNo),
          static_cast<QWidget *>(lblChecksumIs), static_cast<QWidget *>(lblUseThisKey)}) {
        w->setVisible(false);
    }
    blnCancel = false;
    txbKey->setMaxLength(intMaxKeyLength);
    strKeyOnEntry = txbKey->text();
    txbKey_Change();
    txbKey->setFocus();
    txbKey->setCursorPosition(static_cast<int>(txbKey->text().size()));
    caret_after_key_ = true;
}

// Showing a dialog, and activating it, hand its focus widget a focus event
// that selects the whole text; the first key pressed would then replace the
// key. Until the person types, the caret goes after the key instead.
bool frmKey::eventFilter(QObject *watched, QEvent *event) {
    if (watched == txbKey) {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) {
            caret_after_key_ = false;
        } else if (event->type() == QEvent::FocusIn && caret_after_key_) {
            QTimer::singleShot(0, this, [this] {
                if (caret_after_key_) {
                    txbKey->deselect();
                    txbKey->setCursorPosition(static_cast<int>(txbKey->text().size()));
                }
            });
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmKey::txbKey_Change() {
    const bool admissible = KeyIsAdmissible(txbKey->text(), intMinKeyLength);
    for (QWidget *w :
         {static_cast<QWidget *>(cmdYes), static_cast<QWidget *>(cmdNo),
          static_cast<QWidget *>(lblChecksumIs), static_cast<QWidget *>(lblUseThisKey)}) {
        w->setVisible(admissible);
    }
    if (admissible) {
        QString reduced = ReducedKey(txbKey->text());
        intKeyChecksum = KeyChecksum(reduced);
        WipeText(reduced);
        lblChecksumIs->setText(QStringLiteral("Checksum is %1.").arg(intKeyChecksum));
    }
}

void frmKey::Place() {
    if (place_over_ == nullptr) {
        return;
    }
    const QRect main = place_over_->frameGeometry();
    resize(place_over_->width(), height());
    // Until the window manager has framed this window its frame is unknown:
    // it frames it as it framed the main window.
    QMargins frame(geometry().left() - frameGeometry().left(),
                   geometry().top() - frameGeometry().top(),
                   frameGeometry().right() - geometry().right(),
                   frameGeometry().bottom() - geometry().bottom());
    if (frame.isNull()) {
        const QRect client = place_over_->geometry();
        frame = QMargins(client.left() - main.left(), client.top() - main.top(),
                         main.right() - client.right(), main.bottom() - client.bottom());
    }
    const QSize outer = size().grownBy(frame);
    const int pixel = Px(tppy_, this);
    QPoint at(main.left(), main.top() + main.height() - outer.height() - 3 * pixel);
    // On the screen, whatever the main window's place.
    if (const QScreen *s = place_over_->screen()) {
        const QRect a = s->availableGeometry();
        at.setX(std::clamp(at.x(), a.left(), qMax(a.left(), a.right() + 1 - outer.width())));
        at.setY(std::clamp(at.y(), a.top(), qMax(a.top(), a.bottom() + 1 - outer.height())));
    }
    move(at);  // a window's position is its frame's
}

void frmKey::KeyboardWithDisplay(const QWidget *main_window, int intTPPY) {
    place_over_ = main_window;
    tppy_ = intTPPY > 0 ? intTPPY : 15;
    Place();
    exec();
}

void frmKey::cmdYes_Click() {
    // Only spaces are trimmed: inner ones stay and ReducedKey ignores them.
    {
        QString text = txbKey->text();
        if (text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' '))) {
            txbKey->setText(TrimSpaces(text));
            WipeText(text);  // the untrimmed buffer, now ours alone
        }
    }
    WipeText(strKeyOnEntry);  // needed only while the window is open
    done(QDialog::Accepted);
}

void frmKey::cmdNo_Click() {
    WipeKey();
    done(QDialog::Accepted);
}

void frmKey::cmdCancel_Click() {
    // The box gives up the edited text and takes the one held on entry
    // (sharing its buffer: the box is now that text's one owner).
    QString edited = txbKey->text();
    txbKey->setText(strKeyOnEntry);
    strKeyOnEntry.clear();
    WipeText(edited);
    blnCancel = true;
    done(QDialog::Rejected);
}

void frmKey::reject() { cmdCancel_Click(); }

// The box's text buffer is reached through a copy that shares it: once the
// box holds another text, the copy is that buffer's only owner and is
// overwritten in place. What QLineEdit keeps privately (its undo steps and
// the text of its layout) is released by setText without being overwritten;
// that is out of the program's reach.
void frmKey::WipeKey() {
    QString text = txbKey->text();
    txbKey->setText(QString());
    WipeText(text);
    WipeText(strKeyOnEntry);
    intKeyChecksum = -1;
}

}  // namespace velta
