#pragma once
// Answers the program's real modal windows as a person would: whenever a
// modal window is up, takes the next expected answer, checks that the window
// is the one expected, fills its widgets and presses its button. A window
// that comes unexpected, or is not the one expected, is recorded as a
// failure and closed, so a test fails instead of hanging.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>

#include "frmKey.h"

namespace velta::test {

class DialogDriver {
public:
    DialogDriver() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    // A file dialog titled `title`, of the kind given (Save: it accepts a
    // name that does not exist), answered by typing `name` and pressing its
    // Open or Save button. `look` sees the dialog first.
    void fileDialog(const QString &title, bool save, const QString &name,
                    std::function<void(QFileDialog &)> look = {}) {
        Step s{Step::File, title, save, name, QMessageBox::NoButton, {}};
        if (look) {
            s.look = [look](QWidget &w) {
                if (auto *d = qobject_cast<QFileDialog *>(&w)) look(*d);
            };
        }
        steps_.append(std::move(s));
    }
    // A message box titled `title`, answered with `button`.
    void messageBox(const QString &title, QMessageBox::StandardButton button,
                    std::function<void(QMessageBox &)> look = {}) {
        Step s{Step::Message, title, false, QString(), button, {}};
        if (look) {
            s.look = [look](QWidget &w) {
                if (auto *b = qobject_cast<QMessageBox *>(&w)) look(*b);
            };
        }
        steps_.append(std::move(s));
    }
    // The key window: `key` typed into its box, then Enter.
    void keyWindow(const QString &key) {
        steps_.append(Step{Step::Key, frmKey::kCaption, false, key, QMessageBox::NoButton, {}});
    }

    const QStringList &failures() const { return failures_; }
    // Titles of the windows answered, in order.
    const QStringList &answered() const { return answered_; }
    int pending() const { return static_cast<int>(steps_.size()); }

private:
    struct Step {
        enum Kind { File, Message, Key } kind;
        QString title;
        bool save;
        QString text;
        QMessageBox::StandardButton button;
        std::function<void(QWidget &)> look;
    };

    void fail(QWidget *modal, const QString &why) {
        failures_ << why;
        if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }

    void poll() {
        QWidget *modal = QApplication::activeModalWidget();
        // A window answered while another opened over it may still be the
        // active one for a moment.
        if (modal == nullptr || !modal->isVisible() || done_.contains(modal)) {
            return;
        }
        done_.removeAll(nullptr);
        done_.append(modal);
        if (qEnvironmentVariableIsSet("VELTA_DRIVER_TRACE")) {
            auto *b = qobject_cast<QMessageBox *>(modal);
            qInfo("modal: %p %s | %s", static_cast<void *>(modal), qPrintable(modal->windowTitle()),
                  b ? qPrintable(b->text()) : "");
        }
        if (steps_.isEmpty()) {
            fail(modal, QStringLiteral("unexpected window \"%1\"").arg(modal->windowTitle()));
            return;
        }
        const Step step = steps_.takeFirst();
        if (modal->windowTitle() != step.title) {
            fail(modal, QStringLiteral("window \"%1\" came where \"%2\" was expected")
                            .arg(modal->windowTitle(), step.title));
            return;
        }
        answered_ << step.title;
        if (step.look) {
            step.look(*modal);
        }
        switch (step.kind) {
        case Step::File: answerFile(modal, step); break;
        case Step::Message: answerMessage(modal, step); break;
        case Step::Key: answerKey(modal, step); break;
        }
    }

    void answerFile(QWidget *modal, const Step &step) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (dialog == nullptr) {
            fail(modal, QStringLiteral("\"%1\" is not a file dialog").arg(step.title));
            return;
        }
        const bool save = dialog->acceptMode() == QFileDialog::AcceptSave;
        if (save != step.save) {
            fail(modal,
                 QStringLiteral("\"%1\" is an %2 dialog")
                     .arg(step.title, save ? QStringLiteral("Save") : QStringLiteral("Open")));
            return;
        }
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QPushButton *accept =
            buttons ? buttons->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Open)
                    : nullptr;
        if (name == nullptr || accept == nullptr) {
            fail(modal, QStringLiteral("\"%1\" has no name box or no button").arg(step.title));
            return;
        }
        name->setText(step.text);
        // The dialog reads its folder in the background: a name it has not
        // seen yet is accepted a moment later, as for a person typing.
        QDeadlineTimer patience(2000);
        while (!accept->isEnabled() && !patience.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            name->setText(QString());
            name->setText(step.text);
        }
        if (!accept->isEnabled()) {
            fail(modal, QStringLiteral("\"%1\" refuses %2").arg(step.title, step.text));
            return;
        }
        accept->click();
    }

    void answerMessage(QWidget *modal, const Step &step) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QAbstractButton *button = box ? box->button(step.button) : nullptr;
        if (button == nullptr) {
            fail(modal, QStringLiteral("\"%1\" has not the button asked for").arg(step.title));
            return;
        }
        button->click();
    }

    void answerKey(QWidget *modal, const Step &step) {
        auto *key = qobject_cast<frmKey *>(modal);
        if (key == nullptr) {
            fail(modal, QStringLiteral("\"%1\" is not the key window").arg(step.title));
            return;
        }
        // As typed: after what the box holds, then Enter.
        QTest::keyClicks(key->txbKey, step.text);
        QTest::keyClick(key->txbKey, Qt::Key_Return);
    }

    QTimer timer_;
    QList<Step> steps_;
    QList<QPointer<QWidget>> done_;
    QStringList failures_;
    QStringList answered_;
};

}  // namespace velta::test
