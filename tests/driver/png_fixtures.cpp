/*
 * Builds PNG and BMP files for tests and takes them apart again. WritePng packs samples into rows
 * with PackRows and has libpng encode them in WritePngStruct. It can then split the result into
 * chunks and add a private one. ReadPngFile decodes a PNG into its raw stored rows. Expanded and
 * ReadSamples give the per-channel values that tests compare. ParseBmp, BmpBytes, SplitChunks and
 * JoinChunks read and write the two formats byte by byte. Every libpng error jumps back to the
 * setjmp in WritePngStruct or ReadPngStruct, and that function then returns false.
 */
#include "png_fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace fixtures {

namespace {

// Jumps back to the setjmp in the caller, so a libpng error makes WritePngStruct or ReadPngStruct
// return false instead of ending the program.
void TestPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Warnings are ignored, so they never change a result.
void TestPngWarning(png_structp, png_const_charp) {}

// Stores v most significant byte first, which is the byte order that PNG chunk lengths, CRCs and
// ICC fields use.
void Be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t GetBe32(const char *p) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | u[3];
}

// Reads a little-endian value, the byte order of BMP header fields.
uint32_t Le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLe32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Palette images store one index per pixel, so they count as one channel here.
int Channels(int colour_type) {
    switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette
    }
}

// Packs samples into PNG rows (bits below 8 are packed high bit first).
std::vector<png_byte> PackRows(const PngImage &im, size_t &row_bytes) {
    const int ch = Channels(im.colour_type);
    // Rounds the bit count of a row up to whole bytes. A grey image of width 5 at depth 2 needs 5
    // * 1 * 2 = 10 bits, which gives (10 + 7) / 8 = 2 bytes.
    row_bytes = (static_cast<size_t>(im.width) * ch * im.bit_depth + 7) / 8;
    // Rows start zeroed, because sub-byte samples are ORed into their bytes below.
    std::vector<png_byte> rows(row_bytes * im.height, 0);
    for (uint32_t y = 0; y < im.height; ++y) {
        png_byte *row = rows.data() + y * row_bytes;
        for (size_t i = 0; i < static_cast<size_t>(im.width) * ch; ++i) {
            // Samples are stored one per channel, row by row, with no padding between rows.
            const uint16_t v = im.samples[y * im.width * ch + i];
            if (im.bit_depth == 16) {
                row[2 * i] = static_cast<png_byte>(v >> 8);
                row[2 * i + 1] = static_cast<png_byte>(v);
            } else if (im.bit_depth == 8) {
                row[i] = static_cast<png_byte>(v);
            } else {
                // The first sample of a byte goes in its highest bits. At depth 2, sample i = 1
                // starts at bit 2, so shift = 8 - 2 - 2 = 4 and it lands in bits 5 and 4.
                const size_t bit = i * im.bit_depth;
                const int shift = 8 - im.bit_depth - static_cast<int>(bit % 8);
                row[bit / 8] = static_cast<png_byte>(row[bit / 8] | (v << shift));
            }
        }
    }
    return rows;
}

// pointers must point into rows that live until png_write_image returns. The caller keeps
// ownership of file and closes it.
bool WritePngStruct(FILE *file, const PngImage &im, std::vector<png_bytep> &pointers) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, TestPngError, TestPngWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, im.width, im.height, im.bit_depth, im.colour_type,
                 im.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // The palette is read in RGB triples, and a trailing group of fewer than 3 bytes is dropped.
    for (size_t i = 0; i + 2 < im.palette.size(); i += 3)
        palette.push_back(png_color{im.palette[i], im.palette[i + 1], im.palette[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 grey{};
    grey.gray = im.trns_grey_value;
    // Palette alpha is used in preference to the grey key. The RGB key is set on its own below.
    if (!im.trns_alpha.empty())
        png_set_tRNS(png, info, im.trns_alpha.data(), static_cast<int>(im.trns_alpha.size()),
                     nullptr);
    else if (im.trns_grey) png_set_tRNS(png, info, nullptr, 0, &grey);
    png_color_16 key{};
    key.red = im.trns_rgb_value[0];
    key.green = im.trns_rgb_value[1];
    key.blue = im.trns_rgb_value[2];
    if (im.trns_rgb) png_set_tRNS(png, info, nullptr, 0, &key);
    if (!im.icc_profile.isEmpty())
        png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(im.icc_profile.constData()),
                     static_cast<png_uint_32>(im.icc_profile.size()));
    // png_write_info must come first so the header and the chunks set above are written before the
    // image data.
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(const QString &path, const PngImage &im) {
    size_t row_bytes = 0;
    std::vector<png_byte> rows = PackRows(im, row_bytes);
    std::vector<png_bytep> pointers(im.height);
    for (uint32_t y = 0; y < im.height; ++y) pointers[y] = rows.data() + y * row_bytes;
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (file == nullptr) return false;
    const bool ok = WritePngStruct(file, im, pointers);
    std::fclose(file);
    // Without an extra chunk the libpng file is already the result. With one, the file is split,
    // the prVt chunk is placed before the last chunk (the IEND libpng wrote), and the file is
    // written again with CRCs from JoinChunks.
    if (!ok || im.extra_chunk.isEmpty()) return ok;
    std::vector<Chunk> chunks = SplitChunks(ReadAll(path));
    chunks.insert(chunks.end() - 1, Chunk{"prVt", im.extra_chunk});
    return WriteAll(path, JoinChunks(chunks));
}

namespace {

// Only the interlace transform is requested, so out.pixels holds the stored bytes of each row:
// packed sub-byte samples, palette indices and 16-bit values in big-endian order.
bool ReadPngStruct(FILE *file, ReadPng &out, std::vector<png_bytep> &pointers) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, TestPngError, TestPngWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.colour_type = png_get_color_type(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // True when any one of the gAMA, sRGB, iCCP or cHRM chunks is present.
    out.colour_chunks =
        png_get_valid(png, info, PNG_INFO_gAMA | PNG_INFO_sRGB | PNG_INFO_iCCP | PNG_INFO_cHRM) !=
        0;
    if (out.interlaced) png_set_interlace_handling(png);
    // Must come after png_set_interlace_handling so that png_get_rowbytes and the read passes
    // reflect the deinterlacing.
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    out.pixels.assign(row_bytes * out.height, 0);
    pointers.resize(out.height);
    for (uint32_t y = 0; y < out.height; ++y) pointers[y] = out.pixels.data() + y * row_bytes;
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool ReadPngFile(const QString &path, ReadPng &out) {
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file == nullptr) return false;
    std::vector<png_bytep> pointers;
    const bool ok = ReadPngStruct(file, out, pointers);
    std::fclose(file);
    return ok;
}

namespace {

void Put32(QByteArray &b, uint32_t v) {
    unsigned char w[4];
    Be32(w, v);
    b.append(reinterpret_cast<const char *>(w), 4);
}

// An XYZType tag: the type signature, 4 reserved bytes, then three 32-bit values.
QByteArray XyzTag(uint32_t x, uint32_t y, uint32_t z) {
    QByteArray t("XYZ \0\0\0\0", 8);
    Put32(t, x);
    Put32(t, y);
    Put32(t, z);
    return t;
}

// A textDescriptionType tag. The count includes the terminating NUL, and the 78 zero bytes after
// the text give empty Unicode and ScriptCode parts.
QByteArray TextDescriptionTag(const QByteArray &ascii) {
    QByteArray t("desc\0\0\0\0", 8);
    Put32(t, static_cast<uint32_t>(ascii.size() + 1));
    t.append(ascii).append('\0');
    t.append(QByteArray(4 + 4 + 2 + 1 + 67, '\0'));  // no Unicode, no ScriptCode
    return t;
}

}  // namespace

// Builds a small version 2.1 display profile. A grey profile carries a single kTRC curve, while a
// colour profile carries three colorant tags and three curves. The header size field is filled in
// last, once the total length is known.
QByteArray IccProfile(bool grey) {
    const QByteArray curve = QByteArray("curv\0\0\0\0\0\0\0\x01\x02\x33", 14);  // gamma 2.2
    struct Tag {
        const char *sig;
        QByteArray data;
    };
    std::vector<Tag> tags = {{"desc", TextDescriptionTag("Velta test profile")},
                             {"wtpt", XyzTag(0xF6D6, 0x10000, 0xD32D)},
                             {"cprt", QByteArray("text\0\0\0\0No copyright\0", 21)}};
    if (grey) {
        tags.push_back({"kTRC", curve});
    } else {
        tags.push_back({"rXYZ", XyzTag(0x6FA2, 0x38F5, 0x0390)});
        tags.push_back({"gXYZ", XyzTag(0x6299, 0xB785, 0x18DA)});
        tags.push_back({"bXYZ", XyzTag(0x24A0, 0x0F84, 0xB6CF)});
        tags.push_back({"rTRC", curve});
        tags.push_back({"gTRC", curve});
        tags.push_back({"bTRC", curve});
    }
    QByteArray table;
    QByteArray body;
    // Tag data starts after the 128-byte header, the 4-byte tag count and a 12-byte entry per tag.
    // That puts it at 128 + 4 + 48 = 180 for the 4 grey tags and at 240 for the 9 colour tags.
    uint32_t offset = 128 + 4 + 12 * static_cast<uint32_t>(tags.size());
    Put32(table, static_cast<uint32_t>(tags.size()));
    for (const Tag &t : tags) {
        table.append(t.sig, 4);
        Put32(table, offset + static_cast<uint32_t>(body.size()));
        Put32(table, static_cast<uint32_t>(t.data.size()));
        body.append(t.data);
        while (body.size() % 4 != 0) body.append('\0');
    }
    QByteArray header(128, '\0');
    QByteArray profile = header + table + body;
    auto *p = reinterpret_cast<unsigned char *>(profile.data());
    Be32(p, static_cast<uint32_t>(profile.size()));
    Be32(p + 8, 0x02100000);  // version 2.1
    std::memcpy(p + 12, "mntr", 4);
    std::memcpy(p + 16, grey ? "GRAY" : "RGB ", 4);
    std::memcpy(p + 20, "XYZ ", 4);
    std::memcpy(p + 36, "acsp", 4);
    Be32(p + 68, 0xF6D6);  // D50
    Be32(p + 72, 0x10000);
    Be32(p + 76, 0xD32D);
    return profile;
}

// Builds the values a decoder should produce from im. Palette indices become RGB taken from the
// palette, with alpha from the tRNS table and 255 past its end. Samples below 8 bits are scaled to
// 0..255 by floor, so value 2 at depth 2 gives 2 * 255 / 3 = 170. A tRNS key turns matching pixels
// transparent (0) and all others opaque.
Samples Expanded(const PngImage &im) {
    Samples out;
    const bool palette = im.colour_type == PNG_COLOR_TYPE_PALETTE;
    const bool colour = (im.colour_type & PNG_COLOR_MASK_COLOR) != 0;
    bool palette_alpha = false;
    for (uint8_t a : im.trns_alpha) palette_alpha = palette_alpha || a != 255;
    out.colours = colour ? 3 : 1;
    // An alpha channel is added for a real alpha channel, for a grey or RGB key, or for a palette
    // with any entry below 255.
    out.alpha = (im.colour_type & PNG_COLOR_MASK_ALPHA) != 0 || im.trns_grey || im.trns_rgb ||
                palette_alpha;
    out.depth = im.bit_depth == 16 ? 16 : 8;
    const int stored = palette ? 1 : Channels(im.colour_type);
    const uint32_t max = (1u << im.bit_depth) - 1;
    const uint16_t opaque = out.depth == 16 ? 65535 : 255;
    for (size_t p = 0; p < static_cast<size_t>(im.width) * im.height; ++p) {
        const uint16_t *s = &im.samples[p * static_cast<size_t>(stored)];
        if (palette) {
            for (int c = 0; c < 3; ++c)
                out.values.push_back(im.palette[s[0] * 3u + static_cast<uint32_t>(c)]);
            if (out.alpha)
                out.values.push_back(s[0] < im.trns_alpha.size() ? im.trns_alpha[s[0]] : 255);
            continue;
        }
        for (int c = 0; c < out.colours; ++c)
            out.values.push_back(im.bit_depth < 8 ? static_cast<uint16_t>(s[c] * 255u / max)
                                                  : s[c]);
        if ((im.colour_type & PNG_COLOR_MASK_ALPHA) != 0) out.values.push_back(s[out.colours]);
        else if (im.trns_grey) out.values.push_back(s[0] == im.trns_grey_value ? 0 : opaque);
        else if (im.trns_rgb)
            out.values.push_back(s[0] == im.trns_rgb_value[0] && s[1] == im.trns_rgb_value[1] &&
                                         s[2] == im.trns_rgb_value[2]
                                     ? 0
                                     : opaque);
    }
    return out;
}

// Returns false for palette images and depths below 8, whose stored bytes are not one value per
// sample. Otherwise 16-bit values are joined from their big-endian byte pairs.
bool ReadSamples(const QString &path, Samples &out) {
    ReadPng png;
    if (!ReadPngFile(path, png) || png.colour_type == PNG_COLOR_TYPE_PALETTE || png.bit_depth < 8)
        return false;
    out = Samples();
    out.colours = (png.colour_type & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1;
    out.alpha = (png.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    out.depth = png.bit_depth;
    if (out.depth == 16) {
        for (size_t i = 0; i + 1 < png.pixels.size(); i += 2)
            out.values.push_back(static_cast<uint16_t>(png.pixels[i] << 8 | png.pixels[i + 1]));
    } else {
        out.values.assign(png.pixels.begin(), png.pixels.end());
    }
    return true;
}

// Reads the standard 54-byte BMP header. ok stays false for a short file, a missing "BM", bit
// counts other than 8 or 24, a width or height that is not positive, or pixel rows running past
// the end. Fields read before a failing check stay filled, and real_length is set in every case.
ParsedBmp ParseBmp(const QString &path) {
    ParsedBmp b;
    const QByteArray bytes = ReadAll(path);
    b.real_length = bytes.size();
    if (bytes.size() < 54 || !bytes.startsWith("BM")) return b;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    b.file_size = Le32(p + 2);
    b.data_offset = Le32(p + 10);
    b.width = static_cast<int32_t>(Le32(p + 18));
    b.height = static_cast<int32_t>(Le32(p + 22));
    b.bits = p[28] | p[29] << 8;
    b.compression = Le32(p + 30);
    b.colours = Le32(p + 46);
    if ((b.bits != 8 && b.bits != 24) || b.width <= 0 || b.height <= 0) return b;
    // grey_ramp needs the whole 256-entry table, 54 + 256 * 4 = 1078 bytes, with the blue, green
    // and red of each entry all equal to its index.
    if (b.bits == 8 && bytes.size() >= 1078) {
        b.grey_ramp = true;
        for (int i = 0; i < 256; ++i)
            if (p[54 + 4 * i] != i || p[55 + 4 * i] != i || p[56 + 4 * i] != i) b.grey_ramp = false;
    }
    const int bpp = b.bits / 8;
    // Rows are padded to 4 bytes: a 24-bit row of width 5 takes 15 bytes and is stored in 16.
    const qint64 stride = (qint64{b.width} * bpp + 3) / 4 * 4;
    if (b.data_offset + stride * b.height > bytes.size()) return b;
    b.padding_zero = true;
    b.pixels.resize(static_cast<size_t>(b.width) * bpp * b.height);
    for (int32_t y = 0; y < b.height; ++y) {
        // BMP rows are stored bottom-up, so row y of pixels, counted from the top, comes from
        // stored row height - 1 - y.
        const unsigned char *row = p + b.data_offset + (b.height - 1 - y) * stride;
        std::memcpy(b.pixels.data() + static_cast<size_t>(y) * b.width * bpp, row,
                    static_cast<size_t>(b.width) * bpp);
        for (qint64 i = qint64{b.width} * bpp; i < stride; ++i)
            if (row[i] != 0) b.padding_zero = false;
    }
    b.ok = true;
    return b;
}

// The pixel area gets pixel_bytes bytes of filler 0x5a, whatever the width and height say, so the
// caller decides whether it matches. The colours-used field is the table size divided by 4.
QByteArray BmpBytes(int32_t width, int32_t height, int bits, uint32_t compression,
                    const std::vector<uint8_t> &colour_table, qint64 pixel_bytes) {
    const int offset = 54 + static_cast<int>(colour_table.size());
    QByteArray bytes(offset + static_cast<int>(pixel_bytes), '\x5a');
    auto *p = reinterpret_cast<unsigned char *>(bytes.data());
    std::memset(p, 0, 54);
    p[0] = 'B';
    p[1] = 'M';
    PutLe32(p + 2, static_cast<uint32_t>(bytes.size()));
    PutLe32(p + 10, static_cast<uint32_t>(offset));
    PutLe32(p + 14, 40);
    PutLe32(p + 18, static_cast<uint32_t>(width));
    PutLe32(p + 22, static_cast<uint32_t>(height));
    p[26] = 1;
    p[28] = static_cast<unsigned char>(bits);
    PutLe32(p + 30, compression);
    PutLe32(p + 46, static_cast<uint32_t>(colour_table.size() / 4));
    if (!colour_table.empty()) std::memcpy(p + 54, colour_table.data(), colour_table.size());
    return bytes;
}

// Skips the 8-byte signature. Each chunk takes 12 + length bytes (length, type, data, CRC), and
// the scan stops once fewer than 12 bytes remain. The stored CRC is kept so JoinChunks can
// reproduce it.
std::vector<Chunk> SplitChunks(const QByteArray &png) {
    std::vector<Chunk> chunks;
    qsizetype pos = 8;
    while (pos + 12 <= png.size()) {
        const uint32_t length = GetBe32(png.constData() + pos);
        Chunk c;
        c.type = png.mid(pos + 4, 4);
        c.data = png.mid(pos + 8, length);
        c.crc = GetBe32(png.constData() + pos + 8 + length);
        chunks.push_back(c);
        pos += 12 + length;
    }
    return chunks;
}

// The CRC covers the type and the data, as PNG defines it. keep_bad_crc writes the stored CRC back
// instead of the computed one.
QByteArray JoinChunks(const std::vector<Chunk> &chunks) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    for (const Chunk &c : chunks) {
        unsigned char word[4];
        Be32(word, static_cast<uint32_t>(c.data.size()));
        out.append(reinterpret_cast<const char *>(word), 4);
        const QByteArray body = c.type + c.data;
        out.append(body);
        uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(body.constData()),
                          static_cast<uInt>(body.size()));
        Be32(word, c.keep_bad_crc ? c.crc : static_cast<uint32_t>(crc));
        out.append(reinterpret_cast<const char *>(word), 4);
    }
    return out;
}

QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns false when the file cannot be opened or fewer bytes are written than asked.
bool WriteAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Gives the digest as hex, or an empty array when the file cannot be opened or read.
QByteArray Md5(const QString &path) {
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) return QByteArray();
    return hash.result().toHex();
}

}  // namespace fixtures
