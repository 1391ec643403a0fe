// The PNG writer and the check of a written stego PNG: the same file for any
// number of threads, each kind of deflate read back exactly by libpng, the
// choice of deflate following the image; a check that finds a single planted
// byte wherever it is, as converting the PNG back and comparing the files
// did, also while the PNG is being written.
#include "driver/png_convert.h"
#include "driver/png_encoder.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "png_fixtures.h"
#include "util/output_file.h"

namespace {

using velta::PngDeflate;
using velta::StegoPngCheck;

// The same seeded generator as in the kinds test: the top 24 bits of a linear congruential state,
// reproducible for a given seed.
uint32_t Next(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// An image as rows of raw samples (PNG order, 16-bit big-endian).
struct Raw {
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 8;
    int colour_type = PNG_COLOR_TYPE_RGB;
    std::vector<uint8_t> bytes;

    // Any colour type other than the three named ones counts as four channels. The writer tests
    // only use grey, grey+alpha, RGB and RGBA.
    int channels() const {
        return colour_type == PNG_COLOR_TYPE_GRAY         ? 1
               : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
               : colour_type == PNG_COLOR_TYPE_RGB        ? 3
                                                          : 4;
    }
    // Only depths 8 and 16 give a row size here (depth / 8 is 1 or 2). E.g. 801 RGB pixels at 8
    // bits give 2403 bytes, and 211 RGBA pixels at 16 bits give 1688.
    size_t rowBytes() const { return static_cast<size_t>(width) * channels() * (depth / 8); }
};

// Smooth where `noisy` says no, noise (a stego image's low bits) elsewhere:
// the top `noisy_rows` rows are noise, the rest a gradient with a few low
// bits changed.
Raw MakeRaw(uint32_t w, uint32_t h, int colour_type, int depth, uint32_t noisy_rows,
            uint32_t seed) {
    Raw r;
    r.width = w;
    r.height = h;
    r.depth = depth;
    r.colour_type = colour_type;
    r.bytes.resize(r.rowBytes() * h);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = r.bytes.data() + r.rowBytes() * y;
        for (size_t i = 0; i < r.rowBytes(); ++i) {
            // Noise is drawn for every byte, smooth rows included, so a given seed yields one
            // fixed image whatever noisy_rows is.
            const uint32_t noise = Next(seed);
            if (y < noisy_rows) {
                row[i] = static_cast<uint8_t>(noise);
            } else {
                // A gradient that climbs by one every 7 bytes along a row and every 3 rows down.
                // On average one byte in 16 then has its lowest bit flipped, as hidden data would
                // do.
                const auto smooth = static_cast<uint8_t>((i / 7 + y / 3) & 0xff);
                row[i] = noise % 16 == 0 ? static_cast<uint8_t>(smooth ^ 1) : smooth;
            }
        }
    }
    return r;
}

// methods holds the deflate method the encoder reports for each band, in band order.
struct Encoded {
    bool ok = false;
    QByteArray file;
    std::vector<PngDeflate> methods;
    QString error;
};

// The sink collects the file in memory. With fail_after >= 0 it refuses any write that would take
// the file past that many bytes, so e.file never grows beyond it; the default of -1 never refuses.
Encoded Encode(const Raw &raw, PngDeflate deflate, int threads, int64_t fail_after = -1) {
    Encoded e;
    velta::PngWriteOptions options;
    options.deflate = deflate;
    options.threads = threads;
    velta::PngEncoder encoder(options, [&](const char *data, int64_t size) {
        if (fail_after >= 0 && e.file.size() + size > fail_after) return false;
        e.file.append(data, static_cast<qsizetype>(size));
        return true;
    });
    e.ok = encoder.begin(raw.width, raw.height, raw.depth, raw.colour_type, {});
    // Each row is copied into the encoder's own row buffer before putRow. The loop stops at the
    // first failure.
    for (uint32_t y = 0; e.ok && y < raw.height; ++y) {
        std::memcpy(encoder.row(), raw.bytes.data() + raw.rowBytes() * y, raw.rowBytes());
        e.ok = encoder.putRow();
    }
    // finish runs only if every row went in. The band methods and the error are read even after a
    // failure, for the messages.
    e.ok = e.ok && encoder.finish({});
    e.methods = encoder.bandMethods();
    e.error = encoder.error();
    return e;
}

// What libpng reads back, as stored.
std::vector<uint8_t> Decoded(const QByteArray &png, fixtures::ReadPng &read) {
    // ReadPngFile reads from a path, so the bytes go through a temporary file that is removed on
    // return. On any failure the result is empty and cannot equal raw.bytes.
    QTemporaryDir dir;
    const QString path = dir.filePath("x.png");
    if (!fixtures::WriteAll(path, png) || !fixtures::ReadPngFile(path, read)) return {};
    return read.pixels;
}

// Names each deflate kind in SCOPED_TRACE output, so a failure says which kind it was.
const char *KindName(PngDeflate d) {
    switch (d) {
    case PngDeflate::Auto: return "auto";
    case PngDeflate::Huffman: return "huffman";
    case PngDeflate::Runs: return "runs";
    case PngDeflate::Matches: return "matches";
    case PngDeflate::Thorough: return "thorough";
    }
    return "?";
}

// ---- The writer ----

struct ImageCase {
    const char *name;
    uint32_t width;
    uint32_t height;
    int colour_type;
    int depth;
};

class PngWriter : public ::testing::TestWithParam<ImageCase> {};

// For each deflate kind, one thread gives the reference file. libpng must read it back to exactly
// the raw rows and header, and 2, 3 and 8 threads must each write a byte-identical file.
TEST_P(PngWriter, EveryKindReadsBackExactlyAndAnyNumberOfThreadsWritesTheSameFile) {
    const ImageCase &c = GetParam();
    // The top third of the rows are noise, e.g. 0 of the single row of one_grey_pixel and 233 of
    // one_column's 700. The seed is width + height.
    const Raw raw =
        MakeRaw(c.width, c.height, c.colour_type, c.depth, c.height / 3, c.width + c.height);
    for (PngDeflate kind : {PngDeflate::Auto, PngDeflate::Huffman, PngDeflate::Runs,
                            PngDeflate::Matches, PngDeflate::Thorough}) {
        SCOPED_TRACE(KindName(kind));
        const Encoded one = Encode(raw, kind, 1);
        ASSERT_TRUE(one.ok) << one.error.toStdString();
        fixtures::ReadPng read;
        EXPECT_TRUE(Decoded(one.file, read) == raw.bytes) << "the pixels do not read back";
        EXPECT_EQ(read.width, c.width);
        EXPECT_EQ(read.height, c.height);
        EXPECT_EQ(read.colour_type, c.colour_type);
        EXPECT_EQ(read.bit_depth, c.depth);
        EXPECT_FALSE(read.interlaced);
        for (int threads : {2, 3, 8}) {
            const Encoded many = Encode(raw, kind, threads);
            ASSERT_TRUE(many.ok) << many.error.toStdString();
            EXPECT_TRUE(many.file == one.file) << threads << " threads wrote another file";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, PngWriter,
    ::testing::Values(ImageCase{"one_grey_pixel", 1, 1, PNG_COLOR_TYPE_GRAY, 8},
                      ImageCase{"one_row", 531, 1, PNG_COLOR_TYPE_RGB, 8},
                      ImageCase{"one_column", 1, 700, PNG_COLOR_TYPE_GRAY_ALPHA, 16},
                      // Many bands, each a trial; the last band partial.
                      ImageCase{"rgb_many_bands", 801, 457, PNG_COLOR_TYPE_RGB, 8},
                      ImageCase{"grey_many_bands", 1003, 811, PNG_COLOR_TYPE_GRAY, 8},
                      ImageCase{"rgba16", 211, 163, PNG_COLOR_TYPE_RGB_ALPHA, 16},
                      ImageCase{"grey_alpha8", 300, 200, PNG_COLOR_TYPE_GRAY_ALPHA, 8}),
    [](const ::testing::TestParamInfo<ImageCase> &p) { return std::string(p.param.name); });

// A large image: the bands between two trials follow the earlier one, on
// whichever thread deflates them.
TEST(PngWriterChoice, BandsFollowTheirTrialOnAnyThread) {
    // 2400 RGB pixels make 7200 bytes a row. The top 700 rows are noise and the rest smooth, so
    // bands on both sides of the border may choose differently.
    const Raw raw = MakeRaw(2400, 2200, PNG_COLOR_TYPE_RGB, 8, 700, 12);
    const Encoded one = Encode(raw, PngDeflate::Auto, 1);
    ASSERT_TRUE(one.ok);
    ASSERT_GT(one.methods.size(), 32u);  // a trial every seventh band
    for (int threads : {2, 5}) {
        const Encoded many = Encode(raw, PngDeflate::Auto, threads);
        // The same method for every band, whatever the thread count, as well as the same bytes.
        EXPECT_TRUE(many.methods == one.methods) << threads << " threads";
        EXPECT_TRUE(many.file == one.file) << threads << " threads";
    }
    fixtures::ReadPng read;
    EXPECT_TRUE(Decoded(one.file, read) == raw.bytes);
}

// Noise is coded as literals; a flat region is not: literals alone would take
// an eighth of its bytes.
TEST(PngWriterChoice, FollowsTheImageFromRegionToRegion) {
    // 1000 x 800 RGB is 2,400,000 bytes. The top 400 rows are noise and the bottom 400 are then
    // overwritten with the constant 128.
    Raw raw = MakeRaw(1000, 800, PNG_COLOR_TYPE_RGB, 8, 400, 5);
    std::fill(raw.bytes.begin() + static_cast<std::ptrdiff_t>(raw.rowBytes() * 400),
              raw.bytes.end(), 128);
    const Encoded e = Encode(raw, PngDeflate::Auto, 2);
    ASSERT_TRUE(e.ok);
    ASSERT_GE(e.methods.size(), 4u);
    // The first band is noise and must be coded as literals; the last band is flat and must not
    // be.
    EXPECT_EQ(e.methods.front(), PngDeflate::Huffman);
    EXPECT_NE(e.methods.back(), PngDeflate::Huffman);
    const Encoded huffman = Encode(raw, PngDeflate::Huffman, 2);
    const auto half = static_cast<qsizetype>(raw.bytes.size() / 2);
    // half is 1,200,000 bytes. The noise half stays near its size, so the automatic choice must be
    // under half plus 2% (1,224,000). Literals alone cost an eighth of the flat half, 150,000
    // bytes, which pushes the Huffman-only file past half plus 10% (1,320,000).
    EXPECT_LT(e.file.size(), half + half / 50) << "the flat half should cost almost nothing";
    EXPECT_GT(huffman.file.size(), half + half / 10);
}

// Rows longer than the largest chunk: the image data in several chunks, each
// with its own checksum.
TEST(PngWriterChoice, RowsLongerThanAChunk) {
    // One row of 400,000 RGB pixels is 1,200,000 bytes, above the 1 << 20 (1,048,576) limit
    // checked below. Three noise rows hardly compress, so about 3.6 MB must be spread over at
    // least four IDAT chunks.
    const Raw raw = MakeRaw(400000, 3, PNG_COLOR_TYPE_RGB, 8, 3, 9);
    const Encoded e = Encode(raw, PngDeflate::Auto, 2);
    ASSERT_TRUE(e.ok) << e.error.toStdString();
    int idat = 0;
    for (const fixtures::Chunk &c : fixtures::SplitChunks(e.file)) {
        if (c.type != "IDAT") continue;
        ++idat;
        EXPECT_LE(c.data.size(), 1 << 20);
    }
    EXPECT_GT(idat, 3);
    fixtures::ReadPng read;
    EXPECT_TRUE(Decoded(e.file, read) == raw.bytes);
}

TEST(PngWriterChoice, AFailedWriteStopsTheWritingOnEveryThreadCount) {
    // 1000 x 600 RGB, all noise: 1,800,000 bytes, which also gives every thread count several
    // bands to write.
    const Raw raw = MakeRaw(1000, 600, PNG_COLOR_TYPE_RGB, 8, 600, 3);
    for (int threads : {1, 2, 4}) {
        // A limit of 0 refuses the very first write, while larger limits let part of the file
        // through before the refusal.
        for (int64_t fail_after : {int64_t{0}, int64_t{40}, int64_t{300000}}) {
            const Encoded e = Encode(raw, PngDeflate::Auto, threads, fail_after);
            EXPECT_FALSE(e.ok) << threads << " threads, failing after " << fail_after;
            EXPECT_EQ(e.error, QStringLiteral("writing the file failed"));
            // Nothing past the limit reached the file, so the writing stopped at the refusal on
            // every thread count.
            EXPECT_LE(e.file.size(), fail_after);
        }
    }
}

// ---- The check of a stego PNG ----

// A photo-like original, its BMP and its stego PNG, in a folder of their own.
class StegoCheck : public ::testing::Test {
protected:
    // Builds a 33 x 21 noise image, converts it to a BMP, and writes the stego PNG from that BMP
    // with the original as reference. Each test then edits these files.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // 33 pixels a row: each BMP row ends in a padding byte.
        fixtures::PngImage im;
        im.width = 33;
        im.height = 21;
        im.colour_type = PNG_COLOR_TYPE_RGB;
        uint32_t seed = 4;
        for (uint32_t i = 0; i < im.width * im.height * 3; ++i)
            im.samples.push_back(static_cast<uint16_t>(Next(seed) & 0xff));
        ASSERT_TRUE(fixtures::WritePng(original(), im));
        QString message;
        ASSERT_TRUE(velta::PngToBmp(original(), bmp(), message)) << message.toStdString();
        ASSERT_TRUE(velta::WriteStegoPng(bmp(), original(), stego(), message))
            << message.toStdString();
    }
    QString path(const char *name) const { return dir_.filePath(QLatin1String(name)); }
    QString original() const { return path("original.png"); }
    QString bmp() const { return path("stego.bmp"); }
    QString stego() const { return path("stego.png"); }

    // The verdict of the old way: the PNG converted back, the files compared.
    bool ConvertedBackIsTheBmp() {
        QString message;
        return velta::PngToBmp(stego(), path("check.bmp"), message) &&
               fixtures::ReadAll(path("check.bmp")) == fixtures::ReadAll(bmp());
    }

    QTemporaryDir dir_;
};

// edit changes the BMP or PNG bytes in memory, and emptying the PNG means the file is deleted.
// says must appear in the message; the empty string is found in any message.
struct Plant {
    const char *name;
    std::function<void(QByteArray &bmp, QByteArray &png)> edit;
    StegoPngCheck verdict;
    const char *says;  // in the message
};

std::ostream &operator<<(std::ostream &os, const Plant &p) { return os << p.name; }

// 33 pixels of 3 bytes make 99, padded to 100 so that each row is a multiple of 4. The whole BMP
// is then 54 + 21 x 100 = 2154 bytes, as the test asserts.
constexpr qsizetype kStride = 100;  // 33 x 3 bytes and one of padding
constexpr qsizetype kPixels = 54;   // where the pixel rows begin

// Flips only the lowest bit, so each planted change is a single bit in a single byte.
void Flip(QByteArray &bytes, qsizetype at) { bytes[at] = static_cast<char>(bytes[at] ^ 1); }

class PlantedByte : public StegoCheck, public ::testing::WithParamInterface<Plant> {};

TEST_P(PlantedByte, IsFoundAsConvertingBackFoundIt) {
    const Plant &p = GetParam();
    QByteArray bmp_bytes = fixtures::ReadAll(bmp());
    QByteArray png_bytes = fixtures::ReadAll(stego());
    ASSERT_EQ(bmp_bytes.size(), kPixels + 21 * kStride);
    p.edit(bmp_bytes, png_bytes);
    ASSERT_TRUE(fixtures::WriteAll(bmp(), bmp_bytes));
    // An emptied PNG is removed rather than written, which makes the read-back failure case.
    if (!png_bytes.isEmpty()) {
        ASSERT_TRUE(fixtures::WriteAll(stego(), png_bytes));
    } else {
        QFile::remove(stego());
    }
    QString message;
    EXPECT_EQ(velta::CheckPngAgainstBmp(stego(), bmp(), message), p.verdict)
        << message.toStdString();
    EXPECT_TRUE(message.contains(QLatin1String(p.says))) << message.toStdString();
    // The old check passes exactly when the new verdict is Kept.
    EXPECT_EQ(p.verdict == StegoPngCheck::Kept, ConvertedBackIsTheBmp())
        << "the old check disagrees";
}

// The PNG's image data with one byte changed and the chunk's checksum mended:
// only the zlib checksum or the pixels can tell.
void ChangeImageData(QByteArray &png, qsizetype at_byte_of_data) {
    // at_byte_of_data counts across the IDAT chunks' data taken end to end. JoinChunks recomputes
    // each chunk CRC, so the change passes the chunk check.
    std::vector<fixtures::Chunk> chunks = fixtures::SplitChunks(png);
    for (fixtures::Chunk &c : chunks) {
        if (c.type != "IDAT") continue;
        if (at_byte_of_data < c.data.size()) {
            c.data[at_byte_of_data] = static_cast<char>(c.data[at_byte_of_data] ^ 0x20);
            break;
        }
        at_byte_of_data -= c.data.size();
    }
    png = fixtures::JoinChunks(chunks);
}

// BMP rows are stored bottom-up. Offset kPixels is in image row 21. kPixels + 20 x 100 + 98 is the
// last pixel byte of row 1, and stored row 10 is row 11. The padding byte of stored row 7 belongs
// to row 14 (21 - 7). chop(12) drops exactly the IEND chunk, which has no data.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedByte,
    ::testing::Values(
        Plant{"none", [](QByteArray &, QByteArray &) {}, StegoPngCheck::Kept, ""},
        Plant{"pixel_of_the_bottom_row", [](QByteArray &b, QByteArray &) { Flip(b, kPixels); },
              StegoPngCheck::Differs, "row 21 of 21 differs"},
        Plant{"pixel_of_the_top_row",
              [](QByteArray &b, QByteArray &) { Flip(b, kPixels + 20 * kStride + 98); },
              StegoPngCheck::Differs, "row 1 of 21 differs"},
        Plant{"pixel_in_the_middle",
              [](QByteArray &b, QByteArray &) { Flip(b, kPixels + 10 * kStride + 50); },
              StegoPngCheck::Differs, "row 11 of 21 differs"},
        Plant{"padding_byte",
              [](QByteArray &b, QByteArray &) { Flip(b, kPixels + 7 * kStride + 99); },
              StegoPngCheck::Differs, "row 14 of 21 differs"},
        Plant{"resolution_in_the_header", [](QByteArray &b, QByteArray &) { Flip(b, 38); },
              StegoPngCheck::Differs, "header"},
        Plant{"one_byte_more", [](QByteArray &b, QByteArray &) { b.append('\0'); },
              StegoPngCheck::Differs, "longer"},
        Plant{"image_data_of_the_png",
              [](QByteArray &, QByteArray &png) { ChangeImageData(png, 900); },
              StegoPngCheck::Differs, "does not read back"},
        Plant{"png_without_its_end", [](QByteArray &, QByteArray &png) { png.chop(12); },
              StegoPngCheck::Differs, "ends too early"},
        Plant{"png_cut_in_its_image_data", [](QByteArray &, QByteArray &png) { png.chop(400); },
              StegoPngCheck::Differs, "ends too early"},
        Plant{"png_missing", [](QByteArray &, QByteArray &png) { png.clear(); },
              StegoPngCheck::ReadBackFailed, "Unable to read back"}),
    [](const ::testing::TestParamInfo<Plant> &p) { return std::string(p.param.name); });

// Written in place into the file the run prepared (nameless, reached through
// /proc/self/fd) and read back from it while it is written.
class CheckedWriting : public StegoCheck {};

TEST_F(CheckedWriting, WritesIntoTheFileItIsGivenAndReadsItBack) {
    struct Kind {
        const char *name;
        int colour_type;
        int depth;
    };
    for (const Kind &k :
         {Kind{"rgb8", PNG_COLOR_TYPE_RGB, 8}, Kind{"grey8", PNG_COLOR_TYPE_GRAY, 8},
          Kind{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16}}) {
        SCOPED_TRACE(k.name);
        fixtures::PngImage im;
        // 517 x 390 is spread over several bands. 16-bit samples are noise, while 8-bit samples
        // follow a ramp (i / 5) & 0xff.
        im.width = 517;
        im.height = 390;  // several bands
        im.colour_type = k.colour_type;
        im.bit_depth = k.depth;
        const int channels = k.colour_type == PNG_COLOR_TYPE_GRAY  ? 1
                             : k.colour_type == PNG_COLOR_TYPE_RGB ? 3
                                                                   : 4;
        uint32_t seed = 8;
        for (uint32_t i = 0; i < im.width * im.height * static_cast<uint32_t>(channels); ++i)
            im.samples.push_back(
                static_cast<uint16_t>(k.depth == 16 ? Next(seed) & 0xffff : (i / 5) & 0xff));
        ASSERT_TRUE(fixtures::WritePng(original(), im));
        QString message;
        ASSERT_TRUE(velta::PngToBmp(original(), bmp(), message)) << message.toStdString();
        ASSERT_TRUE(velta::WriteStegoPng(bmp(), original(), stego(), message))
            << message.toStdString();

        const QString target = path("out.png");
        // open prepares a temporary file; commit later puts it at target. The inode read before
        // and after the write must match, so the PNG was written into that file rather than into
        // one that replaced it.
        velta::ReplacementFile out;
        ASSERT_TRUE(out.open(target, message)) << message.toStdString();
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(out.tempPath()).constData(), &before), 0);
        EXPECT_EQ(velta::WriteCheckedStegoPng(bmp(), original(), out.tempPath(), message),
                  StegoPngCheck::Kept)
            << message.toStdString();
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(out.tempPath()).constData(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino) << "written in place, not replaced";
        ASSERT_TRUE(out.commit(message)) << message.toStdString();
        // The checked writing must produce the same bytes as WriteStegoPng did for stego().
        EXPECT_TRUE(fixtures::ReadAll(target) == fixtures::ReadAll(stego()))
            << "another file than WriteStegoPng's";
    }
}

// The engine's BMP holds a byte that no PNG can keep (padding, a header
// field): the written PNG is found not to read back as it.
TEST_F(CheckedWriting, FindsAByteThePngCannotKeep) {
    // The padding byte of stored row 3 and header byte 42 are both read into the BMP, but no PNG
    // holds them. Each is flipped, checked, then flipped back and rewritten, so the next offset
    // starts from the unchanged BMP.
    for (const qsizetype at : {kPixels + 3 * kStride + 99, qsizetype{42}}) {
        QByteArray bytes = fixtures::ReadAll(bmp());
        Flip(bytes, at);
        ASSERT_TRUE(fixtures::WriteAll(bmp(), bytes));
        QString message;
        EXPECT_EQ(velta::WriteCheckedStegoPng(bmp(), original(), stego(), message),
                  StegoPngCheck::Differs)
            << at;
        EXPECT_TRUE(message.contains(QStringLiteral("does not read back as the BMP image")))
            << message.toStdString();
        Flip(bytes, at);
        ASSERT_TRUE(fixtures::WriteAll(bmp(), bytes));
    }
}

TEST_F(CheckedWriting, AFileThatCannotBeWrittenIsAWriteFailure) {
    QString message;
    // Writes to /dev/full fail with ENOSPC, and its text must be in the message. A path in a
    // folder that does not exist fails when the file is created.
    EXPECT_EQ(velta::WriteCheckedStegoPng(bmp(), original(), QStringLiteral("/dev/full"), message),
              StegoPngCheck::WriteFailed);
    EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << message.toStdString();
    EXPECT_EQ(velta::WriteCheckedStegoPng(bmp(), original(), path("no/such/folder/x.png"), message),
              StegoPngCheck::WriteFailed);
    EXPECT_TRUE(message.contains(QStringLiteral("Unable to create"))) << message.toStdString();
}

}  // namespace
