/*
 * Decides what an image file is from its first bytes, and routes it to the PNG/BMP converters or
 * the engine's header reader, giving readable sentences on failure. SniffImage is the common gate.
 * It rejects missing paths, folders and anything that is not a regular file before any open, then
 * tells PNG from BMP by signature. The conversion functions set message to kConvertNoError on
 * success and leave the converter's or their own sentence otherwise. StegoKindNotice and
 * ConvertedBmpBytes read only headers, to predict the stego PNG's kind and size and the converted
 * BMP's size.
 */
#include "driver/image_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "driver/engine_binding.h"
#include "driver/png_convert.h"
#include "util/format.h"
#include "util/output_file.h"

namespace velta {

namespace {

const char kPngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

enum class ImageKind { Missing, NotAFile, Png, Bmp, Other };

ImageKind SniffImage(const QString &path) {
    const QFileInfo fi(path);
    // An empty path, a nonexistent one and a folder all count as Missing, which IsPngFile reports
    // as -1.
    if (path.isEmpty() || !fi.exists() || fi.isDir()) return ImageKind::Missing;
    // Never opened: a FIFO would wait for a writer, a device would be read.
    if (KindOfFile(path) != FileKind::Regular) return ImageKind::NotAFile;
    QFile file(path);
    // An existing regular file that cannot be opened is Other, not Missing.
    if (!file.open(QIODevice::ReadOnly)) return ImageKind::Other;
    const QByteArray head = file.read(8);
    // A file shorter than eight bytes cannot match the signature, while a BMP needs only its
    // two-byte mark.
    if (head.size() == 8 && std::equal(head.begin(), head.end(), kPngSignature))
        return ImageKind::Png;
    if (head.startsWith("BM")) return ImageKind::Bmp;
    return ImageKind::Other;
}

// A stego PNG's size, roughly (within a third on palette and 1-bit images
// of photos and graphics): the original's, plus what deflate makes of the
// lowest bits once they carry data or balance it, in every sample, to the
// end of the image.
int64_t EstimatedStegoPngBytes(const PngLayout &layout, int64_t original_bytes) {
    // A 100 by 100 image that is not grey has 30000 samples and adds 30000 * 45 / 100 = 13500
    // bytes. A grey one has 10000 samples and adds 2200.
    const int64_t samples = int64_t{layout.width} * layout.height * (layout.grey() ? 1 : 3);
    return original_bytes + samples * (layout.grey() ? 22 : 45) / 100;
}

QString WithArticle(const QString &kind) {
    // Only kind texts starting with '8', as in 8-bit, take "an"; every other takes "a".
    return (kind.startsWith(QLatin1Char('8')) ? QStringLiteral("an ") : QStringLiteral("a ")) +
           kind;
}

}  // namespace

int16_t IsPngFile(const QString &path) {
    switch (SniffImage(path)) {
    case ImageKind::Missing: return -1;
    case ImageKind::Png: return 1;
    default: return 0;
    }
}

int16_t ReadBmpInfo(BmpRecord &record, int32_t search_signature, int32_t not_found_value) {
    // The engine would open a FIFO and wait.
    if (Engine().isBound() && KindOfFile(record.file_path) != FileKind::Regular)
        return OMBRA_BMP_CANNOT_OPEN;
    // When unbound, the regular-file check above is skipped and getBmpFileInfo returns
    // kStatusEngineNotBound, -40, which the int16_t cast keeps intact.
    return static_cast<int16_t>(Engine().getBmpFileInfo(record, search_signature, not_found_value));
}

bool ConvertImageFile(const QString &source, const QString &destination, QString &message) {
    const ImageKind kind = SniffImage(source);
    if (kind == ImageKind::Missing) {
        message = QStringLiteral("The image file %1 does not exist")
                      .arg(QDir::toNativeSeparators(source));
        return false;
    }
    if (kind == ImageKind::NotAFile) {
        message = QStringLiteral("The image file %1 is %2, not a regular file")
                      .arg(QDir::toNativeSeparators(source), FileKindText(KindOfFile(source)));
        return false;
    }
    // canonicalFilePath is empty for a file that does not exist, so a new destination never
    // matches. The isEmpty test keeps two empty results from counting as the same file.
    const QString canonical = QFileInfo(source).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == QFileInfo(destination).canonicalFilePath()) {
        message = QStringLiteral("The image cannot be converted into its own file");
        return false;
    }
    bool ok = false;
    if (kind == ImageKind::Png) {
        ok = PngToBmp(source, destination, message);
    } else if (kind == ImageKind::Bmp) {
        ok = BmpToPng(source, destination, message);
    } else {
        message = QStringLiteral("The file %1 is neither a PNG nor a BMP image")
                      .arg(QDir::toNativeSeparators(source));
    }
    // The converter's own message is replaced by the success text only when the conversion
    // succeeded.
    if (ok) message = kConvertNoError;
    return ok;
}

bool ConvertImageFileAndClean(const QString &source, const QString &destination,
                              bool delete_source_on_success, bool delete_destination_on_failure,
                              QString &message) {
    const bool ok = ConvertImageFile(source, destination, message);
    // Deletion errors are ignored; the result reflects only the conversion.
    if (ok && delete_source_on_success) QFile::remove(source);
    // Never the source: a refused "convert into itself" names it as destination.
    if (!ok && delete_destination_on_failure &&
        QFileInfo(destination).canonicalFilePath() != QFileInfo(source).canonicalFilePath())
        QFile::remove(destination);
    return ok;
}

bool ConvertStegoPngToBmp(const QString &png, const QString &bmp, QString &message,
                          PngDamage &damage, ConvertFailure *failure) {
    // Reset first so that an early return carries no damage over from an earlier call.
    damage = PngDamage();
    // The second SniffImage call only chooses between the missing-file and not-PNG sentences.
    if (SniffImage(png) != ImageKind::Png) {
        message = SniffImage(png) == ImageKind::Missing
                      ? QStringLiteral("The image file %1 does not exist")
                            .arg(QDir::toNativeSeparators(png))
                      : QStringLiteral("The file %1 is not a PNG image")
                            .arg(QDir::toNativeSeparators(png));
        return false;
    }
    // Lenient reading records damage, and the failure details when asked, instead of refusing the
    // file.
    const bool ok = PngToBmp(png, bmp, message, PngRead::Lenient, &damage, failure);
    if (ok) message = kConvertNoError;
    return ok;
}

bool ConvertStegoBmpToPng(const QString &stego_bmp, const QString &original_png, const QString &png,
                          QString &message) {
    const bool ok = WriteStegoPng(stego_bmp, original_png, png, message);
    if (ok) message = kConvertNoError;
    return ok;
}

QString StegoKindNotice(const QString &png_path) {
    PngLayout layout;
    QString ignored;
    // An unreadable layout and one that keeps its kind both give empty text, not an error.
    if (!ReadPngLayout(png_path, layout, ignored) || layout.keepsKind()) return QString();
    const int64_t original = QFileInfo(png_path).size();
    const int64_t estimate = EstimatedStegoPngBytes(layout, original);
    QString text =
        QStringLiteral("The stego image will be %1 PNG, not %2 PNG like the original")
            .arg(WithArticle(PngKindText(layout.stegoColourType(), layout.stegoBitDepth())),
                 WithArticle(PngKindText(layout.colour_type, layout.bit_depth)));
    const double times =
        static_cast<double>(estimate) / static_cast<double>(std::max<int64_t>(original, 1));
    // Below 1.5 the growth is not quantified.
    if (times >= 1.5) {
        text += QStringLiteral(": about %1 times larger (about %2 instead of %3).")
                    .arg(qRound64(times))
                    .arg(SizeText(static_cast<double>(estimate), 1),
                         SizeText(static_cast<double>(original), 1));
    } else {
        text += QStringLiteral(", of about the same size.");
    }
    return text;
}

int64_t ConvertedBmpBytes(const QString &png_path) {
    if (SniffImage(png_path) != ImageKind::Png) return -1;
    QFile file(png_path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    // Signature, IHDR length and type, then width, height, depth, colour type.
    const QByteArray head = file.read(26);
    if (head.size() != 26 || head.mid(12, 4) != "IHDR") return -1;
    const auto be32 = [&head](int at) {
        return int64_t{static_cast<uint8_t>(head[at])} << 24 |
               int64_t{static_cast<uint8_t>(head[at + 1])} << 16 |
               int64_t{static_cast<uint8_t>(head[at + 2])} << 8 |
               int64_t{static_cast<uint8_t>(head[at + 3])};
    };
    const int64_t width = be32(16);
    const int64_t height = be32(20);
    const int colour_type = static_cast<uint8_t>(head[25]);
    const bool grey = colour_type == 0 || colour_type == 4;
    // Rows are padded to a multiple of four bytes. A colour row 5 pixels wide takes 15 bytes,
    // rounded to 16; a grey one takes 5, rounded to 8.
    const int64_t stride = ((grey ? width : 3 * width) + 3) / 4 * 4;
    // For that colour image with 2 rows, the result is 54 + 16 * 2 = 86 bytes. A grey image adds
    // the larger fixed part, 1078, to its rows.
    return (grey ? 1078 : 54) + stride * height;
}

}  // namespace velta
