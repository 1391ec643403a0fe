// The conversions against the real engine, bound as the program binds it:
// converted BMPs read as the engine expects, and a stego BMP survives
// BMP -> PNG -> BMP byte for byte, which the operation run relies on.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <png.h>

#include "driver/engine_binding.h"
#include "driver/image_files.h"
#include "png_fixtures.h"

namespace {

// Binds the engine once for the whole suite and allocates its buffers; every test then asserts
// that both succeeded before it starts, so a failed bind fails each test with the binding's own
// text.
class BoundEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bound_ = velta::Engine().bind();
        // Buffers are allocated only after a successful bind, and an allocateBuffers result of
        // exactly 1 counts as allocated.
        if (bound_.ok()) allocated_ = velta::Engine().allocateBuffers() == 1;
    }
    static void TearDownTestSuite() {
        // Buffers are released before the library is unbound, the reverse of the order
        // SetUpTestSuite used.
        velta::Engine().deallocateBuffers();
        velta::Engine().unbind();
    }
    void SetUp() override {
        ASSERT_TRUE(bound_.ok()) << bound_.text.toStdString();
        ASSERT_TRUE(allocated_);
        ASSERT_TRUE(dir_.isValid());
        // work holds the converted BMP; out is the other folder a hide case may write its stego
        // image to.
        ASSERT_TRUE(QDir(dir_.path()).mkpath("work"));
        ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
    }
    QString Path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

    static velta::EngineBindResult bound_;
    static bool allocated_;
    QTemporaryDir dir_;
};

velta::EngineBindResult BoundEngineTest::bound_;
bool BoundEngineTest::allocated_ = false;

// Repeats the 25-byte phrase until it is at least OMBRA_KEY_BYTES long and cuts it to exactly that
// length, so hiding and extraction seed the engine with the same key.
QByteArray TestKey() {
    const QByteArray reduced("CORRECTHORSEBATTERYSTAPLE");
    QByteArray key;
    while (key.size() < OMBRA_KEY_BYTES) key += reduced;
    return key.left(OMBRA_KEY_BYTES);
}

// Deterministic data: 12,000 bytes taken from bits 16 to 23 of a 32-bit linear congruential
// sequence, then 300 copies of a 36-byte line, 22,800 bytes in all; the extraction check rebuilds
// it by calling this again.
QByteArray DataFile() {
    QByteArray data;
    uint32_t x = 12345;
    for (int i = 0; i < 12000; ++i) {
        x = x * 1103515245u + 12345u;
        data.append(static_cast<char>(x >> 16));
    }
    for (int i = 0; i < 300; ++i) data.append("a line of text that compresses well\n");
    return data;
}

// Reads the converted BMP's header with ReadBmpInfo and checks each field the engine relies on
// against the layout an 8-bit grey or a 24-bit colour BMP must have.
void ExpectEngineAccepts(const QString &bmp, bool grey, int width, int height) {
    velta::BmpRecord record;
    record.file_path = bmp;
    ASSERT_EQ(velta::ReadBmpInfo(record, 0, 800), 0);
    const BmpFileInfo &i = record.info;
    // The info's own path pointer is expected to stay null; the path lives in the record.
    EXPECT_EQ(i.file_path, nullptr);
    EXPECT_EQ(i.bits_per_pixel, grey ? 8 : 24);
    EXPECT_EQ(i.is_grayscale, grey ? 1 : 0);
    // 54 is the 14-byte file header plus the 40-byte info header; a grey BMP adds a 256-entry
    // table of 4 bytes each, so 54 + 1,024 = 1,078.
    EXPECT_EQ(i.data_offset, grey ? 1078 : 54);
    EXPECT_EQ(i.compression, 0);
    EXPECT_EQ(i.width, width);
    EXPECT_EQ(i.height, height);
    EXPECT_EQ(i.file_size, QFileInfo(bmp).size());
    EXPECT_EQ(i.colors_used, grey ? 256 : 1 << 24);
    EXPECT_EQ(i.pixel_bytes, width * height * (grey ? 1 : 3));
    // BMP rows are padded to a multiple of 4 bytes: a 45-pixel grey row has a stride of 48, so
    // image_size can exceed pixel_bytes.
    EXPECT_EQ(i.image_size, i.row_stride * height);
}

struct HideCase {
    const char *photo;
    bool in_place;  // output folder = the converted BMP's folder, as the operation run does
};

// Prints a case in gtest's parameter output, naming the photo and where its stego image goes.
std::ostream &operator<<(std::ostream &os, const HideCase &c) {
    return os << c.photo << (c.in_place ? " in place" : " to another folder");
}

class CorpusHideTest : public BoundEngineTest, public ::testing::WithParamInterface<HideCase> {};

// Hides data in a converted photo and turns the stego BMP into a PNG and back again; the second
// BMP must be byte-identical and must still yield the data.
TEST_P(CorpusHideTest, StegoBmpSurvivesPngAndBackMd5Identical) {
    const QString name = QString::fromLatin1(GetParam().photo);
    const QString photo = QStringLiteral(VELTA_TEST_DATA_DIR "/") + name;
    // Whether a photo is grey or colour is taken from its corpus file name.
    const bool grey = name.contains(QStringLiteral("grey"));
    const QString converted = Path("work/photo.bmp");
    const QString out_folder = GetParam().in_place ? Path("work") : Path("out");
    // In place, the stego image gets the converted image's own path, work/photo.bmp, so the hide
    // replaces the converted file.
    const QString stego = out_folder + QStringLiteral("/photo.bmp");
    const QString stego_png = Path("stego.png");
    const QString check = Path("work/photo2.bmp");
    const QString data = Path("data.bin");
    const QString extracted = Path("extracted.bin");
    ASSERT_TRUE(fixtures::WriteAll(data, DataFile()));

    QString message;
    ASSERT_TRUE(velta::ConvertImageFile(photo, converted, message)) << message.toStdString();
    ExpectEngineAccepts(converted, grey, 768, 512);

    velta::BmpRecord record;
    record.file_path = converted;
    ASSERT_EQ(velta::ReadBmpInfo(record), 0);
    velta::EngineBinding &engine = velta::Engine();
    ASSERT_EQ(engine.passBmpFileInfo(0, record), 0);
    // The MD5 and size are taken before hiding because an in-place hide writes over this same
    // file.
    const QByteArray converted_md5 = fixtures::Md5(converted);
    const qint64 converted_size = QFileInfo(converted).size();
    // true selects hiding; 1 is the image count, matching the single image passed at index 0; the
    // folder gets a trailing slash.
    ASSERT_EQ(engine.operationInitialization(true, data, 1, out_folder + QLatin1Char('/')), 0);
    ASSERT_TRUE(engine.seedPrngs(TestKey()));
    // hideMessage and extractMessage report success with a value of 1 or more.
    ASSERT_GE(engine.hideMessage(), 1);
    ASSERT_TRUE(QFile::exists(stego));
    // Hiding changes pixel bytes but not the layout: the size stays the same and the MD5 differs.
    EXPECT_EQ(QFileInfo(stego).size(), converted_size);
    EXPECT_NE(fixtures::Md5(stego), converted_md5) << "nothing was hidden";

    // Both flags false: the stego BMP is kept for the comparison below, and nothing is deleted if
    // the conversion fails.
    ASSERT_TRUE(velta::ConvertImageFileAndClean(stego, stego_png, false, false, message))
        << message.toStdString();
    ASSERT_TRUE(velta::ConvertImageFile(stego_png, check, message)) << message.toStdString();
    EXPECT_EQ(fixtures::Md5(check), fixtures::Md5(stego));

    // And the data comes back out of the BMP the PNG gave.
    velta::BmpRecord stego_record;
    stego_record.file_path = check;
    ASSERT_EQ(velta::ReadBmpInfo(stego_record), 0);
    ASSERT_EQ(engine.passBmpFileInfo(0, stego_record), 0);
    // false selects extraction; no output folder is passed, since the data goes to the extracted
    // path.
    ASSERT_EQ(engine.operationInitialization(false, extracted, 1, QString()), 0);
    ASSERT_TRUE(engine.seedPrngs(TestKey()));
    ASSERT_GE(engine.extractMessage(), 1);
    EXPECT_TRUE(fixtures::ReadAll(extracted) == DataFile());
}

// Two grey and two colour photos; each kind is hidden once in place and once to the other folder.
INSTANTIATE_TEST_SUITE_P(Photos, CorpusHideTest,
                         ::testing::Values(HideCase{"kodim01-grey.png", false},
                                           HideCase{"kodim03-colour.png", false},
                                           HideCase{"kodim05-grey.png", true},
                                           HideCase{"kodim07-colour.png", true}));

// Odd widths (row padding) and expanded kinds read as the engine expects.
struct OddCase {
    int colour_type;
    int bit_depth;
    bool interlaced;
    uint32_t width;
    uint32_t height;
};

class ExpandedKindTest : public BoundEngineTest, public ::testing::WithParamInterface<OddCase> {};

// Writes a synthetic PNG of an unusual kind and odd size, converts it, and checks the BMP header
// as the engine reads it; pixel values are not checked here.
TEST_P(ExpandedKindTest, ConvertedBmpPassesTheEngineInspection) {
    const OddCase &c = GetParam();
    fixtures::PngImage im;
    im.width = c.width;
    im.height = c.height;
    im.colour_type = c.colour_type;
    im.bit_depth = c.bit_depth;
    im.interlaced = c.interlaced;
    const bool palette = c.colour_type == PNG_COLOR_TYPE_PALETTE;
    // Samples per pixel: a palette index counts as one; otherwise one or three colour samples plus
    // one for alpha, so RGB_ALPHA gives 4 and GRAY_ALPHA gives 2.
    const int channels = palette ? 1
                                 : ((c.colour_type & PNG_COLOR_MASK_COLOR) ? 3 : 1) +
                                       ((c.colour_type & PNG_COLOR_MASK_ALPHA) ? 1 : 0);
    // Largest sample value at this depth: 1 at 1 bit, 65,535 at 16 bits.
    const uint32_t max = (1u << c.bit_depth) - 1;
    // The last sample of each pixel in an alpha kind is set to max, so every pixel is opaque.
    // Every other sample is the index times a fixed constant, shifted right 7 bits and reduced
    // modulo max + 1 so it stays in range.
    for (uint32_t i = 0; i < c.width * c.height * static_cast<uint32_t>(channels); ++i)
        im.samples.push_back(
            static_cast<uint16_t>((c.colour_type & PNG_COLOR_MASK_ALPHA) &&
                                          i % channels == static_cast<uint32_t>(channels - 1)
                                      ? max
                                      : (i * 2654435761u >> 7) % (max + 1)));
    // A palette of 2^depth RGB entries, 48 bytes at depth 4; each byte is i * 37 cut to 8 bits.
    for (uint32_t i = 0; palette && i < 3 * (max + 1); ++i)
        im.palette.push_back(static_cast<uint8_t>(i * 37));
    const QString source = Path("kind.png");
    const QString bmp = Path("work/kind.bmp");
    ASSERT_TRUE(fixtures::WritePng(source, im));
    QString message;
    ASSERT_TRUE(velta::ConvertImageFile(source, bmp, message)) << message.toStdString();
    // The palette type carries the colour bit, so palette images convert to 24-bit BMPs like RGB;
    // only the grey kinds give 8-bit BMPs.
    const bool grey = (c.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    ExpectEngineAccepts(bmp, grey, static_cast<int>(c.width), static_cast<int>(c.height));
}

// Every case needs row padding in its BMP, for example 37 * 3 = 111 bytes padded to 112 and a
// 43-pixel grey row padded to 44.
INSTANTIATE_TEST_SUITE_P(Kinds, ExpandedKindTest,
                         ::testing::Values(OddCase{PNG_COLOR_TYPE_GRAY, 1, false, 45, 41},
                                           OddCase{PNG_COLOR_TYPE_GRAY, 16, true, 33, 35},
                                           OddCase{PNG_COLOR_TYPE_PALETTE, 4, false, 35, 37},
                                           OddCase{PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 37, 31},
                                           OddCase{PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, 43, 29}));

}  // namespace
