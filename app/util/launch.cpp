/*
 * Turns a target string into a URL, checks that a local file exists, and hands the URL to the
 * port's launch, answering with the shell's result codes, where anything above 32 means accepted.
 * OpenDocument and OpenWebPage both go through LaunchTarget and, on failure, show an exclamation
 * box through ShowOk. The web page message is built by WebPageErrorText, so its text can also be
 * had without showing it.
 */
#include "util/launch.h"

#include "util/file_names.h"
#include "util/ui_port.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace velta {

QUrl TargetUrl(const QString &target) {
    // "http:", "https:", "mailto:", "file:" ...; a bare path is a local file.
    static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (kScheme.match(target).hasMatch()) {
        return QUrl(target, QUrl::TolerantMode);
    }
    return QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
}

int LaunchTarget(const QString &target, UiPort &ui) {
    const QUrl url = TargetUrl(target);
    // An empty target is refused with code 2 whatever URL it produced.
    if (target.isEmpty() || !url.isValid()) {
        return kLaunchFileNotFound;
    }
    // Only local files are checked for existence; web addresses go to the port unchecked.
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        return kLaunchFileNotFound;
    }
    return ui.launch(url) ? kLaunchAccepted : kLaunchNoAssociation;
}

bool OpenDocument(const QString &path, bool showError, UiPort &ui) {
    // Any result above 32 counts as success, not just kLaunchAccepted.
    if (LaunchTarget(path, ui) > 32) {
        return true;
    }
    if (showError) {
        ShowOk(ui,
               QStringLiteral("Error opening file ") + path +
                   QStringLiteral(".\r\nPerhaps the file extension is incorrect."),
               MessageIcon::Exclamation, QStringLiteral("Error"));
    }
    return false;
}

QString WebPageErrorText(const QString &target, int r) {
    QString text = QStringLiteral("Error launching web browser, error code =") + QLatin1Char(' ') +
                   QString::number(r) + QLatin1Char('.');
    QString hint;
    // Codes other than 2, 8 and 31 get only the number, with no hint line.
    if (r == kLaunchNoAssociation) {
        hint = QStringLiteral("File extension '") + ExtensionOfPath(target, true) +
               QStringLiteral("' is not associated with any application program.");
    } else if (r == kLaunchOutOfMemory) {
        hint = QStringLiteral("Out of memory.");
    } else if (r == kLaunchFileNotFound) {
        hint = QStringLiteral("Please try once more.");
    }
    if (!hint.isEmpty()) {
        text += QStringLiteral("\r\n\r\n") + hint;
    }
    return text;
}

void OpenWebPage(const QString &target, UiPort &ui) {
    const int r = LaunchTarget(target, ui);
    if (r > 32) {
        return;
    }
    ShowOk(ui, WebPageErrorText(target, r), MessageIcon::Exclamation,
           QStringLiteral("Cannot launch web browser"));
}

}  // namespace velta
