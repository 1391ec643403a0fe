/*
 * Reads the key from a named key file, from standard input when that is not a terminal, or from a
 * terminal prompt with echo off, asked twice when hiding. Every source goes through ReadLine,
 * which reads one bounded line. Refusal turns a failed read into a message naming the source, and
 * ReadKey then refuses empty, overlong or inadmissible keys. On any refusal the key is wiped, an
 * empty string is returned and the reason goes to the error argument.
 */
#include "key_input.h"

#include <QFile>
#include <QStringDecoder>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "util/keyderivation.h"

namespace velta::cli {

namespace {

enum class LineRead { Ok, Error, TooLong, NotUtf8 };

// One line (to a line feed or the end) of at most kMaxKeyInputBytes, read
// with read(2) byte by byte: no stdio buffer keeps a copy, nothing after the
// line is consumed, and endless input (/dev/zero) is refused at the bound.
LineRead ReadLine(int fd, QString &line) {
    std::array<char, kMaxKeyInputBytes> buffer;
    size_t n = 0;
    LineRead result = LineRead::Ok;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result = LineRead::Error;
            break;
        }
        if (got == 0 || c == '\n') {
            break;
        }
        // The check comes only when another byte arrives, so a line of exactly kMaxKeyInputBytes
        // bytes passes, and a single extra byte before the line feed makes it TooLong.
        if (n == buffer.size()) {
            result = LineRead::TooLong;
            break;
        }
        buffer[n++] = c;
        c = 0;
    }
    // A carriage return before the line feed, as in Windows line endings, is dropped so the key
    // matches one typed without it.
    if (n > 0 && buffer[n - 1] == '\r') {
        --n;
    }
    if (result == LineRead::Ok) {
        // Invalid UTF-8 is refused: replacement characters would make
        // different keys one.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        line = utf8.decode(QByteArrayView(buffer.data(), static_cast<qsizetype>(n)));
        if (utf8.hasError()) {
            WipeText(line);
            result = LineRead::NotUtf8;
        }
    }
    // The whole buffer is wiped on every outcome, not just the bytes that were used.
    WipeMemory(buffer.data(), buffer.size());
    return result;
}

QString Refusal(LineRead r, const QString &source) {
    switch (r) {
    // Ok maps to the empty string, which ReadKey takes as no refusal.
    case LineRead::Ok: return QString();
    case LineRead::Error: return source + QStringLiteral(" cannot be read.");
    case LineRead::TooLong:
        return source +
               QStringLiteral(" holds a line of more than %1 bytes.").arg(kMaxKeyInputBytes);
    case LineRead::NotUtf8: return source + QStringLiteral(" is not UTF-8 text.");
    }
    return QString();
}

LineRead PromptWithoutEcho(const char *prompt, QString &key) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios old{};
    // tcgetattr fails when standard input is not a terminal, and the echo is then left alone.
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed before the prompt, so that input cannot become part
        // of the key.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const LineRead r = ReadLine(STDIN_FILENO, key);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    }
    // The typed line feed was not echoed, so one is printed to end the prompt line.
    std::fputs("\n", stderr);
    return r;
}

}  // namespace

QString ReadKey(const QString &key_file, bool hide, QString &error) {
    QString key;
    LineRead read = LineRead::Ok;
    QString source;
    if (!key_file.isEmpty()) {
        source = QStringLiteral("The key file ") + key_file;
        const int fd = ::open(QFile::encodeName(key_file).constData(), O_RDONLY | O_CLOEXEC);
        read = fd < 0 ? LineRead::Error : ReadLine(fd, key);
        if (fd >= 0) {
            ::close(fd);
        }
    } else if (isatty(STDIN_FILENO) != 1) {
        source = QStringLiteral("The key on standard input");
        read = ReadLine(STDIN_FILENO, key);
    } else {
        source = QStringLiteral("The key typed");
        const QByteArray prompt = QStringLiteral(
                                      "Key (%1-%2 characters, spaces ignored, case not "
                                      "significant): ")
                                      .arg(kMinKeyLength)
                                      .arg(kMaxKeyLength)
                                      .toUtf8();
        read = PromptWithoutEcho(prompt.constData(), key);
        // An empty first answer skips the second prompt and gets the not-specified refusal below.
        // A failed second read leaves its outcome in read, and it is reported as the key typed.
        if (read == LineRead::Ok && hide && !key.isEmpty()) {
            QString again;
            read = PromptWithoutEcho("The same key again: ", again);
            const bool same = again == key;
            WipeText(again);
            if (read == LineRead::Ok && !same) {
                WipeText(key);
                error = QStringLiteral("The two keys differ.");
                return QString();
            }
        }
    }
    QString refusal = Refusal(read, source);
    if (refusal.isEmpty()) {
        if (key.isEmpty()) {
            refusal = QStringLiteral("The key has not been specified.");
        } else if (key.size() > kMaxKeyLength) {
            refusal = QStringLiteral("The key has more than %1 characters.").arg(kMaxKeyLength);
        } else if (!KeyIsAdmissible(key, kMinKeyLength)) {
            refusal = QStringLiteral(
                          "The key has fewer than %1 significant characters "
                          "(spaces are ignored).")
                          .arg(kMinKeyLength);
        }
    }
    if (!refusal.isEmpty()) {
        WipeText(key);
        error = refusal;
        return QString();
    }
    return key;
}

}  // namespace velta::cli
