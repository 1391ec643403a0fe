/*
 * Writes and reads the thirteen-line settings file. The lines hold two #TRUE#/#FALSE# flags, two
 * quoted check values, six quoted paths (three per mode), a colour number, one more check value
 * and a last flag. FormatSettings builds these lines with CR LF endings and picks Windows-1252 or
 * UTF-8. WriteSettingsFile passes the bytes through a ReplacementFile's temporary file and commit.
 * LoadSettingsFile opens only regular files and reads a bounded amount. ParseSettings applies the
 * lines in order and records how far it got; any problem leaves default entries.
 */
#include "persist/settings_file.h"

#include "util/keyderivation.h"
#include "util/output_file.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velta {
namespace {

QString Bool(bool b) { return b ? QStringLiteral("#TRUE#") : QStringLiteral("#FALSE#"); }
// Check values are written quoted, as Field reads them back.
QString Check(bool b) { return b ? QStringLiteral("\"1\"") : QStringLiteral("\"0\""); }
QString Quoted(const QString &s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// A field as the original's line input reads it: the text between the
// quotes, or the whole line trimmed when it is not quoted.
QString Field(const QString &line) {
    // `  "a b" x` gives `a b`, an unclosed `"abc` gives `abc`, and an unquoted `12 ` gives `12`.
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char('"'))) {
        const qsizetype end = t.indexOf(QLatin1Char('"'), 1);
        return end < 0 ? t.mid(1) : t.mid(1, end - 1);
    }
    return t;
}

}  // namespace

bool FormatSettings(const SettingsEntries &e, QByteArray &bytes, QString &errText) {
    errText.clear();
    QStringList lines = {Bool(e.hide), Bool(e.png), Check(e.openAfterExtraction),
                         Check(e.warnOnOverwrite)};
    for (int mode = 0; mode < 2; ++mode) {
        for (int field = 0; field < 3; ++field) {
            // Extract mode keeps no original image.
            const QString value = (mode == 1 && field == 1) ? QString() : e.modeFields[mode][field];
            // A quote would end the field early when Field reads it, and a line break would split
            // it into two lines, shifting every later line.
            if (value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\r')) ||
                value.contains(QLatin1Char('\n'))) {
                errText = QStringLiteral("The path ") + value +
                          QStringLiteral(" contains a character a settings file cannot hold.");
                return false;
            }
            lines << Quoted(value);
        }
    }
    lines << QString::number(e.backColor.settingsValue()) << Check(e.displayInBrowser)
          << Bool(e.horizontal);
    // Thirteen lines, each ending in CR LF, including the last.
    const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    bytes = text.toUtf8();
    if (FitsWindows1252(text)) {
        // The reader takes valid UTF-8 as UTF-8, so code-page bytes that
        // happen to form it must be written as UTF-8 instead.
        const QByteArray codePage = Windows1252Bytes(text);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString asUtf8 = utf8(codePage);
        // Plain ASCII gives the same bytes either way. A text with é becomes the single byte E9,
        // which is not valid UTF-8, so the code page is kept. Only code-page bytes that would
        // decode to some other text fall back to UTF-8.
        if (utf8.hasError() || asUtf8 == text) {
            bytes = codePage;
        }
    }
    return true;
}

bool WriteSettingsFile(const QString &path, const SettingsEntries &entries, QString &errText) {
    QByteArray bytes;
    if (!FormatSettings(entries, bytes, errText)) {
        return false;
    }
    // As every output: complete or not at all, a link in a shared folder
    // not followed, a name that appeared meanwhile not taken.
    ReplacementFile out;
    if (!out.open(path, errText)) {
        return false;
    }
    QFile file(out.tempPath());
    // A short write or a failed flush is reported with the target path, not the temporary one.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        errText = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    file.close();
    return out.commit(errText);
}

SettingsReadResult ParseSettings(const QByteArray &bytes, SettingsEntries &e) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError()) {
        text = FromWindows1252(bytes);
    }
    // Splitting on LF and then stripping one trailing CR per line reads both CR LF and LF files.
    QStringList lines = text.split(QStringLiteral("\n"));
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();  // after the last line break
    }
    for (QString &l : lines) {
        if (l.endsWith(QLatin1Char('\r'))) {
            l.chop(1);
        }
    }
    SettingsReadResult r;
    r.lines = static_cast<int>(lines.size());
    // Both take 1-based line numbers; at trims the line, while Field also strips quotes.
    auto has = [&](int n) { return lines.size() >= n; };
    auto at = [&](int n) { return lines[n - 1].trimmed(); };
    // Each line is applied only when it is present, and linesApplied records the last one applied.
    // The result is valid only when all thirteen lines were applied.
    if (!has(1)) return r;
    e.hide = at(1) == QStringLiteral("#TRUE#");
    r.linesApplied = 1;
    if (!has(2)) return r;
    e.png = at(2) == QStringLiteral("#TRUE#");
    r.linesApplied = 2;
    if (!has(3)) return r;
    // Field accepts "1" quoted or unquoted.
    e.openAfterExtraction = Field(lines[2]) == QStringLiteral("1");
    r.linesApplied = 3;
    if (!has(4)) return r;
    e.warnOnOverwrite = Field(lines[3]) == QStringLiteral("1");
    r.linesApplied = 4;
    for (int i = 0; i < 6; ++i) {
        if (!has(5 + i)) return r;
        e.modeFields[i / 3][i % 3] = Field(lines[4 + i]);
        r.linesApplied = 5 + i;
    }
    if (!has(11)) return r;
    bool ok = false;
    const qlonglong colour = Field(lines[10]).toLongLong(&ok);
    if (!ok) return r;
    e.backColor = WindowColourFromSettings(colour);
    r.linesApplied = 11;
    if (!has(12)) return r;
    e.displayInBrowser = Field(lines[11]) == QStringLiteral("1");
    r.linesApplied = 12;
    if (!has(13)) return r;
    e.horizontal = at(13) == QStringLiteral("#TRUE#");
    r.linesApplied = 13;
    r.valid = true;
    return r;
}

SettingsLoad LoadSettingsFile(const QString &path) {
    SettingsLoad load;
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    // Looked at before it is opened: opening a FIFO waits for a writer, and a
    // device may act on being opened.
    int fd = -1;
    // Opened with O_NONBLOCK, and checked again with fstat on the descriptor, so a file swapped
    // for something else between stat and open is still refused.
    int error = ::stat(p.constData(), &st) == 0 ? 0 : errno;
    if (error == 0 && S_ISREG(st.st_mode)) {
        fd = ::open(p.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        error = fd >= 0 && ::fstat(fd, &st) == 0 ? 0 : errno;
    }
    // A failed stat or open gives the system's reason; any other kind of file is named by its
    // kind.
    if (error != 0 || !S_ISREG(st.st_mode)) {
        load.problem =
            error != 0 ? path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))
                       : path + QStringLiteral(" is ") + FileKindText(KindOfFile(path)) +
                             QStringLiteral(", not a settings file.");
        if (fd >= 0) {
            ::close(fd);
        }
        return load;
    }
    // One byte past the limit is asked for, so a file over the limit can be told apart from one
    // exactly at it.
    QByteArray bytes(kMaxSettingsFileBytes + 1, Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        // A read cut short by a signal is retried, not reported.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            load.problem =
                path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return load;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    if (got > kMaxSettingsFileBytes) {
        load.problem = QStringLiteral("%1 is %2 bytes long, too long for a settings file.")
                           .arg(path, QString::number(qMax<qint64>(st.st_size, got)));
        return load;
    }
    // A NUL byte marks the file as not text, whatever else it holds.
    if (bytes.contains('\0')) {
        load.problem = path + QStringLiteral(" is not a text file.");
        return load;
    }
    const SettingsReadResult r = ParseSettings(bytes, load.entries);
    // Too few lines is reported by count; with enough lines, the line after the last one applied
    // is the one that could not be read.
    if (r.lines < kSettingsLines) {
        load.problem = QStringLiteral("%1 has %2 of the %3 lines of a settings file.")
                           .arg(path, QString::number(r.lines), QString::number(kSettingsLines));
    } else if (!r.valid) {
        load.problem = QStringLiteral("Line %1 of %2 cannot be read.")
                           .arg(QString::number(r.linesApplied + 1), path);
    }
    load.ok = r.valid;
    if (!load.ok) {
        // Defaults replace any lines already applied, so a part-read file changes nothing.
        load.entries = SettingsEntries();
    }
    return load;
}

}  // namespace velta
