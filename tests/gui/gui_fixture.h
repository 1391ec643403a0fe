/*
 * Builds a real frmMain for GUI tests, wired to a ScriptedUiPort that supplies answers to its
 * dialogs and records what it shows, together with small file and event-loop helpers. SetUp gives
 * each test a fresh temporary folder with run, config and files subfolders. It points
 * XDG_RUNTIME_DIR and the user QSettings path into that folder, loads the window, and clears the
 * record. Any answer a test needs must be queued on the port before the action that asks for it.
 * TearDown fails the test if queued answers were never used, then quits while declining to save
 * and destroys the window.
 */
#pragma once
// A real main window, offscreen, with scripted answers, its own
// configuration store and its own working folder.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "support/scripted_ui_port.h"
#include "frmKey.h"
#include "frmMain.h"

namespace velta::test {

inline QByteArray ReadAll(const QString &path) {
    QFile f(path);
    // A missing or unreadable file reads as empty, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Data that compresses in parts and not in others, like a real file.
inline QByteArray SampleData(int size, uint32_t seed) {
    // At each step of a linear congruential state, a top four bits below 4 (4 chances in 16)
    // appends a 44-character phrase that compresses well; otherwise one byte from bits 16 to 23 is
    // appended. The last append can overshoot, so truncate trims the result to exactly `size`.
    QByteArray out;
    out.reserve(size);
    uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        if ((x >> 28) < 4) {
            out.append("the quick brown fox jumps over the lazy dog ");
        } else {
            out.append(static_cast<char>(x >> 16));
        }
    }
    out.truncate(size);
    return out;
}

inline QString Corpus(const char *name) {
    return QStringLiteral(VELTA_TEST_DATA_DIR "/") + QLatin1String(name);
}

// Processes events until `done` holds (QTRY_ style); false on time-out.
inline bool WaitFor(const std::function<bool()> &done, int timeout_ms = 5000) {
    const QDeadlineTimer deadline(timeout_ms);
    // done() is tested before the deadline, so a condition that is already true returns at once.
    // Each pass processes events for at most 20 ms.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        QDir(tmp.path()).mkpath(QStringLiteral("run"));
        QDir(tmp.path()).mkpath(QStringLiteral("config"));
        QDir(tmp.path()).mkpath(QStringLiteral("files"));
        // Both are set before the window is built, so it reads and writes only this test's runtime
        // and configuration folders.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("run"))));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           tmp.filePath(QStringLiteral("config")));
        ui.onUnexpected = [](const QString &what) { ADD_FAILURE() << what.toStdString(); };
        w = std::make_unique<frmMain>(ui);
        ASSERT_TRUE(w->Form_Load());
        // Whatever loading recorded is cleared, so each test's checks see only what the test
        // itself causes.
        ui.clearRecord();
    }

    void TearDown() override {
        if (w) {
            // Checked before quit(), which queues and uses up its own answer.
            EXPECT_EQ(ui.pendingAnswers(), 0) << "answers queued but never asked for";
            quit();
            w.reset();
        }
    }

    // Quits, declining to save any stored entries.
    void quit() {
        // The save question comes only when entries are stored, so the answer is queued only then.
        if (HasStoredEntries(w->astrModeFields)) {
            ui.answerQuestion(MessageAnswer::No, QStringLiteral("Quit"));
        }
        EXPECT_TRUE(w->cmdQuit_Click());
    }

    QString file(const QString &name) const {
        return tmp.filePath(QStringLiteral("files/") + name);
    }
    QString workingBase() const { return tmp.filePath(QStringLiteral("run/velta")); }

    template <typename T>
    T *child(const QString &name) const {
        T *c = w->findChild<T *>(name);
        // The failure is non-fatal, and the lookup still returns nullptr.
        EXPECT_NE(c, nullptr) << name.toStdString();
        return c;
    }
    void click(const QString &name) { child<QAbstractButton>(name)->click(); }
    // A button's caption as shown, without its mnemonic marker.
    QString caption(const QString &name) const { return Caption(child<QAbstractButton>(name)); }
    QString text(const QString &name) const { return child<QLineEdit>(name)->text(); }

    void setKey(const QString &key) { w->keyWindow->setKeyText(key); }

    // Fills the boxes through the file dialogs, as a user would.
    void chooseHideFiles(const QString &data, const QString &original, const QString &stego) {
        // Each answer is queued before the click that opens its dialog.
        ui.answerFileDialog(data);
        click(QStringLiteral("cmdMessageFile"));
        ui.answerFileDialog(original);
        click(QStringLiteral("cmdImageFile(0)"));
        ui.answerFileDialog(stego);
        click(QStringLiteral("cmdImageFile(1)"));
    }

    // What the desktop was asked to open, in order.
    const QStringList &launched() const { return ui.launched(); }

    QTemporaryDir tmp;
    ScriptedUiPort ui;
    std::unique_ptr<frmMain> w;
};

}  // namespace velta::test
