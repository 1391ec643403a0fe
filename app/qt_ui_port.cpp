/*
 * Shows messages and file dialogs as modal Qt widgets over the owner widget, and waits and
 * launches in a way that keeps the GUI thread's windows painted. Both file dialogs go through
 * fileName, which opens in the folder remembered for the entry and stores the chosen file's folder
 * back. On the GUI thread, pause and launch share waitPainting, a nested event loop that runs with
 * the owner's window disabled; on other threads they block instead. launch prefers the configured
 * launcher program and turns to the desktop service when the launcher is not found or does not
 * start.
 */
#include "qt_ui_port.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <algorithm>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "persist/registry.h"

namespace velta {

namespace {

// True only when an application object exists and the caller is on that object's thread; without
// an application it is false, so pause sleeps rather than running events.
bool OnGuiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A dialog no larger than the screen (at a large scale Qt's file dialog is
// not), its frame included, and on it.
void FitOnScreen(QWidget *dialog, const QWidget *owner) {
    // Uses the owner's screen when it has one, else the primary screen; with no screen at all the
    // dialog is left as it is.
    const QScreen *screen = owner != nullptr && owner->screen() != nullptr
                                ? owner->screen()
                                : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // The frame is unknown before the window manager frames the dialog.
    const QRect available = screen->availableGeometry().adjusted(8, 40, -8, -8);
    // The size is at least the hint and the current size, and at most the margined area: with an
    // available area of 1024x768, a 1200x900 hint becomes 1008x720.
    const QSize size = dialog->sizeHint().expandedTo(dialog->size()).boundedTo(available.size());
    dialog->resize(size);
    QRect r(QPoint(0, 0), size);
    // Centred on the owner's window when that window is shown, otherwise on the screen.
    r.moveCenter(owner != nullptr && owner->isVisible() ? owner->frameGeometry().center()
                                                        : available.center());
    // The clamp bounds never cross, because the size was already bounded to the area; an edge past
    // the area is pulled back so the whole dialog stays inside.
    r.moveLeft(std::clamp(r.left(), available.left(), available.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), available.top(), available.bottom() + 1 - r.height()));
    dialog->move(r.topLeft());
}

}  // namespace

// Takes the first "*.ext" anywhere in the filter, so "Images (*.png *.bmp)" gives "png"; "*" or
// "*.*" gives empty, and then no default suffix is set.
QString FirstFilterSuffix(const QString &filter) {
    static const QRegularExpression kPattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
    const QRegularExpressionMatch m = kPattern.match(filter);
    return m.hasMatch() ? m.captured(1) : QString();
}

MessageAnswer QtUiPort::showMessage(const Message &message) {
    const MessageButtons buttons = message.buttons;
    // Modal on the owner widget, which may be null.
    QMessageBox box(owner_);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowTitle(message.title);
    // The texts carry CR LF line breaks; a label wants LF.
    box.setText(QString(message.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    switch (message.icon) {
    case MessageIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    }
    // Escape, and so closing the box, answers No for YesNo and Cancel for YesNoCancel.
    switch (buttons) {
    case MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    case MessageButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    // Ok, or any result not listed, is read as the answer Escape would give for this button set.
    default:
        return buttons == MessageButtons::Ok      ? MessageAnswer::Ok
               : buttons == MessageButtons::YesNo ? MessageAnswer::No
                                                  : MessageAnswer::Cancel;
    }
}

QString QtUiPort::fileName(bool save, const QString &title, const QString &filter,
                           FileEntry entry) {
    // This entry's remembered folder; an empty or vanished one falls back to the process's working
    // folder.
    QString folder = ReadDialogFolder(entry);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::currentPath();
    }
    QFileDialog dialog(owner_, title, folder, filter);
    dialog.setObjectName(QStringLiteral("fileDialog"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // An output need not exist; an input must.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QFileDialog::Options options;
    if (save) {
        // The overwrite question is the program's own (it honours "Warn
        // before overwrite").
        options |= QFileDialog::DontConfirmOverwrite;
        // Appended when the typed name has no extension; an empty suffix adds nothing.
        dialog.setDefaultSuffix(FirstFilterSuffix(filter));
    } else {
        options |= QFileDialog::ReadOnly;
    }
    if (!native_dialogs_) {
        options |= QFileDialog::DontUseNativeDialog;
    }
    dialog.setOptions(options);
    FitOnScreen(&dialog, owner_);
    // Cancelling gives an empty string and leaves the remembered folder unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    const QString chosen = dialog.selectedFiles().constFirst();
    WriteDialogFolder(entry, QFileInfo(chosen).absolutePath());
    return chosen;
}

QString QtUiPort::openFileName(const QString &title, const QString &filter, FileEntry entry) {
    return fileName(false, title, filter, entry);
}

QString QtUiPort::saveFileName(const QString &title, const QString &filter, FileEntry entry) {
    return fileName(true, title, filter, entry);
}

void QtUiPort::waitPainting(int milliseconds, const std::function<bool()> &done) {
    // A QPointer, so a window destroyed during the nested loop reads as null and is not touched
    // afterwards.
    QPointer<QWidget> window = owner_ ? owner_->window() : nullptr;
    // Only a window this call disabled is re-enabled, so one that was already disabled stays
    // disabled.
    const bool disable = window && window->isEnabled();
    if (disable) {
        window->setEnabled(false);
    }
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    // The condition is polled every 20 ms; the single-shot deadline ends the loop even if it never
    // holds.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done && done()) {
            loop.quit();
        }
    });
    deadline.start(milliseconds);
    poll.start(20);
    // A condition that already holds returns at once; with no condition the loop runs until the
    // deadline.
    if (!(done && done())) {
        loop.exec();
    }
    if (disable && window) {
        window->setEnabled(true);
    }
}

void QtUiPort::pause(int milliseconds, Wait /*why*/) {
    if (!OnGuiThread()) {
        // A run on its own thread: the windows go on painting on theirs.
        QThread::msleep(static_cast<unsigned long>(qMax(0, milliseconds)));
        return;
    }
    waitPainting(milliseconds, {});
}

bool QtUiPort::launch(const QUrl &url) {
    // Searched on PATH; when it is not found, the desktop service opens the address itself.
    const QString program = QStandardPaths::findExecutable(launcher_);
    if (program.isEmpty()) {
        return QDesktopServices::openUrl(url);
    }
    // xdg-open hands the request on and reports by its exit status whether a
    // handler took it (3: no handler, 4: the handler failed); the desktop
    // service would only say that xdg-open was started.
    auto *process = new QProcess;
    process->setProgram(program);
    // A local file is passed as a plain path, any other address as its text.
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString()});
    // The launcher gets no input and its output is discarded; its errors go to this process's
    // error output.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start();
    // A launcher that does not start within the refusal time is discarded and the desktop service
    // is tried instead.
    if (!process->waitForStarted(refusal_ms_)) {
        delete process;
        return QDesktopServices::openUrl(url);
    }
    // Waits at most the refusal time for the launcher to end: painting on the GUI thread, blocking
    // elsewhere.
    if (OnGuiThread()) {
        waitPainting(refusal_ms_, [process] { return process->state() == QProcess::NotRunning; });
    } else {
        process->waitForFinished(refusal_ms_);
    }
    if (process->state() != QProcess::NotRunning) {
        // Some launchers stay until the application they started ends.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        return true;
    }
    // A crash or any non-zero exit code, such as no handler, is reported as a failure.
    const bool ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    delete process;
    return ok;
}

}  // namespace velta
