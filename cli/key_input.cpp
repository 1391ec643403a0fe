#include "key_input.h"

#include <QFile>
#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "util/keyderivation.h"

namespace velta::cli {

namespace {

QString ReadLineFromFd(FILE *in) {
    std::string line;
    int c = 0;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
    }
    QString s = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    if (s.endsWith(QLatin1Char('\r'))) {
        s.chop(1);
    }
    return s;
}

QString PromptWithoutEcho(const char *prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios old{};
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QString key = ReadLineFromFd(stdin);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    }
    std::fputs("\n", stderr);
    return key;
}

}  // namespace

QString ReadKey(const QString &key_file, bool hide, QString &error) {
    QString key;
    if (!key_file.isEmpty()) {
        QFile f(key_file);
        if (!f.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("The key file ") + key_file + QStringLiteral(" cannot be read.");
            return QString();
        }
        QByteArray bytes = f.readLine(4096);
        key = QString::fromUtf8(bytes);
        WipeBytes(bytes);
        while (key.endsWith(QLatin1Char('\n')) || key.endsWith(QLatin1Char('\r'))) {
            key.chop(1);
        }
    } else if (isatty(STDIN_FILENO) != 1) {
        key = ReadLineFromFd(stdin);
    } else {
        const QByteArray prompt = QStringLiteral("Key (%1-%2 characters, spaces ignored, case not "
                                                 "significant): ")
                                      .arg(kMinKeyLength)
                                      .arg(kMaxKeyLength)
                                      .toUtf8();
        key = PromptWithoutEcho(prompt.constData());
        if (hide && !key.isEmpty()) {
            QString again = PromptWithoutEcho("The same key again: ");
            const bool same = again == key;
            again.fill(QChar(0));
            if (!same) {
                key.fill(QChar(0));
                error = QStringLiteral("The two keys differ.");
                return QString();
            }
        }
    }
    QString refusal;
    if (key.isEmpty()) {
        refusal = QStringLiteral("The key has not been specified.");
    } else if (key.size() > kMaxKeyLength) {
        refusal = QStringLiteral("The key has more than %1 characters.").arg(kMaxKeyLength);
    } else if (!KeyIsAdmissible(key, kMinKeyLength)) {
        refusal = QStringLiteral("The key has fewer than %1 significant characters "
                                 "(spaces are ignored).")
                      .arg(kMinKeyLength);
    }
    if (!refusal.isEmpty()) {
        key.fill(QChar(0));
        error = refusal;
        return QString();
    }
    return key;
}

}  // namespace velta::cli
