#include "support/scripted_ui_port.h"

namespace velta {

void ScriptedUiPort::answerQuestion(MessageAnswer answer, const QString &expected_title) {
    questions_.append({answer, expected_title});
}

void ScriptedUiPort::answerFileDialog(const QString &path) { files_.append(path); }

void ScriptedUiPort::fail(const QString &what) {
    unexpected_.append(what);
    if (onUnexpected) {
        onUnexpected(what);
    }
}

// A message with only an OK button needs no queued answer and returns Ok; any other set of buttons
// must name its Question and uses up one queued answer.
MessageAnswer ScriptedUiPort::showMessage(const Message &message) {
    const QString &text = message.text;
    const QString &title = message.title;
    const MessageButtons buttons = message.buttons;
    ShownMessage shown{text, message.icon, buttons, title, MessageAnswer::Ok, message.question};
    if (buttons != MessageButtons::Ok && message.question == Question::None) {
        fail(QStringLiteral("question \"%1\" does not say what it decides").arg(title));
    }
    if (buttons != MessageButtons::Ok) {
        // This answer stays when no valid scripted answer applies: No for Yes/No, Cancel for the
        // other button sets.
        shown.answer = buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
        if (questions_.isEmpty()) {
            fail(QStringLiteral("unanswered question \"%1\": %2").arg(title, text));
        } else {
            // The queued answer is used up even when it is rejected, so later answers keep their
            // order.
            const QueuedQuestion next = questions_.takeFirst();
            // An empty expected title accepts any question.
            if (!next.title.isEmpty() && next.title != title) {
                fail(QStringLiteral("question \"%1\" came where \"%2\" was expected")
                         .arg(title, next.title));
            } else if (next.answer == MessageAnswer::Cancel &&
                       buttons != MessageButtons::YesNoCancel) {
                fail(QStringLiteral("Cancel queued for a Yes/No question \"%1\"").arg(title));
            } else if (next.answer == MessageAnswer::Ok) {
                fail(QStringLiteral("OK queued for a question \"%1\"").arg(title));
            } else {
                shown.answer = next.answer;
            }
        }
    }
    messages_.append(shown);
    return shown.answer;
}

QString ScriptedUiPort::fileDialog(bool save, const QString &title, const QString &filter,
                                   FileEntry entry) {
    ShownFileDialog shown{save, title, filter, QString(), entry};
    // With no queued path the dialog returns an empty string, as if the user had cancelled.
    if (files_.isEmpty()) {
        fail(QStringLiteral("unanswered file dialog \"%1\"").arg(title));
    } else {
        shown.answer = files_.takeFirst();
    }
    dialogs_.append(shown);
    return shown.answer;
}

QString ScriptedUiPort::openFileName(const QString &title, const QString &filter, FileEntry entry) {
    return fileDialog(false, title, filter, entry);
}

QString ScriptedUiPort::saveFileName(const QString &title, const QString &filter, FileEntry entry) {
    return fileDialog(true, title, filter, entry);
}

// Nothing actually waits; the length and the reason are recorded, and onPause lets a test act at
// that point.
void ScriptedUiPort::pause(int milliseconds, Wait why) {
    pauses_.append(milliseconds);
    waits_.append(why);
    if (onPause) {
        onPause(milliseconds);
    }
}

bool ScriptedUiPort::launch(const QUrl &url) {
    const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString();
    launched_.append(target);
    if (onLaunch) {
        onLaunch(target);
    }
    // launchAccepted decides what the code under test is told, whatever the target was.
    return launchAccepted;
}

QStringList ScriptedUiPort::titles() const {
    QStringList out;
    for (const ShownMessage &m : messages_) {
        out.append(m.title);
    }
    return out;
}

// Queued answers are kept, so a script can span a clear.
void ScriptedUiPort::clearRecord() {
    messages_.clear();
    dialogs_.clear();
    pauses_.clear();
    waits_.clear();
    launched_.clear();
    unexpected_.clear();
}

}  // namespace velta
