#pragma once
// The real user-interface port: QMessageBox, QFileDialog, a pause that keeps
// the windows painted, and the desktop's handlers for files and addresses.
#include <QPointer>
#include <QWidget>

#include "util/ui_port.h"

namespace velta {

class QtUiPort : public UiPort {
public:
    explicit QtUiPort(QWidget *owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget *owner) { owner_ = owner; }

    MessageAnswer showMessage(const Message &message) override;
    QString openFileName(const QString &title, const QString &filter) override;
    QString saveFileName(const QString &title, const QString &filter) override;
    void pause(int milliseconds, Wait why) override;
    bool launch(const QUrl &url) override;

private:
    QPointer<QWidget> owner_;
};

}  // namespace velta
