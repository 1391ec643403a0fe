/*
 * Finds a chromium executable on the PATH and runs it headless on a local page with a temporary
 * profile. It reports true only when the browser exits normally with code 0 within 90 seconds, and
 * it can return the browser's standard output to the caller.
 */
#include "support/headless_chromium.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace velta::test {

QString ChromiumPath() { return QStandardPaths::findExecutable(QStringLiteral("chromium")); }

bool RunHeadlessChromium(const QString &page, const QStringList &extra, QByteArray *output) {
    const QString chromium = ChromiumPath();
    QTemporaryDir profile;
    // A missing browser and an unusable temporary folder both return false, just as a failing page
    // does.
    if (chromium.isEmpty() || !profile.isValid()) {
        return false;
    }
    QProcess p;
    // Its first run writes into HOME; keep that in the throwaway profile too.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), profile.path());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args = {QStringLiteral("--headless"),
                        QStringLiteral("--no-sandbox"),
                        QStringLiteral("--disable-gpu"),
                        QStringLiteral("--no-first-run"),
                        QStringLiteral("--disable-background-networking"),
                        QStringLiteral("--disable-component-update"),
                        QStringLiteral("--disable-sync"),
                        QStringLiteral("--user-data-dir=") + profile.filePath(QStringLiteral("p"))};
    // The caller's arguments come before the page, which is passed as a fully encoded file URL so
    // that spaces and other characters in the path survive.
    args << extra << QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded);
    p.start(chromium, args);
    // On timeout the process is killed and waited for, so QProcess is not destroyed while it is
    // still running.
    if (!p.waitForFinished(90000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (output) {
        *output = p.readAllStandardOutput();
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace velta::test
