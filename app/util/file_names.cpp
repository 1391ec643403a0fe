/*
 * Splits and tidies path text: folder, name and extension parts, trailing separators and case. It
 * also checks a name's lengths and flags extensions taken as risky. '/' is the separator
 * everywhere, and on Windows '\\' is also recognised when finding the last separator.
 */
#include "util/file_names.h"

#include <QFile>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>

namespace velta {
namespace {

const QChar kSep = QLatin1Char('/');

qsizetype LastSeparator(const QString &path) {
#ifdef Q_OS_WIN
    // Either separator may end the folder; the later one wins, and -1 means there is neither.
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    return path.lastIndexOf(kSep);
#endif
}

constexpr qsizetype kMaxPath = 4095;
constexpr qsizetype kMaxName = 255;

}  // namespace

int32_t FileNameError(const QString &path) {
    // The path is measured in UTF-16 units but each part in the bytes from QFile::encodeName, so
    // with UTF-8 names a part of 100 three-byte characters (300 bytes) fails.
    if (path.isEmpty() || path.contains(QChar(0)) || path.size() > kMaxPath) {
        return kErrBadFileName;
    }
    const QStringList parts = path.split(kSep);
    for (const QString &part : parts) {
        if (QFile::encodeName(part).size() > kMaxName) {
            return kErrBadFileName;
        }
    }
    return 0;
}

QString FolderOfPath(const QString &path, bool normalise) {
    const qsizetype i = LastSeparator(path);
    // The folder keeps its trailing separator: "/a/b.txt" gives "/a/"; with no separator the
    // result is empty.
    const QString folder = i < 0 ? QString() : path.left(i + 1);
    return normalise ? LowerCasePath(folder) : folder;
}

QString FileNameOfPath(const QString &path, bool lowerCase) {
    const qsizetype i = LastSeparator(path);
    // With no separator the result is empty, unlike NamePart, which returns the whole text.
    const QString name = i < 0 ? QString() : path.mid(i + 1);
    return lowerCase ? name.toLower() : name;
}

QString ExtensionOfPath(const QString &path, bool lowerCase) {
    // Only the name part is searched, so "/a.d/file" has no extension; "x." gives an empty one.
    const QString name = path.mid(LastSeparator(path) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1);
    return lowerCase ? ext.toLower() : ext;
}

QString LowerCasePath(const QString &path) {
#ifdef Q_OS_WIN
    if (path.size() >= 2 && path[1] == QLatin1Char(':')) {
        // "c:\Dir" becomes "C:\dir".
        return path.left(1).toUpper() + path.mid(1).toLower();
    }
    return path.toLower();
#else
    // Lower-casing on a case-sensitive file system would name another file.
    return path;
#endif
}

void WithTrailingBackslash(QString &path) {
    if (path.isEmpty()) {
        return;
    }
    // A run of trailing separators collapses to one: "/a//" gives "/a/", and "/" stays "/".
    while (path.endsWith(kSep)) {
        path.chop(1);
    }
    path += kSep;
}

// "/a//" becomes "/a", and "//" becomes "/".
void WithoutTrailingBackslash(QString &path) {
    // The root "/" (and "C:\" where drives exist) keeps its separator.
    while (path.size() >= 2 && path.endsWith(kSep)) {
        path.chop(1);
    }
}

QString NamePart(const QString &path) {
    const qsizetype i = LastSeparator(path);
    return i < 0 ? path : path.mid(i + 1);
}

// Unlike toLower, leaves every other character as it is, accented letters included.
QString AsciiLower(const QString &text) {
    QString out = text;
    for (QChar &c : out) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
            c = QChar(c.unicode() + 32);
        }
    }
    return out;
}

bool HasRiskyExtension(const QString &fileName, bool shortList, QString &extension) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return false;
    }
    // Compared in upper case, so "a.Xls" gives "XLS", and that upper-case text is what extension
    // receives.
    const QString ext = fileName.mid(dot + 1).toUpper();
    // Any extension starting with XL or OV is risky on either list; the short list adds the exact
    // names below.
    bool risky = ext.startsWith(QLatin1String("XL")) || ext.startsWith(QLatin1String("OV"));
    if (!risky && shortList) {
        static const QStringList kShort = {QStringLiteral("386"), QStringLiteral("BIN"),
                                           QStringLiteral("COM"), QStringLiteral("DLL"),
                                           QStringLiteral("DOC"), QStringLiteral("DRV"),
                                           QStringLiteral("EXE"), QStringLiteral("SCR"),
                                           QStringLiteral("SYS"), QStringLiteral("INI"),
                                           QStringLiteral("BAT")};
        risky = kShort.contains(ext);
    }
    // extension is written only for a risky name; otherwise it keeps whatever the caller passed
    // in.
    if (risky) {
        extension = ext;
    }
    return risky;
}

}  // namespace velta
