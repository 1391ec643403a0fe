/*
 * Builds the lines of a success report from the request. A hide lists the data file with the
 * length it was given, then each image the data reached with its original and stego paths and
 * their sizes read from disk now. An extract lists every stego image, then the data file as
 * written. Both end with one sentence naming the formats present, with "file" or "files" chosen by
 * the request's image count.
 */
#include "driver/success_report.h"

#include "util/fileutil.h"
#include "util/format.h"

namespace velta {

namespace {

QString Bytes(int64_t n) { return GroupedNumber(n) + QStringLiteral(" bytes"); }
// A negative result from FileLength64 shows as "0 bytes", never as a negative count.
QString SizeOf(const QString &path) { return Bytes(qMax<int64_t>(0, FileLength64(path))); }

// "PNG", "BMP", or both for a mixed set.
QString Formats(const OperationRequest &r) {
    // Distinct names in first-seen order, so a set of PNG, BMP, PNG gives "PNG and BMP".
    QStringList names;
    for (const RequestImage &image : r.images) {
        const QString name = FormatName(image.format);
        if (!names.contains(name)) {
            names << name;
        }
    }
    return names.join(QStringLiteral(" and "));
}

}  // namespace

QStringList SuccessReport(const OperationRequest &r, int64_t data_file_length, int images_used) {
    // The plural follows the request's image count, not images_used: a hide whose data reached one
    // image of three still ends in "image files."
    const bool set = r.images.size() > 1;
    const QString ending = set ? QStringLiteral(" image files.") : QStringLiteral(" image file.");
    QStringList lines;
    if (r.hide()) {
        lines << QStringLiteral("Operation: Hide data")
              << QStringLiteral("Data file: ") + r.data_file
              << QStringLiteral("Data file size: ") + Bytes(data_file_length);
        // Bounded by both counts, so an images_used past the list cannot index beyond it, and 0
        // lists no images.
        for (int i = 0; i < images_used && i < r.images.size(); ++i) {
            const RequestImage &image = r.images[i];
            lines << QStringLiteral("Original image file: ") + image.path
                  << QStringLiteral("Original image file size: ") + SizeOf(image.path)
                  << QStringLiteral("Stego image file: ") + image.output
                  << QStringLiteral("Stego image file size: ") + SizeOf(image.output);
        }
        lines << QStringLiteral("The data file was successfully hidden in the ") + Formats(r) +
                     ending;
    } else {
        lines << QStringLiteral("Operation: Extract data");
        for (const RequestImage &image : r.images) {
            lines << QStringLiteral("Stego image file: ") + image.path
                  << QStringLiteral("Stego image file size: ") + SizeOf(image.path);
        }
        lines << QStringLiteral("Data file: ") + r.data_file
              << QStringLiteral("Data file size: ") + SizeOf(r.data_file)
              << QStringLiteral("The data file was successfully extracted from the ") + Formats(r) +
                     ending;
    }
    return lines;
}

}  // namespace velta
