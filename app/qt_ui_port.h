#pragma once
// The real user-interface port: QMessageBox, QFileDialog, a pause that keeps
// the windows painted, and the desktop's handlers for files and addresses.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "util/ui_port.h"

namespace velta {

class QtUiPort : public UiPort {
public:
    explicit QtUiPort(QWidget *owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget *owner) { owner_ = owner; }
    // Qt's own file dialog instead of the desktop's (tests fill its widgets).
    void setNativeDialogs(bool native) { native_dialogs_ = native; }
    // The program that hands files and addresses to the desktop (found on
    // PATH), and how long it may take to say that it failed. A launcher
    // still running after that is taken to have started the application.
    void setLauncher(const QString &program, int refusal_ms) {
        launcher_ = program;
        refusal_ms_ = refusal_ms;
    }

    MessageAnswer showMessage(const Message &message) override;
    QString openFileName(const QString &title, const QString &filter, FileEntry entry) override;
    QString saveFileName(const QString &title, const QString &filter, FileEntry entry) override;
    void pause(int milliseconds, Wait why) override;
    bool launch(const QUrl &url) override;

private:
    QString fileName(bool save, const QString &title, const QString &filter, FileEntry entry);
    // Runs the GUI thread's events for at most `milliseconds` or until
    // `done` holds, with the owner's window disabled meanwhile, so that
    // input is neither held for later nor taken by controls that look ready.
    void waitPainting(int milliseconds, const std::function<bool()> &done);

    QPointer<QWidget> owner_;
    bool native_dialogs_ = true;
    QString launcher_ = QStringLiteral("xdg-open");
    int refusal_ms_ = 3000;
};

// "*.ext" of the first pattern of a dialog filter ("PNG files (*.png)"),
// without "*."; empty when there is none.
QString FirstFilterSuffix(const QString &filter);

}  // namespace velta
