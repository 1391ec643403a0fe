#pragma once
// A UiPort that answers from a queue and records everything shown, for
// tests. Boxes with only an OK button need no answer; every question and
// every file dialog takes the next queued answer, used once. A prompt with no
// answer queued (or of another kind than queued) is recorded in unexpected()
// and handed to the failure hook, then answered the safe way (No, Cancel, no
// file), so a test fails instead of blocking. Pauses are recorded, not slept;
// launches are recorded and answered with `launchAccepted`.
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "util/ui_port.h"

namespace velta {

struct ShownMessage {
    QString text;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    QString title;
    MessageAnswer answer = MessageAnswer::Ok;
    Question question = Question::None;
};

struct ShownFileDialog {
    bool save = false;
    QString title;
    QString filter;
    QString answer;
    FileEntry entry = FileEntry::DataFile;
};

class ScriptedUiPort : public UiPort {
public:
    // Queue the answer to the next question; `expected_title`, when given,
    // must match the question's title.
    void answerQuestion(MessageAnswer answer, const QString &expected_title = QString());
    // Queue the file name the next file dialog returns (empty: cancelled).
    void answerFileDialog(const QString &path);

    MessageAnswer showMessage(const Message &message) override;
    QString openFileName(const QString &title, const QString &filter, FileEntry entry) override;
    QString saveFileName(const QString &title, const QString &filter, FileEntry entry) override;
    void pause(int milliseconds, Wait why) override;
    bool launch(const QUrl &url) override;

    const QList<ShownMessage> &messages() const { return messages_; }
    const QList<ShownFileDialog> &fileDialogs() const { return dialogs_; }
    const QList<int> &pauses() const { return pauses_; }
    const QList<Wait> &waits() const { return waits_; }
    // Local files as paths, web addresses as they are.
    const QStringList &launched() const { return launched_; }
    QStringList titles() const;
    const QStringList &unexpected() const { return unexpected_; }
    // Answers queued but never asked for.
    int pendingAnswers() const { return static_cast<int>(questions_.size() + files_.size()); }
    void clearRecord();

    // What launch() answers: true, the desktop took it.
    bool launchAccepted = true;
    // Called with a description of each unexpected prompt (a test passes
    // ADD_FAILURE here).
    std::function<void(const QString &)> onUnexpected;
    // Called after each pause, on the thread that paused (a run may pause on
    // a thread of its own).
    std::function<void(int)> onPause;
    // Called with each launched file or address before it is answered.
    std::function<void(const QString &)> onLaunch;

private:
    struct QueuedQuestion {
        MessageAnswer answer;
        QString title;
    };
    void fail(const QString &what);
    QString fileDialog(bool save, const QString &title, const QString &filter, FileEntry entry);

    QList<QueuedQuestion> questions_;
    QStringList files_;
    QList<ShownMessage> messages_;
    QList<ShownFileDialog> dialogs_;
    QList<int> pauses_;
    QList<Wait> waits_;
    QStringList launched_;
    QStringList unexpected_;
};

}  // namespace velta
