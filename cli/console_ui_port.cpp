/*
 * Answers the core's questions for a terminal run from the --force and --overwrite flags instead
 * of asking, and writes every message to stderr through PrintError. File dialogs yield no name,
 * launching does nothing, and only delete retries actually wait.
 */
#include "console_ui_port.h"

#include <QThread>
#include <cstdio>

namespace velta::cli {

// CRLF becomes LF and all trailing newlines are dropped before exactly one is added, so
// "a\r\n\r\n" prints as "a" plus one newline. Each call is flushed at once.
void PrintError(const QString &text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (t.endsWith(QLatin1Char('\n'))) {
        t.chop(1);
    }
    const QByteArray bytes = t.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Ok-only messages return Ok without printing anything. Questions that have no flag are answered
// Cancel when Cancel is offered, otherwise No, also silently. Flag questions print the text and
// then the answer chosen.
MessageAnswer ConsoleUiPort::showMessage(const Message &message) {
    if (message.buttons == MessageButtons::Ok) {
        return MessageAnswer::Ok;
    }
    QString flag;
    bool yes = false;
    switch (message.question) {
    case Question::StegoImageKind:
        // Said before the work starts; a script that gave the image accepts it.
        PrintError(message.text);
        PrintError(QStringLiteral("Yes."));
        return MessageAnswer::Yes;
    case Question::OverwriteOutput:
        flag = QStringLiteral("--overwrite");
        yes = overwrite_;
        break;
    case Question::ProbablyTooSmall:
        flag = QStringLiteral("--force");
        yes = force_;
        break;
    default:
        // Nothing else is asked of a terminal (opening a file, saving entries).
        break;
    }
    if (flag.isEmpty()) {
        return message.buttons == MessageButtons::YesNoCancel ? MessageAnswer::Cancel
                                                              : MessageAnswer::No;
    }
    PrintError(message.text);
    if (yes) {
        PrintError(QStringLiteral("Yes (%1).").arg(flag));
        return MessageAnswer::Yes;
    }
    PrintError(message.question == Question::OverwriteOutput
                   ? QStringLiteral("No: give --overwrite to replace it.")
                   : QStringLiteral("No: give --force to proceed anyway."));
    return MessageAnswer::No;
}

// An empty name means no file was chosen.
QString ConsoleUiPort::openFileName(const QString &, const QString &, FileEntry) {
    return QString();
}
QString ConsoleUiPort::saveFileName(const QString &, const QString &, FileEntry) {
    return QString();
}

// Every other wait returns at once.
void ConsoleUiPort::pause(int milliseconds, Wait why) {
    // The other waits give a person time to look at a window.
    if (why == Wait::DeleteRetry) {
        QThread::msleep(static_cast<unsigned long>(milliseconds));
    }
}

// Nothing is opened; false reports that.
bool ConsoleUiPort::launch(const QUrl &) { return false; }

}  // namespace velta::cli
