#pragma once
// A run goes on a thread of its own so that the windows keep painting; what
// it asks of the person and of the window is done on the windows' thread,
// while the run waits for the answer. One run at a time: the engine is
// process-wide.
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <functional>
#include <type_traits>
#include <utility>

#include "driver/operation.h"
#include "util/ui_port.h"

namespace velta {

// Calls `f` on the thread of `context` and returns its result; directly when
// already there.
template <typename F>
auto OnThreadOf(QObject *context, F &&f) -> decltype(f()) {
    if (QThread::currentThread() == context->thread()) {
        return f();
    }
    if constexpr (std::is_void_v<decltype(f())>) {
        QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::BlockingQueuedConnection);
    } else {
        decltype(f()) result{};
        QMetaObject::invokeMethod(
            context, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// Every call but the pause is carried to the windows' thread; a pause is
// kept on the run's thread, where it holds up nothing the person sees.
class GuiThreadUiPort : public UiPort {
public:
    GuiThreadUiPort(UiPort &inner, QObject *gui) : inner_(inner), gui_(gui) {}
    // Told on the windows' thread what the run waits for, before it waits.
    std::function<void(Wait)> onPause;
    // Given each message on the windows' thread before it is shown.
    std::function<void(const Message &)> beforeMessage;
    MessageAnswer showMessage(const Message &message) override {
        return OnThreadOf(gui_, [&] {
            if (beforeMessage) {
                beforeMessage(message);
            }
            return inner_.showMessage(message);
        });
    }
    QString openFileName(const QString &title, const QString &filter, FileEntry entry) override {
        return OnThreadOf(gui_, [&] { return inner_.openFileName(title, filter, entry); });
    }
    QString saveFileName(const QString &title, const QString &filter, FileEntry entry) override {
        return OnThreadOf(gui_, [&] { return inner_.saveFileName(title, filter, entry); });
    }
    void pause(int milliseconds, Wait why) override {
        if (onPause) {
            OnThreadOf(gui_, [&] { onPause(why); });
        }
        inner_.pause(milliseconds, why);
    }
    bool launch(const QUrl &url) override {
        return OnThreadOf(gui_, [&] { return inner_.launch(url); });
    }

private:
    UiPort &inner_;
    QObject *gui_;
};

class GuiThreadHost : public OperationHost {
public:
    GuiThreadHost(OperationHost &inner, QObject *gui) : inner_(inner), gui_(gui) {}
    QString reportText() const override {
        return OnThreadOf(gui_, [&] { return inner_.reportText(); });
    }
    void setReportText(const QString &text) override {
        OnThreadOf(gui_, [&] { inner_.setReportText(text); });
    }
    void gotFocus() override {
        OnThreadOf(gui_, [&] { inner_.gotFocus(); });
    }
    void setTheFocus() override {
        OnThreadOf(gui_, [&] { inner_.setTheFocus(); });
    }
    void enableControls(bool enable) override {
        OnThreadOf(gui_, [&] { inner_.enableControls(enable); });
    }
    void saveModeFields() override {
        OnThreadOf(gui_, [&] { inner_.saveModeFields(); });
    }
    void stepStarted(RunStep step, int index, int count) override {
        OnThreadOf(gui_, [&] { inner_.stepStarted(step, index, count); });
    }

private:
    OperationHost &inner_;
    QObject *gui_;
};

}  // namespace velta
