#pragma once
// Opening documents and web pages with their associated application, through
// the port's launch, with the messages of a refused request.
#include <QString>
#include <QUrl>

namespace velta {
class UiPort;

// Result codes kept from the original platform's shell.
constexpr int kLaunchFileNotFound = 2;
constexpr int kLaunchOutOfMemory = 8;
constexpr int kLaunchNoAssociation = 31;
constexpr int kLaunchAccepted = 42;  // any value above 32 is success

// A local path or a web address ("scheme:" prefix) as a URL.
QUrl TargetUrl(const QString &target);
// > 32 accepted; 2 a local file that does not exist; 31 refused.
int LaunchTarget(const QString &target, UiPort &ui);

bool OpenDocument(const QString &path, bool showError, UiPort &ui);
void OpenWebPage(const QString &target, UiPort &ui);
// The message OpenWebPage shows for result code r.
QString WebPageErrorText(const QString &target, int r);

}  // namespace velta
