/*
 * Reads only the first 32 bytes of an original image to count the colour bytes its converted BMP
 * holds, then derives the window's capacity figures from that count and the file's length.
 * CapacityOfImage fills an ImageCapacity, and CapacityText and CapacityToolTip turn it into text.
 * Both return empty text unless the range lookup marked it known. An unreadable file, a header of
 * the wrong kind or too few colour bytes leaves the struct at its defaults.
 */
#include "capacity_glance.h"

#include <QFile>

#include "driver/prechecks.h"
#include "util/fileutil.h"
#include "util/format.h"

namespace velta {

namespace {

// Reads four bytes most significant first, the order PNG header fields use. Each byte passes
// through uint8_t so values above 0x7F are not sign-extended. The caller must keep at + 3 inside
// b.
uint32_t BigEndian32(const QByteArray &b, int at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}
// Reads least significant byte first, the order BMP header fields use. The result is reinterpreted
// as signed, so a negative height, as in a top-down BMP, comes out negative.
int32_t LittleEndian32(const QByteArray &b, int at) {
    return int32_t(uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) |
                   (uint32_t(uint8_t(b[at + 2])) << 16) | (uint32_t(uint8_t(b[at + 3])) << 24));
}

// Colour bytes of the BMP the converter makes: grey PNGs become 8-bit grey,
// every other kind 24-bit.
int64_t PngColourBytes(const QByteArray &head) {
    static const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);
    // 26 bytes are needed to reach the colour type at offset 25. IHDR must be the first chunk,
    // with its type at offsets 12 to 15.
    if (head.size() < 26 || !head.startsWith(kSignature) || head.mid(12, 4) != "IHDR") {
        return 0;
    }
    const int64_t width = BigEndian32(head, 16);
    const int64_t height = BigEndian32(head, 20);
    const int colour_type = uint8_t(head[25]);
    const bool grey = colour_type == 0 || colour_type == 4;
    // A 100 by 50 colour PNG gives 100 * 50 * 3 = 15000 bytes. Grey, or grey with alpha (types 0
    // and 4), gives 5000.
    return width * height * (grey ? 1 : 3);
}

int64_t BmpColourBytes(const QByteArray &head) {
    if (head.size() < 30 || !head.startsWith("BM")) {
        return 0;
    }
    // qAbs turns a top-down BMP's negative height into a row count. Widening to int64_t first
    // keeps qAbs of the most negative 32-bit value from overflowing.
    const int64_t width = qAbs(int64_t{LittleEndian32(head, 18)});
    const int64_t height = qAbs(int64_t{LittleEndian32(head, 22)});
    const int bits = uint8_t(head[28]) | (uint8_t(head[29]) << 8);
    // Only 8-bit and 24-bit BMPs count; any other depth gives 0, which the caller then treats as
    // too small. A 640 by 480 24-bit BMP gives 921600.
    return bits == 8 || bits == 24 ? width * height * (bits / 8) : 0;
}

}  // namespace

ImageCapacity CapacityOfImage(const QString &path, ImageFormat format) {
    ImageCapacity c;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return c;
    }
    const QByteArray head = file.read(32);
    c.colour_bytes = format == ImageFormat::Png ? PngColourBytes(head) : BmpColourBytes(head);
    // Below kMinPixelBytes no limits are computed, so known stays false and both text functions
    // return empty.
    if (c.colour_bytes < kMinPixelBytes) {
        return c;
    }
    // A failed length read is clamped to 0 instead of being passed on as a negative size.
    const int64_t file_bytes = qMax<int64_t>(0, FileLength64(path));
    // The same helper is called with false and then true, giving the limit above which the program
    // asks and the limit above which it refuses.
    c.without_question = LargestDataAccepted(c.colour_bytes, file_bytes, format, false);
    c.at_most = LargestDataAccepted(c.colour_bytes, file_bytes, format, true);
    QString ignored;
    // This overload fills c.range. Its result alone decides whether the figures are shown, and its
    // message is discarded.
    c.known = CapacityOfImage(path, c.range, ignored);
    return c;
}

QString CapacityText(const ImageCapacity &c) {
    if (!c.known) {
        return QString();
    }
    // The engine's real room first: the question limits only say when the
    // program asks before trying.
    return QStringLiteral("Capacity: %1 to %2 bytes\n(asks above %3 bytes)")
        .arg(GroupedNumber(c.range.surely), GroupedNumber(c.range.at_most),
             GroupedNumber(c.without_question));
}

QString CapacityToolTip(const ImageCapacity &c) {
    if (!c.known) {
        return QString();
    }
    return QStringLiteral(
               "Data that does not compress (random, compressed or enciphered files) "
               "of up to %1 bytes fits whatever the key; more than %2 bytes never fits; "
               "in between, the key decides. Data that compresses takes less room.\n"
               "A data file of more than %3 bytes first asks \"Image file probably too "
               "small\"; one of more than %4 bytes is refused.")
        .arg(GroupedNumber(c.range.surely), GroupedNumber(c.range.at_most),
             GroupedNumber(c.without_question), GroupedNumber(c.at_most));
}

}  // namespace velta
