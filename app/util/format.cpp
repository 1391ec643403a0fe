/*
 * Formats byte counts and whole numbers for display with locale separators, and trims low code
 * points from text.
 */
#include "util/format.h"

#include "util/file_existence.h"

#include <QFileInfo>

namespace velta {

QString GroupedNumber(int64_t n) {
    QLocale locale;
    // Clearing OmitGroupSeparator forces digit grouping even for a locale that leaves it out by
    // default.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<qlonglong>(n));
}

QString SizeText(double bytes, int32_t decimals) { return SizeText(bytes, decimals, QLocale()); }

QString SizeText(double bytes, int32_t decimals, const QLocale &locale) {
    if (bytes == 0) {
        return QStringLiteral("0 bytes");
    }
    // Below 1024 the count is printed without locale separators and ignores decimals: 512.4 gives
    // "512 bytes".
    if (bytes < 1024) {
        return QString::number(bytes, 'f', 0) + QStringLiteral(" bytes");
    }
    QLocale grouped = locale;
    grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    const int places = decimals < 0 ? 0 : decimals;
    double v = bytes / 1024;
    QString unit = QStringLiteral(" Kb");
    // Each step divides once more by 1024, and Gb is the last unit: 1572864 bytes is 1536 Kb, then
    // 1.50 Mb with two decimals.
    if (v >= 1024) {
        v /= 1024;
        unit = QStringLiteral(" Mb");
        if (v >= 1024) {
            v /= 1024;
            unit = QStringLiteral(" Gb");
        }
    }
    return grouped.toString(v, 'f', places) + unit;
}

QString FileSizeText(const QString &path, int32_t decimals) {
    if (path.isEmpty() || !FileExists(path)) {
        return {};
    }
    // The real size: FileLength stops at 2 GiB.
    return SizeText(static_cast<double>(QFileInfo(path).size()), decimals);
}

void TrimControlChars(QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Space (32) counts as trimmable here, unlike in TrimTrailingControlChars.
    while (begin < end && text[begin].unicode() <= 32) {
        ++begin;
    }
    while (end > begin && text[end - 1].unicode() <= 32) {
        --end;
    }
    text = text.mid(begin, end - begin);
}

void TrimTrailingControlChars(QString &text) {
    while (!text.isEmpty() && text.back().unicode() < 32) {
        text.chop(1);
    }
}

}  // namespace velta
