/*
 * Tests the conversions between PNG and the BMP layout the engine reads. IsPngFile is judged on
 * file contents. Generated PNGs of each colour type, depth, tRNS variant and interlace, and the
 * corpus photos, go PNG -> BMP -> PNG -> BMP. MakeImage draws the samples from a seeded Lcg and
 * records in Expected the byte the engine should see for each sample; ExpectEngineReadyBmp and
 * ExpectPlainPng check those bytes before RoundTrip compares the two BMPs by MD5. Damaged or
 * unsupported PNGs and BMPs must fail with a message, leave the destination untouched and leave no
 * temporary file. Further cases pin down the delete flags of ConvertImageFileAndClean and which
 * ancillary chunks ConvertStegoBmpToPng copies from the original into the stego PNG.
 */
#include "driver/image_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>

#include "png_fixtures.h"

namespace {

using fixtures::PngImage;

// ---- IsPngFile ----

TEST(IsPngFile, JudgesByContentNotByName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png_named_bmp = dir.filePath("photo.bmp");
    const QString jpeg_named_png = dir.filePath("photo.png");
    const QString short_file = dir.filePath("short.png");
    ASSERT_TRUE(fixtures::WriteAll(png_named_bmp, QByteArray("\x89PNG\r\n\x1a\nrest", 12)));
    ASSERT_TRUE(fixtures::WriteAll(jpeg_named_png, QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10)));
    ASSERT_TRUE(fixtures::WriteAll(short_file, QByteArray("\x89PN", 3)));
    // IsPngFile gives 1 when the content starts with the PNG signature, whatever the extension. It
    // gives 0 for readable files without the signature, even one shorter than it, and -1 for a
    // missing file, an empty path or a folder.
    EXPECT_EQ(velta::IsPngFile(png_named_bmp), 1);
    EXPECT_EQ(velta::IsPngFile(jpeg_named_png), 0);
    EXPECT_EQ(velta::IsPngFile(short_file), 0);
    EXPECT_EQ(velta::IsPngFile(dir.filePath("absent.png")), -1);
    EXPECT_EQ(velta::IsPngFile(QString()), -1);
    EXPECT_EQ(velta::IsPngFile(dir.path()), -1);
}

// ---- PNG kinds through PNG -> BMP -> PNG -> BMP ----

enum class Trns { None, UnusedGrey, OpaquePalette, GreyInUse, PaletteInUse };

// One generated PNG kind: colour type, bit depth, interlace, transparency variant and size; name
// becomes the test name.
struct KindCase {
    const char *name;
    int colour_type;
    int bit_depth;
    bool interlaced;
    Trns trns;
    uint32_t width;
    uint32_t height;
};

std::ostream &operator<<(std::ostream &os, const KindCase &k) { return os << k.name; }

// The engine's bytes: one per grey or colour sample, the low byte of a
// 16-bit sample, never alpha.
struct Expected {
    bool grey = false;
    std::vector<uint8_t> pixels;  // top-down, BMP order (grey, or B G R)
};

// A small linear congruential generator whose next returns the upper 24 bits of the 32-bit state,
// so each case draws the same pixels on every run.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }

private:
    uint32_t state_;
};

// Draws one sample of `depth` bits and the byte the engine sees of it: the
// 8-bit value a viewer shows, or a 16-bit sample's low byte.
uint16_t Sample(Lcg &rng, int depth, uint8_t &shown) {
    // A 16-bit sample shows its low byte; a shallower sample is scaled to 0..255. At depth 2, max
    // is 3 and a sample of 2 shows as 2 * 255 / 3 = 170; a 1-bit sample of 1 shows as 255.
    if (depth == 16) {
        const auto v = static_cast<uint16_t>(rng.next());
        shown = static_cast<uint8_t>(v & 0xff);
        return v;
    }
    const uint32_t max = (1u << depth) - 1;
    const uint32_t v = rng.next() % (max + 1);
    shown = static_cast<uint8_t>(v * 255 / max);
    return static_cast<uint16_t>(v);
}

PngImage MakeImage(const KindCase &k, Expected &expected) {
    PngImage im;
    im.width = k.width;
    im.height = k.height;
    im.colour_type = k.colour_type;
    im.bit_depth = k.bit_depth;
    im.interlaced = k.interlaced;
    // Full opacity at the case's depth; alpha samples are drawn up to this value.
    const uint32_t alpha_max = k.bit_depth == 16 ? 65535 : 255;
    // The seed comes from size and depth: grey8 at 13 x 7 seeds with 13 * 7919 + 7 * 31 + 8 =
    // 103,172.
    Lcg rng(k.width * 7919u + k.height * 31u + static_cast<uint32_t>(k.bit_depth));
    const bool palette = k.colour_type == PNG_COLOR_TYPE_PALETTE;
    const bool colour = (k.colour_type & PNG_COLOR_MASK_COLOR) != 0;
    const bool alpha = (k.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    expected.grey = !colour;

    // A palette kind has 2^depth entries, and its samples are indices into them; other kinds have
    // no palette.
    const int entries = palette ? (1 << k.bit_depth) : 0;
    for (int i = 0; i < entries * 3; ++i) im.palette.push_back(static_cast<uint8_t>(rng.next()));
    // An all-opaque tRNS covering half the palette: 2 of the 4 entries at depth 2, each 255.
    if (k.trns == Trns::OpaquePalette) im.trns_alpha.assign(static_cast<size_t>(entries) / 2, 255);
    // Entry 1 is made fully transparent; pixels that use it must still convert to their palette
    // colour.
    if (k.trns == Trns::PaletteInUse) {
        im.trns_alpha.assign(static_cast<size_t>(entries), 255);
        im.trns_alpha[1] = 0;
    }
    // Both grey variants declare 77 as the transparent grey.
    if (k.trns == Trns::UnusedGrey || k.trns == Trns::GreyInUse) {
        im.trns_grey = true;
        im.trns_grey_value = 77;
    }

    const size_t pixels = static_cast<size_t>(k.width) * k.height;
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t shown[3] = {};
        if (palette) {
            // The engine sees the palette colour of an index, never the index itself.
            const uint32_t index = rng.next() % static_cast<uint32_t>(entries);
            im.samples.push_back(static_cast<uint16_t>(index));
            for (int c = 0; c < 3; ++c) shown[c] = im.palette[index * 3 + static_cast<uint32_t>(c)];
        } else {
            for (int c = 0; c < (colour ? 3 : 1); ++c) {
                uint16_t v = Sample(rng, k.bit_depth, shown[c]);
                // UnusedGrey moves any sample equal to 77 up to 78, so no pixel matches the
                // transparent grey. shown is set to v directly, which is right at 8 bits, the only
                // depth this variant is used with.
                if (k.trns == Trns::UnusedGrey && v == im.trns_grey_value) {
                    v = static_cast<uint16_t>(v + 1);
                    shown[c] = static_cast<uint8_t>(v);
                }
                // GreyInUse forces every fifth pixel to the transparent grey, and the BMP must
                // still carry 77 there.
                if (k.trns == Trns::GreyInUse && i % 5 == 0) {
                    v = im.trns_grey_value;
                    shown[c] = static_cast<uint8_t>(v);
                }
                im.samples.push_back(v);
            }
            // Transparent pixels too: their colour is carried all the same.
            if (alpha)
                im.samples.push_back(
                    static_cast<uint16_t>(i % 3 == 0 ? 0 : rng.next() % (alpha_max + 1)));
        }
        // The BMP order is B G R, so the shown colour bytes are reversed.
        if (colour) {
            expected.pixels.insert(expected.pixels.end(), {shown[2], shown[1], shown[0]});
        } else {
            expected.pixels.push_back(shown[0]);
        }
    }
    return im;
}

// Checks a converted BMP against what the engine accepts and what the
// viewer showed.
void ExpectEngineReadyBmp(const QString &path, uint32_t width, uint32_t height,
                          const Expected &expected) {
    // A file ParseBmp cannot read stops the checks here.
    const fixtures::ParsedBmp bmp = fixtures::ParseBmp(path);
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.bits, expected.grey ? 8 : 24);
    EXPECT_EQ(bmp.data_offset, expected.grey ? 1078u : 54u);
    EXPECT_EQ(bmp.compression, 0u);
    EXPECT_EQ(bmp.width, static_cast<int32_t>(width));
    EXPECT_EQ(bmp.height, static_cast<int32_t>(height));
    // The header's file size must equal the number of bytes actually on disk.
    EXPECT_EQ(bmp.file_size, static_cast<uint32_t>(bmp.real_length));
    if (expected.grey) {
        EXPECT_EQ(bmp.colours, 256u);
        // An 8-bit BMP needs a 256-entry table that ParseBmp reports as a grey ramp.
        EXPECT_TRUE(bmp.grey_ramp);
    }
    // The padding bytes at the row ends must be zero, so equal pixels give equal files.
    EXPECT_TRUE(bmp.padding_zero);
    EXPECT_TRUE(bmp.pixels == expected.pixels) << "pixel values differ";
}

// The written PNG: 8-bit grey or RGB, plain, with the BMP's values.
void ExpectPlainPng(const QString &path, uint32_t width, uint32_t height,
                    const Expected &expected) {
    fixtures::ReadPng png;
    ASSERT_TRUE(fixtures::ReadPngFile(path, png));
    EXPECT_EQ(png.width, width);
    EXPECT_EQ(png.height, height);
    // Whatever the source kind, the PNG written from the BMP is 8-bit grey or RGB, not interlaced,
    // with no colour chunks.
    EXPECT_EQ(png.colour_type, expected.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_FALSE(png.interlaced);
    EXPECT_FALSE(png.colour_chunks);
    // PNG order is R G B; swapping the first and third byte of each pixel makes it comparable with
    // the BGR expectation.
    std::vector<uint8_t> bgr = png.pixels;
    if (!expected.grey)
        for (size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    EXPECT_TRUE(bgr == expected.pixels) << "pixel values differ";
}

// PNG -> BMP -> PNG -> BMP: the second BMP is the first, byte for byte.
void RoundTrip(const QString &source, uint32_t width, uint32_t height, const Expected &expected) {
    // Three conversions in one folder. The second BMP is compared with the first by MD5, and
    // afterwards the folder must hold exactly those three files.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bmp = dir.filePath("image.bmp");
    const QString png = dir.filePath("stego.png");
    const QString check = dir.filePath("image2.bmp");
    QString message;
    ASSERT_TRUE(velta::ConvertImageFile(source, bmp, message)) << message.toStdString();
    // A successful conversion leaves the message No Error.
    EXPECT_EQ(message, QStringLiteral("No Error"));
    ExpectEngineReadyBmp(bmp, width, height, expected);
    ASSERT_TRUE(velta::ConvertImageFile(bmp, png, message)) << message.toStdString();
    EXPECT_EQ(message, QStringLiteral("No Error"));
    ExpectPlainPng(png, width, height, expected);
    ASSERT_TRUE(velta::ConvertImageFile(png, check, message)) << message.toStdString();
    EXPECT_EQ(fixtures::Md5(bmp), fixtures::Md5(check));
    // Nothing but the three results: no temporary file left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
}

class PngKindTest : public ::testing::TestWithParam<KindCase> {};

// Generates the source PNG and its expected bytes together, then runs the round trip.
TEST_P(PngKindTest, GivesTheEngineOneByteASampleAndRoundTrips) {
    const KindCase &k = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Expected expected;
    const QString source = dir.filePath("source.png");
    ASSERT_TRUE(fixtures::WritePng(source, MakeImage(k, expected)));
    RoundTrip(source, k.width, k.height, expected);
}

// Every colour type appears, at depths from 1 to 16, with and without interlacing and tRNS. The
// last two cases have rows 4,001 and 4,099 pixels wide, over 200 and 300 rows.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngKindTest,
    ::testing::Values(
        KindCase{"grey8", PNG_COLOR_TYPE_GRAY, 8, false, Trns::None, 13, 7},
        KindCase{"grey1", PNG_COLOR_TYPE_GRAY, 1, false, Trns::None, 17, 5},
        KindCase{"grey2", PNG_COLOR_TYPE_GRAY, 2, false, Trns::None, 9, 6},
        KindCase{"grey4", PNG_COLOR_TYPE_GRAY, 4, false, Trns::None, 11, 3},
        KindCase{"grey16", PNG_COLOR_TYPE_GRAY, 16, false, Trns::None, 7, 5},
        KindCase{"grey8_unused_trns", PNG_COLOR_TYPE_GRAY, 8, false, Trns::UnusedGrey, 8, 8},
        KindCase{"grey8_trns_in_use", PNG_COLOR_TYPE_GRAY, 8, false, Trns::GreyInUse, 12, 12},
        KindCase{"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, Trns::None, 10, 4},
        KindCase{"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, Trns::None, 5, 5},
        KindCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, false, Trns::None, 13, 7},
        KindCase{"rgb16", PNG_COLOR_TYPE_RGB, 16, false, Trns::None, 6, 4},
        KindCase{"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, Trns::None, 9, 9},
        KindCase{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, Trns::None, 3, 7},
        KindCase{"rgba8_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, Trns::None, 20, 20},
        KindCase{"palette8_trns_in_use", PNG_COLOR_TYPE_PALETTE, 8, false, Trns::PaletteInUse, 12,
                 12},
        KindCase{"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, Trns::None, 15, 6},
        KindCase{"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, Trns::None, 9, 5},
        KindCase{"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, Trns::None, 33, 3},
        KindCase{"palette2_opaque_trns", PNG_COLOR_TYPE_PALETTE, 2, false, Trns::OpaquePalette, 7,
                 7},
        KindCase{"rgb8_interlaced", PNG_COLOR_TYPE_RGB, 8, true, Trns::None, 37, 29},
        KindCase{"grey8_interlaced", PNG_COLOR_TYPE_GRAY, 8, true, Trns::None, 23, 19},
        KindCase{"palette4_interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, Trns::None, 16, 16},
        // Several runs of rows, the last one partial.
        KindCase{"rgb8_many_runs", PNG_COLOR_TYPE_RGB, 8, false, Trns::None, 4001, 200},
        KindCase{"grey8_many_runs", PNG_COLOR_TYPE_GRAY, 8, false, Trns::None, 4099, 300}),
    [](const ::testing::TestParamInfo<KindCase> &p) { return std::string(p.param.name); });

class CorpusTest : public ::testing::TestWithParam<const char *> {};

// Corpus photos must be 8-bit. The expected bytes are the PNG's own pixels with R and B swapped,
// and the round trip must reproduce them exactly.
TEST_P(CorpusTest, PhotoRoundTripsPixelExact) {
    const QString source =
        QStringLiteral(VELTA_TEST_DATA_DIR "/") + QString::fromLatin1(GetParam());
    fixtures::ReadPng original;
    ASSERT_TRUE(fixtures::ReadPngFile(source, original));
    ASSERT_EQ(original.bit_depth, 8);
    Expected expected;
    expected.grey = original.colour_type == PNG_COLOR_TYPE_GRAY;
    expected.pixels = original.pixels;
    if (!expected.grey)
        for (size_t i = 0; i + 2 < expected.pixels.size(); i += 3)
            std::swap(expected.pixels[i], expected.pixels[i + 2]);
    RoundTrip(source, original.width, original.height, expected);
}

INSTANTIATE_TEST_SUITE_P(Photos, CorpusTest,
                         ::testing::Values("kodim01-grey.png", "kodim05-grey.png",
                                           "kodim03-colour.png", "kodim07-colour.png"));

// ---- PNGs refused ----

PngImage Opaque(int colour_type, int depth, uint32_t w, uint32_t h, bool interlaced = false) {
    // A MakeImage kind with no tRNS, and its expected bytes are thrown away. Alpha kinds still get
    // alpha samples, with every third pixel at 0.
    KindCase k{"", colour_type, depth, interlaced, Trns::None, w, h};
    Expected unused;
    return MakeImage(k, unused);
}

// Writes the image to a throwaway folder and returns the file's bytes, or an empty array if
// writing fails.
QByteArray PngBytes(const PngImage &im) {
    QTemporaryDir dir;
    const QString path = dir.filePath("x.png");
    if (!fixtures::WritePng(path, im)) return QByteArray();
    return fixtures::ReadAll(path);
}

// One chunk edited, the others as written.
QByteArray EditChunks(const QByteArray &png,
                      const std::function<void(std::vector<fixtures::Chunk> &)> &edit) {
    // Splits the file into chunks, lets edit change them, and joins them back together.
    std::vector<fixtures::Chunk> chunks = fixtures::SplitChunks(png);
    edit(chunks);
    return fixtures::JoinChunks(chunks);
}

// Returns the first chunk of that type, or nullptr when there is none.
fixtures::Chunk *Find(std::vector<fixtures::Chunk> &chunks, const char *type) {
    for (fixtures::Chunk &c : chunks)
        if (c.type == type) return &c;
    return nullptr;
}

// Width and height are the first eight bytes of IHDR, each written most significant byte first.
void SetSize(fixtures::Chunk &ihdr, uint32_t w, uint32_t h) {
    for (int i = 0; i < 4; ++i) {
        ihdr.data[i] = static_cast<char>(w >> (24 - 8 * i));
        ihdr.data[4 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
}

// A damaged or unsupported PNG, and a word its refusal message must contain.
struct RefusedPng {
    const char *name;
    std::function<QByteArray()> make;
    const char *reason;  // a word the message must hold
};

std::ostream &operator<<(std::ostream &os, const RefusedPng &r) { return os << r.name; }

// Peak resident set size of this process, which getrusage reports in kilobytes on Linux. A peak
// can only grow, so a difference shows a new high.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class RefusedPngTest : public ::testing::TestWithParam<RefusedPng> {};

TEST_P(RefusedPngTest, IsRefusedCleanlyAndLeavesTheDestinationAlone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("source.png");
    const QString destination = dir.filePath("image.bmp");
    const QByteArray bytes = GetParam().make();
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_TRUE(fixtures::WriteAll(source, bytes));
    ASSERT_TRUE(fixtures::WriteAll(destination, "earlier content"));

    // The allowance is 64 * 1,024 KB, that is 64 MiB, above the peak reached before the
    // conversion.
    const long rss_before = PeakRssKb();
    QString message;
    EXPECT_FALSE(velta::ConvertImageFile(source, destination, message));
    EXPECT_LT(PeakRssKb() - rss_before, 64 * 1024) << "a damaged file made a large allocation";
    EXPECT_NE(message, QStringLiteral("No Error"));
    EXPECT_TRUE(message.contains(QString::fromLatin1(GetParam().reason))) << message.toStdString();
    // The earlier destination is untouched and no temporary file is left: only the source and the
    // destination remain.
    EXPECT_EQ(fixtures::ReadAll(destination), QByteArray("earlier content"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "a temporary file was left";
}

// Each case breaks one thing in an otherwise valid file; truncated_header keeps only 20 bytes,
// which ends inside IHDR.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPngTest,
    ::testing::Values(
        RefusedPng{"truncated_in_image_data",
                   [] {
                       const QByteArray png = PngBytes(Opaque(PNG_COLOR_TYPE_RGB, 8, 64, 64));
                       // Half of a 64 x 64 RGB file: the cut falls in the image data.
                       return png.left(png.size() / 2);
                   },
                   "damaged"},
        RefusedPng{"ancillary_chunk_claiming_gigabytes",
                   [] {
                       // An sPLT right after the header whose length says 1.9 GB,
                       // in a file of a few hundred bytes (found by fuzzing).
                       QByteArray png = PngBytes(Opaque(PNG_COLOR_TYPE_PALETTE, 4, 13, 7));
                       // Keeps the 8-byte signature and the 25-byte IHDR chunk (length, type, 13
                       // data bytes, CRC), so the bogus chunk comes right after the header.
                       png.truncate(8 + 25);
                       png.append(QByteArray::fromHex("73737373") + "sPLT" + QByteArray(48, 's'));
                       return png;
                   },
                   "damaged"},
        RefusedPng{"truncated_header",
                   [] { return PngBytes(Opaque(PNG_COLOR_TYPE_RGB, 8, 8, 8)).left(20); },
                   "damaged"},
        RefusedPng{"missing_end_chunk",
                   [] {
                       // Drops the last chunk, IEND.
                       return EditChunks(PngBytes(Opaque(PNG_COLOR_TYPE_RGB, 8, 8, 8)),
                                         [](auto &chunks) { chunks.pop_back(); });
                   },
                   "damaged"},
        RefusedPng{"bad_crc_image_data",
                   [] {
                       return EditChunks(PngBytes(Opaque(PNG_COLOR_TYPE_RGB, 8, 16, 16)),
                                         [](auto &chunks) {
                                             fixtures::Chunk *idat = Find(chunks, "IDAT");
                                             // Flips one bit in the middle of IDAT, with
                                             // keep_bad_crc set on the edited chunk.
                                             idat->data[idat->data.size() / 2] = static_cast<char>(
                                                 idat->data[idat->data.size() / 2] ^ 1);
                                             idat->keep_bad_crc = true;
                                         });
                   },
                   "damaged"},
        RefusedPng{"bad_crc_header",
                   [] {
                       return EditChunks(PngBytes(Opaque(PNG_COLOR_TYPE_RGB, 8, 16, 16)),
                                         [](auto &chunks) {
                                             // Changes the last byte of the width from 16 to 17,
                                             // again with keep_bad_crc set.
                                             chunks[0].data[3] = 17;
                                             chunks[0].keep_bad_crc = true;
                                         });
                   },
                   "damaged"},
        RefusedPng{"bad_zlib_block_type",
                   [] {
                       return EditChunks(PngBytes(Opaque(PNG_COLOR_TYPE_RGB, 8, 16, 16)),
                                         [](auto &chunks) {
                                             // Right after the 2-byte zlib header: final block of
                                             // reserved type 3.
                                             Find(chunks, "IDAT")->data[2] = 0x07;
                                         });
                   },
                   "damaged"},
        RefusedPng{"absurd_dimensions_small_file",
                   [] {
                       // A 60,000 x 60,000 RGBA header over the data of a 16 x 16 image must be
                       // refused as damage, within the memory allowance.
                       return EditChunks(PngBytes(Opaque(PNG_COLOR_TYPE_RGB_ALPHA, 8, 16, 16)),
                                         [](auto &chunks) { SetSize(chunks[0], 60000, 60000); });
                   },
                   "damaged"},
        RefusedPng{"absurd_dimensions_interlaced",
                   [] {
                       return EditChunks(PngBytes(Opaque(PNG_COLOR_TYPE_GRAY, 8, 16, 16, true)),
                                         [](auto &chunks) { SetSize(chunks[0], 15000, 15000); });
                   },
                   "damaged"},
        RefusedPng{"width_beyond_png_limit",
                   [] {
                       // 2,000,000 pixels wide, with a single row.
                       return EditChunks(PngBytes(Opaque(PNG_COLOR_TYPE_GRAY, 8, 16, 16)),
                                         [](auto &chunks) { SetSize(chunks[0], 2000000, 1); });
                   },
                   "damaged"},
        RefusedPng{"too_large_for_a_bmp",
                   [] {
                       // Padded so the file could hold that much compressed data.
                       PngImage im = Opaque(PNG_COLOR_TYPE_GRAY, 8, 16, 16);
                       // 3 MiB of padding, so a 50,000 x 50,000 image of 2.5 billion pixels is
                       // refused as too many pixels rather than as damage.
                       im.extra_chunk = QByteArray(3 * 1024 * 1024, 'p');
                       return EditChunks(PngBytes(im),
                                         [](auto &chunks) { SetSize(chunks[0], 50000, 50000); });
                   },
                   "too many pixels"},
        RefusedPng{"not_an_image", [] { return QByteArray("GIF89a and so on"); }, "neither"}),
    [](const ::testing::TestParamInfo<RefusedPng> &p) { return std::string(p.param.name); });

// ---- BMPs refused on the way to PNG ----

std::vector<uint8_t> GreyRamp(int entries) {
    // BMP table entries of blue, green, red and a reserved zero, with entry i holding i, i, i.
    std::vector<uint8_t> table;
    for (int i = 0; i < entries; ++i)
        table.insert(table.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                   static_cast<uint8_t>(i), 0});
    return table;
}

struct RefusedBmp {
    const char *name;
    std::function<QByteArray()> make;
};

std::ostream &operator<<(std::ostream &os, const RefusedBmp &r) { return os << r.name; }

class RefusedBmpTest : public ::testing::TestWithParam<RefusedBmp> {};

// A bad BMP produces no PNG and no leftover: the folder keeps only the source, and the message is
// neither empty nor No Error.
TEST_P(RefusedBmpTest, WritesNoPng) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("stego.bmp");
    const QString destination = dir.filePath("stego.png");
    ASSERT_TRUE(fixtures::WriteAll(source, GetParam().make()));
    QString message;
    EXPECT_FALSE(velta::ConvertImageFile(source, destination, message));
    EXPECT_NE(message, QStringLiteral("No Error"));
    EXPECT_FALSE(message.isEmpty());
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

// BmpBytes takes width, height, bits, compression, colour table and pixel byte count. An 8 x 8
// grey image has 64 bytes, and 8 x 8 at 24 bits has 8 * 24 = 192. A 10 x 10 image at 24 bits has
// rows of 30 bytes padded to 32, so 319 is one byte short.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBmpTest,
    ::testing::Values(
        RefusedBmp{"grey_table_with_a_colour",
                   [] {
                       std::vector<uint8_t> table = GreyRamp(256);
                       // Entry 200 gets a red byte of 0, so the table is no longer pure grey.
                       table[4 * 200 + 2] = 0;
                       return fixtures::BmpBytes(8, 8, 8, 0, table, 64);
                   }},
        RefusedBmp{"grey_table_out_of_order",
                   [] {
                       std::vector<uint8_t> table = GreyRamp(256);
                       // Swaps the first two entries, so the ramp is out of order.
                       std::swap_ranges(table.begin(), table.begin() + 4, table.begin() + 4);
                       return fixtures::BmpBytes(8, 8, 8, 0, table, 64);
                   }},
        RefusedBmp{"short_grey_table",
                   [] { return fixtures::BmpBytes(8, 8, 8, 0, GreyRamp(16), 64); }},
        RefusedBmp{"bits_32", [] { return fixtures::BmpBytes(8, 8, 32, 0, {}, 256); }},
        RefusedBmp{"bits_4", [] { return fixtures::BmpBytes(8, 8, 4, 0, GreyRamp(16), 32); }},
        RefusedBmp{"rle8_compressed",
                   [] { return fixtures::BmpBytes(8, 8, 8, 1, GreyRamp(256), 64); }},
        RefusedBmp{"pixel_data_cut_short",
                   [] { return fixtures::BmpBytes(10, 10, 24, 0, {}, 10 * 32 - 1); }},
        RefusedBmp{"top_down_rows", [] { return fixtures::BmpBytes(8, -8, 24, 0, {}, 8 * 24); }},
        RefusedBmp{"zero_width", [] { return fixtures::BmpBytes(0, 8, 24, 0, {}, 0); }},
        RefusedBmp{"header_cut_short",
                   [] { return fixtures::BmpBytes(8, 8, 24, 0, {}, 192).left(40); }},
        RefusedBmp{"colour_table_on_24_bits",
                   [] { return fixtures::BmpBytes(8, 8, 24, 0, GreyRamp(256), 192); }}),
    [](const ::testing::TestParamInfo<RefusedBmp> &p) { return std::string(p.param.name); });

// ---- ConvertImageFile and ConvertImageFileAndClean ----

class ConvertTest : public ::testing::Test {
protected:
    // bad holds the first 60 bytes of good, so it is a PNG that fails to convert.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        good_ = dir_.filePath("good.png");
        bad_ = dir_.filePath("bad.png");
        out_ = dir_.filePath("out.bmp");
        ASSERT_TRUE(fixtures::WritePng(good_, Opaque(PNG_COLOR_TYPE_RGB, 8, 10, 10)));
        ASSERT_TRUE(fixtures::WriteAll(bad_, fixtures::ReadAll(good_).left(60)));
    }
    QTemporaryDir dir_;
    QString good_, bad_, out_;
};

// The third flag deletes the source after a successful conversion; the fourth deletes the
// destination after a failed one. Each takes effect only in its own case.
TEST_F(ConvertTest, CleanDeletesOnlyWhatItIsAskedTo) {
    QString message;
    EXPECT_TRUE(velta::ConvertImageFileAndClean(good_, out_, false, true, message));
    EXPECT_TRUE(QFile::exists(good_));
    EXPECT_TRUE(velta::ConvertImageFileAndClean(good_, out_, true, true, message));
    EXPECT_EQ(message, QStringLiteral("No Error"));
    EXPECT_FALSE(QFile::exists(good_));
    EXPECT_TRUE(QFile::exists(out_));

    // A failure keeps the source even with the third flag set, and keeps the earlier out.bmp
    // unless the fourth flag is set.
    EXPECT_FALSE(velta::ConvertImageFileAndClean(bad_, out_, true, false, message));
    EXPECT_TRUE(QFile::exists(bad_));
    EXPECT_TRUE(QFile::exists(out_));
    EXPECT_FALSE(velta::ConvertImageFileAndClean(bad_, out_, true, true, message));
    EXPECT_TRUE(QFile::exists(bad_));
    EXPECT_FALSE(QFile::exists(out_));
}

TEST_F(ConvertTest, RefusesAMissingSourceAFolderlessDestinationAndItself) {
    QString message;
    EXPECT_FALSE(velta::ConvertImageFile(dir_.filePath("absent.png"), out_, message));
    EXPECT_TRUE(message.contains(QStringLiteral("does not exist"))) << message.toStdString();
    EXPECT_FALSE(velta::ConvertImageFile(good_, dir_.filePath("no/such/folder/out.bmp"), message));
    EXPECT_TRUE(message.contains(QStringLiteral("Unable to create"))) << message.toStdString();

    const QByteArray before = fixtures::ReadAll(good_);
    // Converting a file onto itself is refused, and even with both delete flags set the source
    // keeps its bytes.
    EXPECT_FALSE(velta::ConvertImageFileAndClean(good_, good_, true, true, message));
    EXPECT_EQ(fixtures::ReadAll(good_), before);
}

// An existing destination is replaced by a valid BMP.
TEST_F(ConvertTest, ReplacesAnEarlierDestination) {
    ASSERT_TRUE(fixtures::WriteAll(out_, "old"));
    QString message;
    ASSERT_TRUE(velta::ConvertImageFile(good_, out_, message)) << message.toStdString();
    EXPECT_TRUE(fixtures::ParseBmp(out_).ok);
}

// ---- The stego PNG keeps the original's chunks ----

void NoPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// NoPngError jumps back to the setjmp in ReadIccProfile; warnings are ignored.
void NoPngWarning(png_structp, png_const_charp) {}

// The profile as libpng hands it to a colour-managed reader (it checks it).
QByteArray ReadIccProfile(const QString &path) {
    // Returns an empty array when the file cannot be opened, has no profile, or fails to read.
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file == nullptr) return QByteArray();
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, NoPngError, NoPngWarning);
    png_infop info = png_create_info_struct(png);
    QByteArray out;
    // setjmp returns 0 on the way in; after a libpng error it returns 1, the reading is skipped,
    // and the cleanup below runs in both cases.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_charp name = nullptr;
        int method = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        // The profile belongs to the read structs, so it is copied before they are destroyed.
        if (png_get_iCCP(png, info, &name, &method, &profile, &length) != 0)
            out = QByteArray(reinterpret_cast<const char *>(profile), static_cast<int>(length));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}

QByteArray Deflated(const QByteArray &bytes) {
    // compressBound sizes the buffer for any input; compress writes the real length into size, and
    // the buffer is then cut to it.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    QByteArray out(static_cast<int>(size), '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size,
             reinterpret_cast<const Bytef *>(bytes.constData()), static_cast<uLong>(bytes.size()));
    out.truncate(static_cast<int>(size));
    return out;
}

// A chunk from raw bytes with a fixed CRC value; bad_crc sets keep_bad_crc.
fixtures::Chunk RawChunk(const char *type, const QByteArray &data, bool bad_crc = false) {
    fixtures::Chunk c{type, data};
    c.keep_bad_crc = bad_crc;
    c.crc = 0x12345678;
    return c;
}

// In kept, chunks found after the image data are listed with the prefix after.
struct ChunkCase {
    const char *name;
    bool icc;                             // an iCCP profile written by libpng
    std::vector<fixtures::Chunk> before;  // inserted before the image data
    std::vector<fixtures::Chunk> after;   // inserted after it
    std::vector<std::string> kept;        // the ancillary chunks the stego image has, in order
};

std::ostream &operator<<(std::ostream &os, const ChunkCase &c) { return os << c.name; }

class StegoChunkTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(StegoChunkTest, KeepsColourResolutionTextAndTimeChunksByteForByte) {
    const ChunkCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PngImage im = Opaque(PNG_COLOR_TYPE_RGB, 8, 32, 24);
    if (c.icc) im.icc_profile = fixtures::IccProfile(false);
    const QString original = dir.filePath("original.png");
    ASSERT_TRUE(fixtures::WritePng(original, im));
    std::vector<fixtures::Chunk> chunks = fixtures::SplitChunks(fixtures::ReadAll(original));
    // Chunks in before go ahead of the first IDAT; chunks in after go just before the last chunk,
    // IEND.
    auto idat =
        std::find_if(chunks.begin(), chunks.end(), [](const auto &x) { return x.type == "IDAT"; });
    chunks.insert(idat, c.before.begin(), c.before.end());
    chunks.insert(chunks.end() - 1, c.after.begin(), c.after.end());
    ASSERT_TRUE(fixtures::WriteAll(original, fixtures::JoinChunks(chunks)));

    const QString bmp = dir.filePath("image.bmp");
    const QString stego = dir.filePath("stego.png");
    QString message;
    ASSERT_TRUE(velta::ConvertImageFile(original, bmp, message)) << message.toStdString();
    // Writes the stego PNG from the BMP's pixels and the original's chunks.
    ASSERT_TRUE(velta::ConvertStegoBmpToPng(bmp, original, stego, message))
        << message.toStdString();

    std::vector<std::string> kept;
    bool image_seen = false;
    // Lists the stego image's ancillary chunks in order, prefixing after once image data has been
    // seen.
    for (const fixtures::Chunk &x : fixtures::SplitChunks(fixtures::ReadAll(stego))) {
        if (x.type == "IDAT") image_seen = true;
        if (x.type == "IHDR" || x.type == "IDAT" || x.type == "IEND") continue;
        kept.push_back((image_seen ? "after " : "") + x.type.toStdString());
        // Byte for byte as the original has it.
        bool found = false;
        // Each kept chunk must equal some chunk of the edited original, in both type and data.
        for (const fixtures::Chunk &o : chunks)
            found = found || (o.type == x.type && o.data == x.data);
        EXPECT_TRUE(found) << x.type.toStdString() << " differs from the original's";
    }
    EXPECT_EQ(kept, c.kept);

    // A colour-managed reader finds the profile the original had.
    fixtures::ReadPng read;
    ASSERT_TRUE(fixtures::ReadPngFile(stego, read));
    // colour_chunks must be reported exactly when there is a profile or at least one kept chunk.
    EXPECT_EQ(read.colour_chunks, c.icc || !c.kept.empty());
    if (c.icc) {
        EXPECT_EQ(ReadIccProfile(stego), im.icc_profile);
    }
    // And the pixels still read back as the BMP.
    const QString check = dir.filePath("check.bmp");
    ASSERT_TRUE(velta::ConvertImageFile(stego, check, message)) << message.toStdString();
    // The stego PNG converts back to a BMP with the same MD5 as the BMP it came from.
    EXPECT_EQ(fixtures::Md5(check), fixtures::Md5(bmp));
}

QByteArray Text(const char *keyword, const QByteArray &text) {
    // The tEXt layout: keyword, a NUL byte, then the text.
    return QByteArray(keyword) + '\0' + text;
}

// The 32 data bytes of a cHRM chunk.
const QByteArray kChrm = QByteArray::fromHex(
    "00007a2600008084"
    "0000fa00000080e8"
    "00007530"
    "0000ea60"
    "00003a9800001770");

// The second case keeps sRGB and gAMA. The third drops bKGD, sBIT, a private chunk, a second gAMA,
// a pHYs of 8 bytes instead of 9, a tEXt with a bad checksum, one tEXt over 1 MiB, and a cHRM
// placed after the image data; only the first gAMA and the late tIME remain. The zTXt holds a
// keyword, a NUL, a method byte of 0 and the deflated text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StegoChunkTest,
    ::testing::Values(
        ChunkCase{
            "colour_managed_photo_with_its_texts",
            true,
            {RawChunk("gAMA", QByteArray::fromHex("0000b18f")), RawChunk("cHRM", kChrm),
             RawChunk("pHYs", QByteArray::fromHex("00000ec400000ec401")),
             RawChunk("tEXt", Text("Title", "A harbour at dusk")),
             RawChunk("zTXt",
                      Text("Description", QByteArray(1, '\0') + Deflated(QByteArray(3000, 'd')))),
             RawChunk("iTXt", Text("Author", QByteArray("\0\0fr\0Auteur\0Ren\xc3"
                                                        "\xa9"
                                                        "e",
                                                        19))),
             RawChunk("eXIf", QByteArray::fromHex("4d4d002a00000008000101120003000000010006")),
             RawChunk("tIME", QByteArray::fromHex("07e8030f0c1e00"))},
            {RawChunk("tEXt", Text("Comment", "written after the image"))},
            {"iCCP", "gAMA", "cHRM", "pHYs", "tEXt", "zTXt", "iTXt", "eXIf", "tIME", "after tEXt"}},
        ChunkCase{"srgb",
                  false,
                  {RawChunk("sRGB", QByteArray(1, '\0')),
                   RawChunk("gAMA", QByteArray::fromHex("0000b18f"))},
                  {},
                  {"sRGB", "gAMA"}},
        ChunkCase{"never_kept_damaged_absurd_or_misplaced_chunks_dropped",
                  false,
                  {RawChunk("bKGD", QByteArray::fromHex("000100020003")),
                   RawChunk("sBIT", QByteArray::fromHex("080808")), RawChunk("prVt", "private"),
                   RawChunk("gAMA", QByteArray::fromHex("0000b18f")),
                   RawChunk("gAMA", QByteArray::fromHex("000186a0")),          // a second one
                   RawChunk("pHYs", QByteArray::fromHex("00000ec400000ec4")),  // one byte short
                   RawChunk("tEXt", Text("Bad", "checksum"), true),
                   RawChunk("tEXt", Text("Huge", QByteArray((1 << 20) + 1, 'h')))},
                  {RawChunk("cHRM", kChrm),  // belongs before the image data
                   RawChunk("tIME", QByteArray::fromHex("07e8030f0c1e00"))},
                  {"gAMA", "after tIME"}}),
    [](const ::testing::TestParamInfo<ChunkCase> &p) { return std::string(p.param.name); });

// After the conversion, the original is rewritten with 11 rows instead of 10, so it no longer
// matches the BMP and no stego PNG may be written.
TEST(StegoPng, RefusesAnOriginalThatNoLongerMatchesTheBmp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString original = dir.filePath("original.png");
    const QString bmp = dir.filePath("image.bmp");
    const QString stego = dir.filePath("stego.png");
    ASSERT_TRUE(fixtures::WritePng(original, Opaque(PNG_COLOR_TYPE_RGB_ALPHA, 16, 20, 10)));
    QString message;
    ASSERT_TRUE(velta::ConvertImageFile(original, bmp, message));
    ASSERT_TRUE(fixtures::WritePng(original, Opaque(PNG_COLOR_TYPE_RGB_ALPHA, 16, 20, 11)));
    EXPECT_FALSE(velta::ConvertStegoBmpToPng(bmp, original, stego, message));
    EXPECT_TRUE(message.contains(QStringLiteral("changed during the operation")))
        << message.toStdString();
    EXPECT_FALSE(QFile::exists(stego));
}

}  // namespace
