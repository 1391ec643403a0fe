#pragma once
// The run's questions answered from command-line flags, on standard error.
// A question is answered Yes only when its flag was given; either way the
// question and the answer are printed, so a refusal names the flag. Boxes
// with only an OK button print nothing here: the front end prints the
// outcome. Waits are kept only where a file is waited for; nothing is
// launched from a terminal.
#include <QString>

#include "util/ui_port.h"

namespace velta::cli {

class ConsoleUiPort : public UiPort {
public:
    ConsoleUiPort(bool force, bool overwrite) : force_(force), overwrite_(overwrite) {}

    MessageAnswer showMessage(const Message &message) override;
    QString openFileName(const QString &title, const QString &filter, FileEntry entry) override;
    QString saveFileName(const QString &title, const QString &filter, FileEntry entry) override;
    void pause(int milliseconds, Wait why) override;
    bool launch(const QUrl &url) override;

private:
    bool force_;
    bool overwrite_;
};

// Writes `text` to standard error, line breaks as "\n", ending in one.
void PrintError(const QString &text);

}  // namespace velta::cli
