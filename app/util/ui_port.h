#pragma once
// The one boundary between the program and the person at the screen: message
// boxes, questions, file dialogs, pauses and handing documents or web pages
// to the desktop. The windows pass the Qt implementation (QtUiPort in the
// gui layer), the command-line front end its console port, tests a scripted
// one. Questions and pauses carry what they are about, so a front end that
// answers them never reads their words.
#include <QString>
#include <QUrl>

namespace velta {

// Stop = Critical, exclamation = Warning, information = Information.
enum class MessageIcon { None, Critical, Exclamation, Information };
enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

// What a box decides. Every box with more than an OK button names one.
enum class Question {
    None,               // OK only: information, a refusal or an error
    OverwriteOutput,    // a run is about to replace an existing output file
    ConfirmChosenFile,  // a file just chosen for writing exists
    ProbablyTooSmall,   // the data may not fit the image: go on anyway?
    StegoImageKind,     // the stego PNG cannot keep the original's kind (and grows): go on?
    OpenExtractedFile,  // open the file just extracted?
    SaveEntriesOnQuit,  // the entries are not saved: save them before quitting?
};

struct Message {
    QString text;  // line breaks are CR LF
    QString title;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    Question question = Question::None;
};

// Why the program waits. A front end without a window may skip the waits
// that only give a person time to look; the retries of a deletion it keeps.
enum class Wait {
    AfterRun,            // the window re-enables itself after a run
    AfterBrowserPage,    // the browser had time to show both images
    BeforeOpeningPage,   // the page is complete on disk before a browser reads it
    BeforeDeletingPage,  // the browser has read the page
    DeleteRetry,         // a file held by another process may be released
    NewName,             // a name just found free settles
};

// The box a file dialog fills; each remembers its own folder.
enum class FileEntry { DataFile, OriginalImage, StegoImage, SettingsFile };

class UiPort {
public:
    virtual ~UiPort() = default;

    // A modal message box; returns the button pressed (closing the box counts
    // as Cancel for Yes/No/Cancel, as No for Yes/No, as Ok for OK).
    virtual MessageAnswer showMessage(const Message &message) = 0;

    // Open and Save dialogs with no preset name; `filter` in Qt's form
    // ("PNG files (*.png)", alternatives separated by ";;"), empty for all
    // files. A Save dialog accepts a name that does not exist yet and asks
    // nothing about an existing one (the program asks its own question); a
    // name typed without an extension gets the filter's first one. Each
    // entry opens in the folder it was last used in. Empty result: cancelled.
    virtual QString openFileName(const QString &title, const QString &filter, FileEntry entry) = 0;
    virtual QString saveFileName(const QString &title, const QString &filter, FileEntry entry) = 0;

    // A fixed wait; a window keeps itself painted meanwhile. Unlike the other
    // calls it may come from the thread a run goes on in.
    virtual void pause(int milliseconds, Wait why) = 0;

    // Hands a local file or a web address to the desktop's handler for it.
    // True when the handler took it; a handler that could not be started or
    // reported a failure is false.
    virtual bool launch(const QUrl &url) = 0;
};

// Shorthands for the common shapes.
inline void ShowOk(UiPort &ui, const QString &text, MessageIcon icon, const QString &title) {
    ui.showMessage(Message{text, title, icon, MessageButtons::Ok, Question::None});
}
inline bool AskYesNo(UiPort &ui, Question question, const QString &text, MessageIcon icon,
                     const QString &title) {
    return ui.showMessage(Message{text, title, icon, MessageButtons::YesNo, question}) ==
           MessageAnswer::Yes;
}

}  // namespace velta
