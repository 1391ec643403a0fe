#include "driver/png_convert.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// libpng reports errors by longjmp. Every function that calls into libpng
// and may jump back (the "guarded" ones, marked below) creates no object with
// a destructor: all buffers, files and texts are owned by the caller and
// reached through the context, so a jump skips nothing that needs cleaning.

namespace velta {

static_assert(kPngGrey == PNG_COLOR_TYPE_GRAY && kPngRgb == PNG_COLOR_TYPE_RGB &&
                  kPngPalette == PNG_COLOR_TYPE_PALETTE &&
                  kPngGreyAlpha == PNG_COLOR_TYPE_GRAY_ALPHA &&
                  kPngRgba == PNG_COLOR_TYPE_RGB_ALPHA,
              "the colour types are the format's numbers");

namespace {

constexpr int kBmpFileHeaderBytes = 14;
constexpr int kBmpInfoHeaderBytes = 40;
constexpr int kBmpHeaderBytes = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;
constexpr int kGreyTableBytes = 256 * 4;
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dpi, as image tools write it
// Rows are moved in runs of about this many bytes: few system calls, and
// memory that does not grow with the image.
constexpr int64_t kRunBytes = 256 << 10;

// Ancillary chunks the stego PNG keeps, copied byte for byte: how the colours
// are meant (sRGB, iCCP, gAMA, cHRM, cICP, mDCv, cLLi), the print size
// (pHYs), the orientation and camera data (eXIf), and the owner's words and
// time (tEXt, zTXt, iTXt, tIME): the stego image stands in for the original,
// so it says what the original said. Sizes outside the bounds are damage or
// abuse, and such a chunk is dropped with those never kept: bKGD, hIST and
// sPLT name palette entries that no longer exist, sBIT would misstate the
// samples that now carry data, oFFs, pCAL, sCAL and private chunks are not
// ours to vouch for.
struct KeptChunk {
    char type[5];
    int64_t min_bytes;
    int64_t max_bytes;
    bool once;          // at most one in a file
    bool before_image;  // valid only before the image data
};
constexpr KeptChunk kKeptChunks[] = {
    {"sRGB", 1, 1, true, true},
    {"gAMA", 4, 4, true, true},
    {"cHRM", 32, 32, true, true},
    {"iCCP", 3, int64_t{4} << 20, true, true},
    {"cICP", 4, 4, true, true},
    {"mDCv", 24, 24, true, true},
    {"cLLi", 8, 8, true, true},
    {"pHYs", 9, 9, true, true},
    {"eXIf", 1, int64_t{1} << 20, true, false},
    {"tIME", 7, 7, true, false},
    {"tEXt", 2, int64_t{1} << 20, false, false},
    {"zTXt", 3, int64_t{1} << 20, false, false},
    {"iTXt", 5, int64_t{1} << 20, false, false},
};
constexpr int64_t kMaxKeptBytes = int64_t{8} << 20;
constexpr int kMaxKeptChunks = 256;

struct PngContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    QIODevice *png_file = nullptr;  // read
    QIODevice *bmp_file = nullptr;  // written
    char error[200] = {};           // libpng's or our reason for a jump
    bool bmp_io_failed = false;     // the BMP side failed (no jump involved)

    // Reading: what the header says, and the rows after libpng's transformations.
    PngLayout layout;
    int channels = 0;          // 1 grey, 2 grey+alpha, 3 BGR, 4 BGRA
    int sample_bytes = 1;      // 2 for 16-bit samples (big-endian)
    int64_t stored_bytes = 0;  // filtered image data before any transformation
    size_t png_row_bytes = 0;
    bool lenient = false;
    QString png_name;              // the PNG's path, for messages
    char crc_note[120] = {};       // the first checksum error, when lenient
    bool image_crc_error = false;  // ... in the image data
    uint32_t rows_done = 0;        // rows decoded so far

    // The BMP side.
    uint32_t width = 0;
    uint32_t height = 0;
    bool grey = false;
    int64_t bmp_stride = 0;
    int64_t data_offset = 0;

    std::vector<png_byte> *row = nullptr;  // one decoded row, or the whole interlaced image
    std::vector<png_byte> *run = nullptr;  // a run of BMP rows
    std::vector<png_bytep> *row_pointers = nullptr;
};

void StoreText(char *to, size_t size, const char *text) {
    std::strncpy(to, text, size - 1);
    to[size - 1] = '\0';
}

void OnPngError(png_structp png, png_const_charp text) {
    auto *ctx = static_cast<PngContext *>(png_get_error_ptr(png));
    StoreText(ctx->error, sizeof ctx->error, text != nullptr ? text : "unknown libpng error");
    png_longjmp(png, 1);
}

// Checksum errors reach us as warnings only when reading leniently.
void OnPngWarning(png_structp png, png_const_charp text) {
    auto *ctx = static_cast<PngContext *>(png_get_error_ptr(png));
    if (text == nullptr || !ctx->lenient || std::strstr(text, "CRC error") == nullptr) return;
    if (ctx->crc_note[0] == '\0') StoreText(ctx->crc_note, sizeof ctx->crc_note, text);
    if (std::strncmp(text, "IDAT", 4) == 0) ctx->image_crc_error = true;
}

void ReadPngBytes(png_structp png, png_bytep data, size_t length) {
    auto *ctx = static_cast<PngContext *>(png_get_io_ptr(png));
    const qint64 got =
        ctx->png_file->read(reinterpret_cast<char *>(data), static_cast<qint64>(length));
    if (got != static_cast<qint64>(length))
        png_error(png, got < 0 ? "the file cannot be read" : "the file ends too early");
}

void PutLe16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void PutLe32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLe16(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t GetLe32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t GetBe32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

int64_t BmpStride(uint32_t width, bool grey) {
    const int64_t bytes = static_cast<int64_t>(width) * (grey ? 1 : 3);
    return (bytes + 3) / 4 * 4;
}

// Header and, for grey images, the identity grey ramp the engine expects.
QByteArray BmpHeader(uint32_t width, uint32_t height, bool grey, int64_t stride) {
    const int64_t offset = kBmpHeaderBytes + (grey ? kGreyTableBytes : 0);
    const int64_t image = stride * height;
    QByteArray header(static_cast<int>(offset), '\0');
    auto *p = reinterpret_cast<unsigned char *>(header.data());
    p[0] = 'B';
    p[1] = 'M';
    PutLe32(p + 2, static_cast<uint32_t>(offset + image));
    PutLe32(p + 10, static_cast<uint32_t>(offset));
    PutLe32(p + 14, kBmpInfoHeaderBytes);
    PutLe32(p + 18, width);
    PutLe32(p + 22, height);
    PutLe16(p + 26, 1);
    PutLe16(p + 28, grey ? 8 : 24);
    PutLe32(p + 30, 0);
    PutLe32(p + 34, static_cast<uint32_t>(image));
    PutLe32(p + 38, kPixelsPerMetre);
    PutLe32(p + 42, kPixelsPerMetre);
    PutLe32(p + 46, grey ? 256 : 0);
    PutLe32(p + 50, 0);
    if (grey) {
        for (int i = 0; i < 256; ++i) {
            unsigned char *e = p + kBmpHeaderBytes + 4 * i;
            e[0] = e[1] = e[2] = static_cast<unsigned char>(i);
            e[3] = 0;
        }
    }
    return header;
}

int64_t RowsPerRun(int64_t stride, uint32_t height) {
    return std::clamp<int64_t>(kRunBytes / std::max<int64_t>(stride, 1), 1, height);
}

QString Shown(const QString &path) { return QDir::toNativeSeparators(path); }

// ---- Reading a PNG ----

// Skips every ancillary chunk but tRNS unread, so a chunk claiming gigabytes
// (sPLT, iCCP, zTXt ...) cannot make libpng allocate them; anything else is
// capped. The kept chunks are copied by KeptChunksOf, not through libpng.
void SetUpReader(PngContext *ctx, QIODevice *file, PngRead mode) {
    static const png_byte kSkipped[] =
        "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0"
        "sRGB\0tEXt\0tIME\0zTXt";
    ctx->png_file = file;
    png_set_read_fn(ctx->png, ctx, ReadPngBytes);
    png_set_keep_unknown_chunks(ctx->png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(ctx->png, PNG_HANDLE_CHUNK_NEVER, kSkipped,
                                static_cast<int>(sizeof kSkipped / 5));
    png_set_chunk_malloc_max(ctx->png, 8 << 20);
    ctx->lenient = mode == PngRead::Lenient;
    if (ctx->lenient) {
        // Use the data and say so: the blocks' own digests judge it. The
        // zlib checksum is checked only as the last row ends, and failing it
        // would lose that row, which holds the first hidden bits.
        png_set_crc_action(ctx->png, PNG_CRC_WARN_USE, PNG_CRC_WARN_USE);
        png_set_option(ctx->png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    }
}

// A palette tRNS whose entries are all opaque makes nothing transparent.
bool HasTransparency(png_structp png, png_infop info) {
    if (!png_get_valid(png, info, PNG_INFO_tRNS)) return false;
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) return true;
    png_bytep alpha = nullptr;
    int count = 0;
    png_get_tRNS(png, info, &alpha, &count, nullptr);
    for (int i = 0; i < count; ++i)
        if (alpha[i] != 255) return true;
    return false;
}

// Guarded. Reads the header and sets up the transformations that give rows of
// 8- or 16-bit samples in BMP order: grey, grey+alpha, BGR or BGRA.
bool ReadPngInfo(PngContext *ctx) {
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    png_structp png = ctx->png;
    png_infop info = ctx->info;
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    PngLayout &l = ctx->layout;
    l.width = png_get_image_width(png, info);
    l.height = png_get_image_height(png, info);
    l.colour_type = png_get_color_type(png, info);
    l.bit_depth = png_get_bit_depth(png, info);
    l.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    l.trns = HasTransparency(png, info);
    const int64_t stored_row =
        (static_cast<int64_t>(l.width) * png_get_channels(png, info) * l.bit_depth + 7) / 8;
    ctx->stored_bytes = (stored_row + 1) * l.height;
    ctx->grey = l.grey();
    if (l.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (l.grey() && l.bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (l.trns) png_set_tRNS_to_alpha(png);
    if (!l.grey()) png_set_bgr(png);
    if (l.interlaced) png_set_interlace_handling(png);
    png_read_update_info(png, info);

    ctx->width = l.width;
    ctx->height = l.height;
    ctx->channels = png_get_channels(png, info);
    ctx->sample_bytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
    ctx->png_row_bytes = png_get_rowbytes(png, info);
    return true;
}

// Creates the read structures; false when out of memory.
bool CreateReader(PngContext &ctx) {
    ctx.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnPngError, OnPngWarning);
    if (ctx.png == nullptr) return false;
    ctx.info = png_create_info_struct(ctx.png);
    return ctx.info != nullptr;
}

struct ReaderCleanup {
    PngContext &c;
    ~ReaderCleanup() {
        if (c.png != nullptr) png_destroy_read_struct(&c.png, c.info ? &c.info : nullptr, nullptr);
    }
};

bool HasPngSignature(QIODevice &file) {
    png_byte signature[8];
    return file.read(reinterpret_cast<char *>(signature), 8) == 8 &&
           png_sig_cmp(signature, 0, 8) == 0;
}

// A file's failure with the system's reason, when it gave one.
QString WithReason(const QString &text, const QFileDevice &file) {
    return file.error() == QFileDevice::NoError ? text
                                                : text + QStringLiteral(": ") + file.errorString();
}

// Opens the PNG and reads its header with the transformations set up.
bool OpenPng(QFile &in, PngContext &ctx, PngRead mode, QString &message) {
    if (!in.open(QIODevice::ReadOnly)) {
        message =
            WithReason(QStringLiteral("Unable to open the PNG image %1").arg(Shown(in.fileName())),
                       in);
        return false;
    }
    if (!HasPngSignature(in)) {
        message = QStringLiteral("The file %1 is not a PNG image").arg(Shown(in.fileName()));
        return false;
    }
    ctx.png_name = in.fileName();
    if (!CreateReader(ctx)) {
        message =
            QStringLiteral("Not enough memory to read the PNG image %1").arg(Shown(in.fileName()));
        return false;
    }
    SetUpReader(&ctx, &in, mode);
    if (!ReadPngInfo(&ctx)) {
        QString why = QString::fromUtf8(ctx.error);
        if (ctx.crc_note[0] != '\0')
            why = QString::fromUtf8(ctx.crc_note) + QStringLiteral("; ") + why;
        message = QStringLiteral("The PNG image %1 is damaged: %2").arg(Shown(in.fileName()), why);
        return false;
    }
    // Deflate expands at most 1032-fold: a header promising more image data
    // than the file could hold is damaged, and is refused before any buffer
    // or file of that size exists.
    if (ctx.stored_bytes > in.size() * 1040 + 65536) {
        message = QStringLiteral(
                      "The PNG image %1 is damaged: its %2 x %3 pixels cannot fit in "
                      "a file of %4 bytes")
                      .arg(Shown(in.fileName()))
                      .arg(ctx.width)
                      .arg(ctx.height)
                      .arg(in.size());
        return false;
    }
    return true;
}

// Room for the decoded rows: one row, or the whole image when interlaced.
bool AllocateRows(PngContext &ctx, std::vector<png_byte> &row, std::vector<png_bytep> &pointers,
                  QString &message) {
    if (!ctx.layout.interlaced) {
        row.resize(ctx.png_row_bytes);
        return true;
    }
    const int64_t whole = static_cast<int64_t>(ctx.png_row_bytes) * ctx.height;
    if (whole > kMaxInterlacedBytes) {
        message = QStringLiteral(
                      "The interlaced PNG image %1 is too large to be read in memory "
                      "(%2 x %3 pixels); save it without interlacing")
                      .arg(Shown(ctx.png_name))
                      .arg(ctx.width)
                      .arg(ctx.height);
        return false;
    }
    try {
        row.resize(static_cast<size_t>(whole));
        pointers.resize(ctx.height);
    } catch (const std::bad_alloc &) {
        message = QStringLiteral("Not enough memory to read the interlaced PNG image %1")
                      .arg(Shown(ctx.png_name));
        return false;
    }
    for (uint32_t y = 0; y < ctx.height; ++y) pointers[y] = row.data() + y * ctx.png_row_bytes;
    return true;
}

// The engine's bytes of a decoded row: the (low byte of the) grey or B, G, R
// samples, without alpha.
void ToBmpRow(const PngContext *ctx, const png_byte *in, png_byte *out) {
    const size_t colours = ctx->grey ? 1 : 3;
    const size_t w = ctx->width;
    if (ctx->channels == static_cast<int>(colours) && ctx->sample_bytes == 1) {
        std::memcpy(out, in, w * colours);
        return;
    }
    const size_t step = static_cast<size_t>(ctx->channels) * ctx->sample_bytes;
    const size_t low = static_cast<size_t>(ctx->sample_bytes) - 1;
    for (size_t x = 0; x < w; ++x, in += step, out += colours)
        for (size_t j = 0; j < colours; ++j) out[j] = in[j * ctx->sample_bytes + low];
}

// The inverse: the engine's bytes put back into a decoded row of the original.
void PutEngineBytes(const PngContext *ctx, const png_byte *bmp_row, png_byte *row) {
    const size_t colours = ctx->grey ? 1 : 3;
    const size_t step = static_cast<size_t>(ctx->channels) * ctx->sample_bytes;
    const size_t low = static_cast<size_t>(ctx->sample_bytes) - 1;
    for (size_t x = 0; x < ctx->width; ++x, row += step, bmp_row += colours)
        for (size_t j = 0; j < colours; ++j) row[j * ctx->sample_bytes + low] = bmp_row[j];
}

// ---- PNG to BMP ----

// PNG rows run top-down, BMP rows bottom-up: a run of PNG rows [y0, y1) is
// laid into the run buffer in reverse and written where those rows sit.
bool WriteBmpRun(PngContext *ctx, uint32_t y1, int64_t count) {
    const int64_t first_bmp_row = static_cast<int64_t>(ctx->height) - y1;
    const int64_t bytes = count * ctx->bmp_stride;
    if (!ctx->bmp_file->seek(ctx->data_offset + first_bmp_row * ctx->bmp_stride) ||
        ctx->bmp_file->write(reinterpret_cast<const char *>(ctx->run->data()), bytes) != bytes) {
        ctx->bmp_io_failed = true;
        return false;
    }
    return true;
}

png_byte *RunSlot(const PngContext *ctx, uint32_t y, uint32_t y1) {
    return ctx->run->data() + (y1 - 1 - y) * ctx->bmp_stride;
}

uint32_t RunEnd(const PngContext *ctx, uint32_t y0) {
    const int64_t per_run = RowsPerRun(ctx->bmp_stride, ctx->height);
    return static_cast<uint32_t>(
        std::min<int64_t>(static_cast<int64_t>(y0) + per_run, ctx->height));
}

// Writes the BMP rows from `from` on; rows not yet decoded (from
// ctx->rows_done on) become zeros. No libpng call.
bool WriteRowsFrom(PngContext *ctx, uint32_t from) {
    const int64_t per_run = RowsPerRun(ctx->bmp_stride, ctx->height);
    for (uint32_t y0 = from; y0 < ctx->height; y0 += static_cast<uint32_t>(per_run)) {
        const uint32_t y1 = RunEnd(ctx, y0);
        for (uint32_t y = y0; y < y1; ++y) {
            png_byte *out = RunSlot(ctx, y, y1);
            if (ctx->layout.interlaced) ToBmpRow(ctx, (*ctx->row_pointers)[y], out);
            else if (y >= ctx->rows_done) std::memset(out, 0, static_cast<size_t>(ctx->bmp_stride));
        }
        if (!WriteBmpRun(ctx, y1, y1 - y0)) return false;
    }
    return true;
}

// Guarded. Decodes the rows of a non-interlaced image run by run and writes
// them; ctx->rows_done counts the rows decoded. On a jump the run being
// filled is not yet written.
bool DecodeRows(PngContext *ctx, uint32_t *run_start) {
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    const int64_t per_run = RowsPerRun(ctx->bmp_stride, ctx->height);
    for (uint32_t y0 = 0; y0 < ctx->height; y0 += static_cast<uint32_t>(per_run)) {
        *run_start = y0;
        const uint32_t y1 = RunEnd(ctx, y0);
        for (uint32_t y = y0; y < y1; ++y) {
            png_read_row(ctx->png, ctx->row->data(), nullptr);
            ToBmpRow(ctx, ctx->row->data(), RunSlot(ctx, y, y1));
            ctx->rows_done = y + 1;
        }
        if (!WriteBmpRun(ctx, y1, y1 - y0)) return false;
    }
    *run_start = ctx->height;
    return true;
}

// Guarded. The whole interlaced image into ctx->row_pointers.
bool DecodeInterlaced(PngContext *ctx) {
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    png_read_image(ctx->png, ctx->row_pointers->data());
    ctx->rows_done = ctx->height;
    return true;
}

// Guarded. The rest of the file must be sound too: a missing end or a bad
// final checksum means the file is damaged, even when every row came through.
bool ReadTail(PngContext *ctx) {
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    png_read_end(ctx->png, nullptr);
    return true;
}

// Decodes every row and writes the BMP. Lenient: damage is noted in `damage`
// and the undecoded rows are zeros.
bool ConvertRows(PngContext *ctx, PngDamage *damage) {
    QString error;
    bool pixels_ok = true;
    if (ctx->layout.interlaced) {
        if (!DecodeInterlaced(ctx)) {
            if (!ctx->lenient) return false;
            error = QString::fromUtf8(ctx->error);
            pixels_ok = false;
        }
        if (!WriteRowsFrom(ctx, 0)) return false;
    } else {
        uint32_t run_start = 0;
        if (!DecodeRows(ctx, &run_start)) {
            if (ctx->bmp_io_failed || !ctx->lenient) return false;
            error = QStringLiteral("%1, at row %2 of %3")
                        .arg(QString::fromUtf8(ctx->error))
                        .arg(ctx->rows_done + 1)
                        .arg(ctx->height);
            pixels_ok = false;
            if (!WriteRowsFrom(ctx, run_start)) return false;
        }
    }
    if (pixels_ok && !ReadTail(ctx)) {
        if (!ctx->lenient) return false;
        error = QString::fromUtf8(ctx->error) + QStringLiteral(", after the image data");
    }
    if (damage != nullptr) {
        QStringList notes;
        if (ctx->crc_note[0] != '\0') notes << QString::fromUtf8(ctx->crc_note);
        if (!error.isEmpty()) notes << error;
        damage->reason = notes.join(QStringLiteral("; "));
        damage->pixels_intact = pixels_ok && !ctx->image_crc_error;
        damage->rows_read = ctx->layout.interlaced && !pixels_ok ? 0 : ctx->rows_done;
    }
    return true;
}

// ---- BMP to PNG ----

struct BmpLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    bool grey = false;
    int64_t stride = 0;
    int64_t data_offset = 0;
};

// Accepts exactly the BMP kinds this program writes and the engine rewrites:
// uncompressed, bottom-up, 24-bit or 8-bit with the identity grey ramp (any
// other colour table would make the pixel bytes mean other greys).
bool ReadBmpLayout(QIODevice &file, BmpLayout &layout, QString &message) {
    unsigned char h[kBmpHeaderBytes];
    if (file.read(reinterpret_cast<char *>(h), kBmpHeaderBytes) != kBmpHeaderBytes || h[0] != 'B' ||
        h[1] != 'M') {
        message = QStringLiteral("The BMP image has no complete header");
        return false;
    }
    const auto width = static_cast<int32_t>(GetLe32(h + 18));
    const auto height = static_cast<int32_t>(GetLe32(h + 22));
    const uint32_t bits = GetLe16(h + 28);
    const uint32_t compression = GetLe32(h + 30);
    uint32_t colours = GetLe32(h + 46);
    layout.data_offset = GetLe32(h + 10);
    layout.grey = bits == 8;
    if (layout.grey && colours == 0) colours = 256;
    const int64_t expected_offset = kBmpHeaderBytes + (layout.grey ? kGreyTableBytes : 0);
    if ((bits != 8 && bits != 24) || compression != 0 || GetLe32(h + 14) != kBmpInfoHeaderBytes ||
        (layout.grey && colours != 256) || layout.data_offset != expected_offset) {
        message = QStringLiteral(
            "The BMP image is not an uncompressed 8-bit grayscale or 24-bit color bitmap");
        return false;
    }
    if (width <= 0 || height <= 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) {
        message = QStringLiteral("The BMP image has dimensions a PNG image cannot take");
        return false;
    }
    layout.width = static_cast<uint32_t>(width);
    layout.height = static_cast<uint32_t>(height);
    layout.stride = BmpStride(layout.width, layout.grey);
    if (layout.grey) {
        unsigned char table[kGreyTableBytes];
        if (file.read(reinterpret_cast<char *>(table), kGreyTableBytes) != kGreyTableBytes) {
            message = QStringLiteral("The BMP image's color table is incomplete");
            return false;
        }
        for (int i = 0; i < 256; ++i) {
            const unsigned char *e = table + 4 * i;
            if (e[0] != i || e[1] != i || e[2] != i) {
                message = QStringLiteral("The BMP image's colors are not the plain grayscale ramp");
                return false;
            }
        }
    }
    if (file.size() < layout.data_offset + layout.stride * layout.height) {
        message = QStringLiteral("The BMP image is shorter than its header states");
        return false;
    }
    return true;
}

const KeptChunk *KeptChunkOf(const png_byte type[4]) {
    for (const KeptChunk &k : kKeptChunks)
        if (std::memcmp(k.type, type, 4) == 0) return &k;
    return nullptr;
}

// The kept chunks of a PNG, copied raw from its chunk structure (no libpng,
// nothing decompressed), split into those before and after the image data.
void KeptChunksOf(QIODevice &file, std::vector<PngChunk> &before, std::vector<PngChunk> &after) {
    before.clear();
    after.clear();
    int64_t total = 0;
    bool image_seen = false;
    std::vector<const KeptChunk *> seen;
    if (!file.seek(8)) return;
    for (;;) {
        unsigned char head[8];
        if (file.read(reinterpret_cast<char *>(head), 8) != 8) return;
        const uint32_t length = GetBe32(head);
        if (length > PNG_UINT_31_MAX) return;
        const png_byte *type = head + 4;
        if (std::memcmp(type, "IEND", 4) == 0) return;
        if (std::memcmp(type, "IDAT", 4) == 0) image_seen = true;
        const KeptChunk *kept = KeptChunkOf(type);
        const bool wanted =
            kept != nullptr && length >= kept->min_bytes && length <= kept->max_bytes &&
            total + length <= kMaxKeptBytes &&
            static_cast<int>(before.size() + after.size()) < kMaxKeptChunks &&
            !(kept->before_image && image_seen) &&
            !(kept->once && std::find(seen.begin(), seen.end(), kept) != seen.end());
        if (!wanted) {
            if (!file.seek(file.pos() + length + 4)) return;
            continue;
        }
        PngChunk chunk;
        std::memcpy(chunk.type, type, 4);
        chunk.data = file.read(length);
        unsigned char crc_bytes[4];
        if (chunk.data.size() != static_cast<qsizetype>(length) ||
            file.read(reinterpret_cast<char *>(crc_bytes), 4) != 4)
            return;
        uLong crc = crc32(0L, type, 4);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(chunk.data.constData()), length);
        if (static_cast<uint32_t>(crc) != GetBe32(crc_bytes)) continue;  // damaged: dropped
        seen.push_back(kept);
        total += length;
        (image_seen ? after : before).push_back(std::move(chunk));
    }
}

// Guarded. The original's next row.
bool ReadOriginalRow(PngContext *reader, png_byte *row) {
    if (setjmp(png_jmpbuf(reader->png))) return false;
    png_read_row(reader->png, row, nullptr);
    return true;
}

// Guarded. The whole interlaced original.
bool ReadOriginalImage(PngContext *reader) {
    if (setjmp(png_jmpbuf(reader->png))) return false;
    png_read_image(reader->png, reader->row_pointers->data());
    return true;
}

// A decoded row (BMP order: B, G, R, then alpha; 16-bit samples big-endian)
// in PNG order, R first.
void ToPngOrder(const png_byte *in, png_byte *out, uint32_t width, int channels, int sample_bytes) {
    const size_t step = static_cast<size_t>(channels) * sample_bytes;
    const size_t bytes = step * width;
    if (channels < 3) {
        std::memcpy(out, in, bytes);
        return;
    }
    if (channels == 3 && sample_bytes == 1) {
        for (size_t i = 0; i < bytes; i += 3) {
            out[i] = in[i + 2];
            out[i + 1] = in[i + 1];
            out[i + 2] = in[i];
        }
        return;
    }
    std::memcpy(out, in, bytes);
    const size_t s = static_cast<size_t>(sample_bytes);
    for (size_t i = 0; i < bytes; i += step)
        for (size_t j = 0; j < s; ++j) std::swap(out[i + j], out[i + 2 * s + j]);
}

// Writes the PNG of the BMP `in` into `sink`; with `original_png`, as its
// stego image. `message` says why not.
bool EncodePng(QFile &in, const QString *original_png, const QString &png_path,
               const PngByteSink &sink, const PngWriteOptions &options, QString &message) {
    const QString bmp_path = in.fileName();
    BmpLayout layout;
    if (!ReadBmpLayout(in, layout, message)) return false;

    PngContext reader;
    ReaderCleanup reader_cleanup{reader};
    QFile original_file(original_png != nullptr ? *original_png : QString());
    std::vector<PngChunk> before, after;
    std::vector<png_byte> original_row;
    std::vector<png_bytep> original_pointers;
    bool with_original = false;
    PngLayout stego;
    stego.width = layout.width;
    stego.height = layout.height;
    stego.colour_type = layout.grey ? kPngGrey : kPngRgb;
    if (original_png != nullptr) {
        if (!OpenPng(original_file, reader, PngRead::Strict, message)) return false;
        if (reader.width != layout.width || reader.height != layout.height ||
            reader.grey != layout.grey) {
            message = QStringLiteral("The original image %1 changed during the operation")
                          .arg(Shown(*original_png));
            return false;
        }
        stego = reader.layout;
        QFile chunks(*original_png);
        if (chunks.open(QIODevice::ReadOnly)) KeptChunksOf(chunks, before, after);
        if (stego.needsOriginalPixels()) {
            if (!AllocateRows(reader, original_row, original_pointers, message)) return false;
            reader.row = &original_row;
            reader.row_pointers = &original_pointers;
            with_original = true;
        }
    }
    const auto original_failed = [&] {
        message = QStringLiteral("The original image %1 could not be read again: %2")
                      .arg(Shown(*original_png), QString::fromUtf8(reader.error));
        return false;
    };
    const auto write_failed = [&](const PngEncoder &encoder) {
        message = QStringLiteral("Unable to write the PNG image %1: %2")
                      .arg(Shown(png_path), encoder.error());
        return false;
    };

    PngEncoder encoder(options, sink);
    if (!encoder.begin(layout.width, layout.height, stego.stegoBitDepth(), stego.stegoColourType(),
                       before))
        return write_failed(encoder);
    if (with_original && stego.interlaced && !ReadOriginalImage(&reader)) return original_failed();

    const int64_t stride = layout.stride;
    const int64_t per_run = RowsPerRun(stride, layout.height);
    std::vector<png_byte> run(static_cast<size_t>(per_run * stride));
    for (uint32_t y0 = 0; y0 < layout.height; y0 += static_cast<uint32_t>(per_run)) {
        const auto y1 = static_cast<uint32_t>(std::min<int64_t>(y0 + per_run, layout.height));
        const int64_t first_bmp_row = static_cast<int64_t>(layout.height) - y1;
        const int64_t bytes = (y1 - y0) * stride;
        if (!in.seek(layout.data_offset + first_bmp_row * stride) ||
            in.read(reinterpret_cast<char *>(run.data()), bytes) != bytes) {
            message = QStringLiteral("Unable to read the BMP image %1").arg(Shown(bmp_path));
            return false;
        }
        for (uint32_t y = y0; y < y1; ++y) {
            png_byte *bmp_row = run.data() + (y1 - 1 - y) * stride;
            if (!with_original) {
                ToPngOrder(bmp_row, encoder.row(), layout.width, layout.grey ? 1 : 3, 1);
            } else {
                png_byte *row = stego.interlaced ? original_pointers[y] : original_row.data();
                if (!stego.interlaced && !ReadOriginalRow(&reader, row)) return original_failed();
                PutEngineBytes(&reader, bmp_row, row);
                ToPngOrder(row, encoder.row(), layout.width, reader.channels, reader.sample_bytes);
            }
            if (!encoder.putRow()) return write_failed(encoder);
        }
    }
    if (!encoder.finish(after)) return write_failed(encoder);
    return true;
}

// Writes `png_path` from the BMP, beside it first (the destination changes
// only when complete); with `original_png`, as its stego image.
bool WritePng(const QString &bmp_path, const QString *original_png, const QString &png_path,
              QString &message, const PngWriteOptions &options) {
    QFile in(bmp_path);
    if (!in.open(QIODevice::ReadOnly)) {
        message =
            WithReason(QStringLiteral("Unable to open the BMP image %1").arg(Shown(bmp_path)), in);
        return false;
    }
    QSaveFile out(png_path);
    if (!out.open(QIODevice::WriteOnly)) {
        message =
            WithReason(QStringLiteral("Unable to create the PNG image %1").arg(Shown(png_path)),
                       out);
        return false;
    }
    const PngByteSink sink = [&out](const char *data, int64_t size) {
        return out.write(data, size) == size;
    };
    if (!EncodePng(in, original_png, png_path, sink, options, message)) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        message =
            WithReason(QStringLiteral("Unable to write the PNG image %1").arg(Shown(png_path)),
                       out);
        return false;
    }
    return true;
}

// ---- Reading a written PNG back ----

// How much of a file being written is there, for a reader that follows it.
class FileProgress {
public:
    void grew(int64_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bytes_ = bytes;
        }
        changed_.notify_all();
    }
    void end() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    // The bytes written so far once there are more than `offset`, or once
    // the writing ended.
    int64_t waitBeyond(int64_t offset) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return bytes_ > offset || ended_; });
        return bytes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t bytes_ = 0;
    bool ended_ = false;
};

// The written PNG as the check reads it: through a descriptor of its own,
// no further than the writer has come.
struct Follower {
    int fd = -1;
    FileProgress *progress = nullptr;
    int64_t offset = 0;  // of buffer[0]
    std::vector<unsigned char> buffer;
    size_t at = 0;
    size_t filled = 0;
    bool io_failed = false;
};

struct CheckContext {
    PngContext png;
    Follower follower;
    QFile *bmp = nullptr;
    BmpLayout layout;
    std::vector<png_byte> row;
    std::vector<png_byte> expected;
    std::vector<png_byte> run;
    bool bmp_failed = false;
    int64_t differs_at_row = -1;  // top-down
};

// The next `length` bytes of the followed file, waiting for the writer as
// needed; false when the file ends first or cannot be read (io_failed).
bool FollowRead(Follower &f, unsigned char *data, size_t length) {
    while (length > 0) {
        if (f.at == f.filled) {
            f.offset += static_cast<int64_t>(f.filled);
            f.at = f.filled = 0;
            const int64_t there = f.progress->waitBeyond(f.offset);
            if (there <= f.offset) return false;
            const auto want = static_cast<size_t>(
                std::min<int64_t>(there - f.offset, static_cast<int64_t>(f.buffer.size())));
            ssize_t got = -1;
            do {
                got = ::pread(f.fd, f.buffer.data(), want, static_cast<off_t>(f.offset));
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                f.io_failed = true;
                return false;
            }
            f.filled = static_cast<size_t>(got);
        }
        const size_t n = std::min(length, f.filled - f.at);
        std::memcpy(data, f.buffer.data() + f.at, n);
        f.at += n;
        data += n;
        length -= n;
    }
    return true;
}

// libpng's read function for the check.
void ReadFollowedBytes(png_structp png, png_bytep data, size_t length) {
    Follower &f = static_cast<CheckContext *>(png_get_io_ptr(png))->follower;
    if (!FollowRead(f, data, length))
        png_error(png, f.io_failed ? "the file cannot be read" : "the file ends too early");
}

// Guarded. Decodes the PNG's rows and compares the engine's bytes of each
// (and a BMP row's zero padding) with the BMP's row, run by run, then reads
// the rest of the file: what converting it to a BMP would check.
bool CompareRows(CheckContext *check) {
    PngContext *ctx = &check->png;
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    const BmpLayout &l = check->layout;
    const int64_t per_run = RowsPerRun(l.stride, l.height);
    const auto line = static_cast<size_t>(l.width) * (l.grey ? 1 : 3);
    for (uint32_t y0 = 0; y0 < l.height; y0 += static_cast<uint32_t>(per_run)) {
        const auto y1 = static_cast<uint32_t>(std::min<int64_t>(y0 + per_run, l.height));
        const int64_t first_bmp_row = static_cast<int64_t>(l.height) - y1;
        const int64_t bytes = (y1 - y0) * l.stride;
        if (!check->bmp->seek(l.data_offset + first_bmp_row * l.stride) ||
            check->bmp->read(reinterpret_cast<char *>(check->run.data()), bytes) != bytes) {
            check->bmp_failed = true;
            return false;
        }
        for (uint32_t y = y0; y < y1; ++y) {
            png_read_row(ctx->png, check->row.data(), nullptr);
            const png_byte *bmp_row = check->run.data() + (y1 - 1 - y) * l.stride;
            ToBmpRow(ctx, check->row.data(), check->expected.data());
            bool same = std::memcmp(check->expected.data(), bmp_row, line) == 0;
            for (size_t i = line; i < static_cast<size_t>(l.stride); ++i)
                same = same && bmp_row[i] == 0;
            if (!same) {
                check->differs_at_row = y;
                return false;
            }
        }
    }
    png_read_end(ctx->png, nullptr);
    return true;
}

// Reads the PNG that `fd` gives (as far as `progress` says it is written)
// and compares it with the BMP.
StegoPngCheck CheckAgainstBmp(int fd, FileProgress &progress, const QString &png_path,
                              const QString &bmp_path, QString &message) {
    const auto differs = [&](const QString &why) {
        message = QStringLiteral("The PNG image %1 does not read back as the BMP image: %2")
                      .arg(Shown(png_path), why);
        return StegoPngCheck::Differs;
    };
    QFile bmp(bmp_path);
    CheckContext check;
    ReaderCleanup cleanup{check.png};
    if (!bmp.open(QIODevice::ReadOnly) || !ReadBmpLayout(bmp, check.layout, message)) {
        message = QStringLiteral("Unable to read the BMP image %1").arg(Shown(bmp_path));
        return StegoPngCheck::ReadBackFailed;
    }
    const BmpLayout &l = check.layout;
    // The whole BMP, header and length too, as the conversion would write it.
    const QByteArray header = BmpHeader(l.width, l.height, l.grey, l.stride);
    if (!bmp.seek(0) || bmp.read(header.size()) != header)
        return differs(QStringLiteral("the BMP image's header is not the one its pixels give"));
    if (bmp.size() != l.data_offset + l.stride * l.height)
        return differs(QStringLiteral("the BMP image is longer than its pixels"));

    check.follower.fd = fd;
    check.follower.progress = &progress;
    check.follower.buffer.resize(size_t{1} << 16);
    check.bmp = &bmp;
    unsigned char signature[8];
    if (!FollowRead(check.follower, signature, 8) || png_sig_cmp(signature, 0, 8) != 0) {
        if (check.follower.io_failed) {
            message = QStringLiteral("Unable to read back the PNG image %1").arg(Shown(png_path));
            return StegoPngCheck::ReadBackFailed;
        }
        return differs(QStringLiteral("it is not a PNG image"));
    }
    if (!CreateReader(check.png)) {
        message = QStringLiteral("Not enough memory to read the PNG image %1").arg(Shown(png_path));
        return StegoPngCheck::ReadBackFailed;
    }
    SetUpReader(&check.png, nullptr, PngRead::Strict);
    png_set_read_fn(check.png.png, &check, ReadFollowedBytes);
    if (!ReadPngInfo(&check.png)) {
        if (check.follower.io_failed) {
            message = QStringLiteral("Unable to read back the PNG image %1").arg(Shown(png_path));
            return StegoPngCheck::ReadBackFailed;
        }
        return differs(QString::fromUtf8(check.png.error));
    }
    if (check.png.width != l.width || check.png.height != l.height || check.png.grey != l.grey ||
        check.png.layout.interlaced)
        return differs(QStringLiteral("its size or kind is not the BMP image's"));
    check.row.resize(check.png.png_row_bytes);
    check.expected.resize(static_cast<size_t>(l.stride));
    check.run.resize(static_cast<size_t>(RowsPerRun(l.stride, l.height) * l.stride));
    if (!CompareRows(&check)) {
        if (check.bmp_failed) {
            message = QStringLiteral("Unable to read the BMP image %1").arg(Shown(bmp_path));
            return StegoPngCheck::ReadBackFailed;
        }
        if (check.follower.io_failed) {
            message = QStringLiteral("Unable to read back the PNG image %1").arg(Shown(png_path));
            return StegoPngCheck::ReadBackFailed;
        }
        if (check.differs_at_row >= 0)
            return differs(
                QStringLiteral("row %1 of %2 differs").arg(check.differs_at_row + 1).arg(l.height));
        return differs(QString::fromUtf8(check.png.error));
    }
    message = QString();
    return StegoPngCheck::Kept;
}

}  // namespace

int PngLayout::stegoColourType() const { return (grey() ? kPngGrey : kPngRgb) | (alpha() ? 4 : 0); }

bool PngLayout::keepsKind() const {
    return stegoColourType() == colour_type && stegoBitDepth() == bit_depth;
}

int64_t PngLayout::stegoPixelBytes() const {
    const int64_t channels = (grey() ? 1 : 3) + (alpha() ? 1 : 0);
    return static_cast<int64_t>(width) * height * channels * (stegoBitDepth() / 8);
}

QString PngKindText(int colour_type, int bit_depth) {
    QString kind;
    switch (colour_type) {
    case kPngGrey: kind = QStringLiteral("grey"); break;
    case kPngGreyAlpha: kind = QStringLiteral("grey with alpha"); break;
    case kPngRgb: kind = QStringLiteral("RGB"); break;
    case kPngRgba: kind = QStringLiteral("RGBA"); break;
    case kPngPalette: kind = QStringLiteral("palette"); break;
    default: kind = QStringLiteral("colour type %1").arg(colour_type); break;
    }
    return QStringLiteral("%1-bit %2").arg(bit_depth).arg(kind);
}

bool ReadPngLayout(const QString &png_path, PngLayout &layout, QString &message) {
    QFile in(png_path);
    PngContext ctx;
    ReaderCleanup cleanup{ctx};
    if (!OpenPng(in, ctx, PngRead::Strict, message)) return false;
    layout = ctx.layout;
    return true;
}

bool PngToBmp(const QString &png_path, const QString &bmp_path, QString &message, PngRead mode,
              PngDamage *damage, ConvertFailure *failure) {
    if (damage != nullptr) *damage = PngDamage();
    ConvertFailure ignored = ConvertFailure::None;
    ConvertFailure &failed = failure != nullptr ? *failure : ignored;
    failed = ConvertFailure::Source;
    QFile in(png_path);
    PngContext ctx;
    ReaderCleanup cleanup{ctx};
    if (!OpenPng(in, ctx, mode, message)) return false;

    // The engine's record holds 32-bit sizes: the whole BMP must stay below 2 GiB.
    ctx.bmp_stride = BmpStride(ctx.width, ctx.grey);
    ctx.data_offset = kBmpHeaderBytes + (ctx.grey ? kGreyTableBytes : 0);
    if (ctx.data_offset + ctx.bmp_stride * ctx.height > INT32_MAX) {
        message = QStringLiteral(
                      "The PNG image %1 has too many pixels to carry data (%2 x %3); "
                      "the most is 2 GB of pixel bytes")
                      .arg(Shown(png_path))
                      .arg(ctx.width)
                      .arg(ctx.height);
        return false;
    }
    std::vector<png_byte> row;
    std::vector<png_bytep> row_pointers;
    if (!AllocateRows(ctx, row, row_pointers, message)) return false;
    std::vector<png_byte> run(static_cast<size_t>(RowsPerRun(ctx.bmp_stride, ctx.height) *
                                                  ctx.bmp_stride),
                              0);
    ctx.row = &row;
    ctx.row_pointers = &row_pointers;
    ctx.run = &run;

    QSaveFile out(bmp_path);
    const QByteArray header = BmpHeader(ctx.width, ctx.height, ctx.grey, ctx.bmp_stride);
    if (!out.open(QIODevice::WriteOnly) || out.write(header) != header.size()) {
        message =
            WithReason(QStringLiteral("Unable to create the BMP image %1").arg(Shown(bmp_path)),
                       out);
        failed = ConvertFailure::Destination;
        return false;
    }
    ctx.bmp_file = &out;
    if (!ConvertRows(&ctx, damage)) {
        const QString unwritten =
            WithReason(QStringLiteral("Unable to write the BMP image %1").arg(Shown(bmp_path)),
                       out);
        out.cancelWriting();
        if (ctx.bmp_io_failed) {
            message = unwritten;
            failed = ConvertFailure::Destination;
        } else {
            message = QStringLiteral("The PNG image %1 is damaged: %2")
                          .arg(Shown(png_path), QString::fromUtf8(ctx.error));
        }
        return false;
    }
    if (!out.commit()) {
        message =
            WithReason(QStringLiteral("Unable to write the BMP image %1").arg(Shown(bmp_path)),
                       out);
        failed = ConvertFailure::Destination;
        return false;
    }
    failed = ConvertFailure::None;
    return true;
}

bool BmpToPng(const QString &bmp_path, const QString &png_path, QString &message,
              const PngWriteOptions &options) {
    return WritePng(bmp_path, nullptr, png_path, message, options);
}

bool WriteStegoPng(const QString &stego_bmp, const QString &original_png, const QString &png_path,
                   QString &message, const PngWriteOptions &options) {
    return WritePng(stego_bmp, &original_png, png_path, message, options);
}

StegoPngCheck WriteCheckedStegoPng(const QString &stego_bmp, const QString &original_png,
                                   const QString &png_path, QString &message,
                                   const PngWriteOptions &options) {
    QFile in(stego_bmp);
    if (!in.open(QIODevice::ReadOnly)) {
        message = QStringLiteral("Unable to open the BMP image %1").arg(Shown(stego_bmp));
        return StegoPngCheck::WriteFailed;
    }
    const QByteArray native = QFile::encodeName(png_path);
    const int out = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        message = QStringLiteral("Unable to create the PNG image %1: %2")
                      .arg(Shown(png_path), QString::fromLocal8Bit(std::strerror(errno)));
        return StegoPngCheck::WriteFailed;
    }
    // The check reads the file through a descriptor of its own, as any
    // reader would, following the writer.
    const int back = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (back < 0) {
        ::close(out);
        message = QStringLiteral("Unable to read back the PNG image %1").arg(Shown(png_path));
        return StegoPngCheck::ReadBackFailed;
    }
    FileProgress progress;
    int64_t written = 0;
    int write_errno = 0;
    const PngByteSink sink = [&](const char *data, int64_t size) {
        while (size > 0) {
            const ssize_t put =
                ::write(out, data, static_cast<size_t>(std::min<int64_t>(size, 1 << 30)));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                write_errno = put < 0 ? errno : EIO;
                return false;
            }
            data += put;
            size -= put;
            written += put;
        }
        progress.grew(written);
        return true;
    };
    StegoPngCheck checked = StegoPngCheck::ReadBackFailed;
    QString check_message;
    const auto check = [&] {
        checked = CheckAgainstBmp(back, progress, png_path, stego_bmp, check_message);
    };
    std::thread checker;
    try {
        checker = std::thread(check);
    } catch (const std::system_error &) {
        // No thread to spare: the check follows the writing.
    }
    bool ok = EncodePng(in, &original_png, png_path, sink, options, message);
    progress.end();
    if (checker.joinable()) checker.join();
    else check();
    ::close(back);
    if (::close(out) != 0 && ok) {
        ok = false;
        write_errno = errno;
    }
    if (!ok) {
        if (write_errno != 0)
            message = QStringLiteral("Unable to write the PNG image %1: %2")
                          .arg(Shown(png_path), QString::fromLocal8Bit(std::strerror(write_errno)));
        return StegoPngCheck::WriteFailed;
    }
    message = check_message;
    return checked;
}

StegoPngCheck CheckPngAgainstBmp(const QString &png_path, const QString &bmp_path,
                                 QString &message) {
    const int fd = ::open(QFile::encodeName(png_path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        message = QStringLiteral("Unable to read back the PNG image %1").arg(Shown(png_path));
        return StegoPngCheck::ReadBackFailed;
    }
    FileProgress progress;
    struct stat st {};
    progress.grew(::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0);
    progress.end();
    const StegoPngCheck result = CheckAgainstBmp(fd, progress, png_path, bmp_path, message);
    ::close(fd);
    return result;
}

}  // namespace velta
