// velta-cli on the PNGs users have: 16-bit RGBA and palette images with
// transparency, PNGs it must refuse, and stego PNGs damaged after hiding,
// with the exit status and the words a terminal shows.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <functional>
#include <string>

#include "cli_process.h"
#include "driver/png_fixtures.h"

namespace {

// The bytes of key.txt, trailing newline included.
const QByteArray kKey = "Sixteen bits and a palette, too\n";

using Result = velta::test::CliResult;

// A linear congruential step that returns the upper 24 bits. It is deterministic, so images and
// data are the same on every run. For example, seed 3 gives 1018897798 and returns 3980069, whose
// low byte, 37, becomes the first data byte.
uint32_t Next(uint32_t &s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// Each test gets a temporary folder holding key.txt and data.bin. Every run goes through `run`,
// which adds the key and --quiet.
class PngCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(fixtures::WriteAll(path("key.txt"), kKey));
        // 2000 bytes from seed 3. This is small enough for one 120 by 90 image, which every
        // single-image test relies on.
        data_.resize(2000);
        uint32_t s = 3;
        for (char &c : data_) c = static_cast<char>(Next(s));
        ASSERT_TRUE(fixtures::WriteAll(path("data.bin"), data_));
    }
    QString path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // --key-file and --quiet are added to every command. For info, only the command and the image
    // are kept, so those two options are dropped there.
    Result run(QStringList args) {
        args << QStringLiteral("--key-file") << path("key.txt") << QStringLiteral("--quiet");
        if (args.first() == QLatin1String("info")) args = args.mid(0, 2);
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.setArguments(args);
        return velta::test::RunToEnd(p);
    }
    Result hide(const QString &image, const QString &stego) {
        return run({QStringLiteral("hide"), QStringLiteral("--image"), image,
                    QStringLiteral("--data"), path("data.bin"), QStringLiteral("--out"), stego});
    }
    // --overwrite is always given, so back.bin left by an earlier extraction in the same test
    // cannot cause a refusal.
    Result extract(const QStringList &images, const QString &out) {
        QStringList args{QStringLiteral("extract")};
        for (const QString &i : images) args << QStringLiteral("--image") << i;
        return run(args << QStringLiteral("--out") << out << QStringLiteral("--overwrite"));
    }

    QTemporaryDir dir_;
    QByteArray data_;
};

// A noisy image of `colour_type` and `depth`; alpha and palette tRNS make a
// third of the pixels fully transparent.
fixtures::PngImage Noisy(int colour_type, int depth, bool trns) {
    fixtures::PngImage im;
    // 120 by 90 gives 10800 pixels.
    im.width = 120;
    im.height = 90;
    im.colour_type = colour_type;
    im.bit_depth = depth;
    // The seed comes from the kind and depth, so each kind gets its own noise. For example, a
    // 4-bit palette gives 3*17+4 = 55.
    uint32_t s = static_cast<uint32_t>(colour_type * 17 + depth);
    // The largest sample: 15 at depth 4, 65535 at depth 16.
    const uint32_t max = (1u << depth) - 1;
    const bool palette = colour_type == PNG_COLOR_TYPE_PALETTE;
    // A palette pixel is one index and a colour pixel has three samples. Alpha, when present, is
    // appended after them in the loop below.
    const int channels = palette ? 1 : ((colour_type & PNG_COLOR_MASK_COLOR) ? 3 : 1);
    if (palette) {
        // 3*(max+1) bytes, which is one RGB entry per possible index. At depth 4 that is 16
        // entries and 48 bytes.
        for (uint32_t i = 0; i < 3 * (max + 1); ++i)
            im.palette.push_back(static_cast<uint8_t>(Next(s)));
        // Entries whose index is a multiple of 3 get alpha 0 and the rest get 200. At depth 4 that
        // makes 6 of 16 entries transparent.
        if (trns)
            for (uint32_t i = 0; i <= max; ++i)
                im.trns_alpha.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0 : 200));
    }
    for (uint32_t p = 0; p < im.width * im.height; ++p) {
        for (int c = 0; c < channels; ++c)
            im.samples.push_back(static_cast<uint16_t>(Next(s) % (max + 1)));
        // Pixel numbers that are multiples of 3 are fully transparent, and every other pixel is
        // opaque.
        if (colour_type & PNG_COLOR_MASK_ALPHA)
            im.samples.push_back(static_cast<uint16_t>(p % 3 == 0 ? 0 : max));
    }
    return im;
}

// ---- Kinds kept, kinds changed --------------------------------------------------

TEST_F(PngCli, SixteenBitRgbaStaysSixteenBitRgbaWithItsAlpha) {
    // A 16-bit RGBA image, whose alpha is 0 or 65535.
    const fixtures::PngImage im = Noisy(PNG_COLOR_TYPE_RGB_ALPHA, 16, false);
    ASSERT_TRUE(fixtures::WritePng(path("rgba16.png"), im));
    Result info = run({QStringLiteral("info"), path("rgba16.png")});
    EXPECT_EQ(info.code, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains(QStringLiteral("Format:      PNG, 16-bit RGBA\n")))
        << info.out.toStdString();
    EXPECT_TRUE(info.out.contains(QStringLiteral(
        "Hidden in:   the low byte of every colour sample; the alpha stays as it is")));
    EXPECT_TRUE(
        info.out.contains(QStringLiteral("Stego image: PNG, 16-bit RGBA, as the original\n")));
    EXPECT_TRUE(info.out.contains(QStringLiteral("Capacity:    between ")));

    Result h = hide(path("rgba16.png"), path("stego.png"));
    ASSERT_EQ(h.code, 0) << h.err.toStdString();
    // No change-of-format notice is printed, because the stego image keeps the original's kind.
    EXPECT_FALSE(h.err.contains(QStringLiteral("stego image will be")));
    fixtures::Samples before = fixtures::Expanded(im), after;
    ASSERT_TRUE(fixtures::ReadSamples(path("stego.png"), after));
    EXPECT_EQ(after.depth, 16);
    EXPECT_TRUE(after.alpha);
    ASSERT_EQ(after.values.size(), before.values.size());
    // Samples come four to a pixel. Each colour sample may differ from the original only in its
    // lowest bit. The alpha sample, at i%4 == 3, must be identical.
    for (size_t i = 0; i < before.values.size(); ++i) {
        ASSERT_LE(before.values[i] ^ after.values[i], i % 4 == 3 ? 0 : 1) << "sample " << i;
    }
    Result x = extract({path("stego.png")}, path("back.bin"));
    ASSERT_EQ(x.code, 0) << x.err.toStdString();
    EXPECT_EQ(fixtures::ReadAll(path("back.bin")), data_);
}

TEST_F(PngCli, APaletteWithTransparencyIsAnnouncedAsRgbaBeforeTheWork) {
    // A 4-bit palette image with tRNS, which the program turns into 8-bit RGBA.
    const fixtures::PngImage im = Noisy(PNG_COLOR_TYPE_PALETTE, 4, true);
    ASSERT_TRUE(fixtures::WritePng(path("logo.png"), im));
    // --force lets a small palette image go ahead past the capacity question.
    Result h = run({QStringLiteral("hide"), QStringLiteral("--image"), path("logo.png"),
                    QStringLiteral("--data"), path("data.bin"), QStringLiteral("--out"),
                    path("stego.png"), QStringLiteral("--force")});
    ASSERT_EQ(h.code, 0) << h.err.toStdString();
    // The notice must come before the success line, meaning it is printed before the hiding
    // starts.
    const int notice = static_cast<int>(
        h.err.indexOf(QStringLiteral("The stego image will be an 8-bit RGBA PNG, not a 4-bit "
                                     "palette PNG like the original: about ")));
    ASSERT_GE(notice, 0) << h.err.toStdString();
    EXPECT_LT(notice, h.err.indexOf(QStringLiteral("The data file has been hidden.")));
    fixtures::Samples before = fixtures::Expanded(im), after;
    ASSERT_TRUE(fixtures::ReadSamples(path("stego.png"), after));
    // The stego image has three colour channels plus alpha.
    EXPECT_EQ(after.colours, 3);
    EXPECT_TRUE(after.alpha);
    // Every fourth sample, starting at index 3, is a pixel's alpha. It must match the alpha
    // expanded from the palette, 0 or 200.
    for (size_t i = 3; i < before.values.size(); i += 4)
        ASSERT_EQ(after.values[i], before.values[i]);
    Result x = extract({path("stego.png")}, path("back.bin"));
    ASSERT_EQ(x.code, 0) << x.err.toStdString();
    EXPECT_EQ(fixtures::ReadAll(path("back.bin")), data_);
}

// ---- Refusals name the real reason ----------------------------------------------

TEST_F(PngCli, ADamagedOriginalIsRefusedWithTheDecodersWords) {
    ASSERT_TRUE(fixtures::WritePng(path("photo.png"), Noisy(PNG_COLOR_TYPE_RGB, 8, false)));
    const QByteArray whole = fixtures::ReadAll(path("photo.png"));
    // The file is cut to half its length, so the decoder hits the end inside the image data.
    ASSERT_TRUE(fixtures::WriteAll(path("photo.png"), whole.left(whole.size() / 2)));
    Result h = hide(path("photo.png"), path("stego.png"));
    EXPECT_EQ(h.code, 1);
    // The refusal quotes the decoder's reason along with the full path.
    EXPECT_TRUE(h.err.contains(QStringLiteral("The input image is not suitable.\nThe PNG image ") +
                               path("photo.png") +
                               QStringLiteral(" is damaged: the file ends too early.")))
        << h.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("stego.png")));
    // info also exits with status 1 for this file, and gives the same reason on its Suitable line.
    Result info = run({QStringLiteral("info"), path("photo.png")});
    EXPECT_EQ(info.code, 1);
    EXPECT_TRUE(info.out.contains(QStringLiteral("Suitable:    no: The PNG image ") +
                                  path("photo.png") +
                                  QStringLiteral(" is damaged: the file ends too early.")))
        << info.out.toStdString();
}

// ---- Stego PNGs damaged after hiding ----------------------------------------------

// The data spans two images; the second loses its tail. The blocks in the
// first come back, and the exit status says the data is incomplete.
TEST_F(PngCli, ASetWithADamagedImageGivesUpTheBlocksBeforeIt) {
    QByteArray data(60000, '\0');
    uint32_t s = 11;
    for (char &c : data) c = static_cast<char>(Next(s));
    ASSERT_TRUE(fixtures::WriteAll(path("data.bin"), data));
    // `b` copies `a`'s kind and depth. Both become 400 by 300, and `a` gets 360000 fresh samples.
    fixtures::PngImage a = Noisy(PNG_COLOR_TYPE_RGB, 8, false), b = a;
    a.width = b.width = 400;
    a.height = b.height = 300;
    a.samples.clear();
    for (uint32_t i = 0; i < 400 * 300 * 3; ++i)
        a.samples.push_back(static_cast<uint16_t>(Next(s) % 256));
    b.samples = a.samples;
    // `b` holds `a`'s samples in reverse order, so the two carriers differ.
    std::reverse(b.samples.begin(), b.samples.end());
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("set")));
    ASSERT_TRUE(fixtures::WritePng(path("a.png"), a));
    ASSERT_TRUE(fixtures::WritePng(path("b.png"), b));
    Result h =
        run({QStringLiteral("hide"), QStringLiteral("--image"), path("a.png"),
             QStringLiteral("--image"), path("b.png"), QStringLiteral("--data"), path("data.bin"),
             QStringLiteral("--out-dir"), path("set"), QStringLiteral("--force")});
    ASSERT_EQ(h.code, 0) << h.err.toStdString();
    ASSERT_TRUE(QFile::exists(path("set/b.png"))) << "the data should need both images";
    const QByteArray whole = fixtures::ReadAll(path("set/b.png"));
    // The last 2000 bytes of the second stego image are cut off.
    ASSERT_TRUE(fixtures::WriteAll(path("set/b.png"), whole.left(whole.size() - 2000)));

    // The damaged image is given first. The blocks recovered still come from `a`.
    Result x = extract({path("set/b.png"), path("set/a.png")}, path("back.bin"));
    EXPECT_EQ(x.code, 1);
    EXPECT_TRUE(x.err.contains(
        QStringLiteral("The stego image b.png is damaged (the file ends too early, at row ")))
        << x.err.toStdString();
    EXPECT_TRUE(x.err.contains(QStringLiteral(
        "The data is incomplete: only the 20,480 bytes before the damage could be recovered.")))
        << x.err.toStdString();
}

// `damage` maps the stego file's bytes to their damaged form. `code` is the expected exit status,
// and `said` must appear in standard error.
struct Damage {
    const char *name;
    std::function<QByteArray(const QByteArray &)> damage;
    int code;
    const char *said;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
std::ostream &operator<<(std::ostream &os, const Damage &d) { return os << d.name; }

class DamagedStegoCli : public PngCli, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStegoCli, ExitsZeroOnlyWhenAllTheDataCheckedOut) {
    ASSERT_TRUE(fixtures::WritePng(path("photo.png"), Noisy(PNG_COLOR_TYPE_RGB, 8, false)));
    ASSERT_EQ(hide(path("photo.png"), path("stego.png")).code, 0);
    ASSERT_TRUE(fixtures::WriteAll(path("stego.png"),
                                   GetParam().damage(fixtures::ReadAll(path("stego.png")))));
    Result x = extract({path("stego.png")}, path("back.bin"));
    EXPECT_EQ(x.code, GetParam().code) << x.err.toStdString();
    EXPECT_TRUE(x.err.contains(QString::fromLatin1(GetParam().said))) << x.err.toStdString();
    // No form of damage may be blamed on the key.
    EXPECT_FALSE(x.err.contains(QStringLiteral("stego key"))) << x.err.toStdString();
    if (GetParam().code == 0) {
        // The data is compared only in the cases that exit with status 0.
        EXPECT_EQ(fixtures::ReadAll(path("back.bin")), data_);
    }
}

// Acts on the last chunk of `type`. With `in_crc`, one bit of its CRC is flipped. Otherwise the
// lowest bit of each of 16 bytes is flipped, starting `from_end` bytes before the end of its data.
QByteArray FlipInChunk(const QByteArray &png, const char *type, int from_end, bool in_crc) {
    std::vector<fixtures::Chunk> chunks = fixtures::SplitChunks(png);
    // Set on every chunk before any change is made.
    for (auto &c : chunks) c.keep_bad_crc = true;
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
        if (it->type != type) continue;
        if (in_crc) {
            it->crc ^= 0x10;
        } else {
            // Sixteen lowest bits, where the data lives.
            for (int at = static_cast<int>(it->data.size()) - from_end, n = 0; n < 16; ++n, ++at)
                it->data[at] = static_cast<char>(it->data[at] ^ 0x01);
        }
        // Only one chunk is changed, even when several share the type.
        break;
    }
    return fixtures::JoinChunks(chunks);
}

// A flipped CRC, in IEND or in an IDAT chunk, still exits 0 because every block checks out.
// Flipped pixel bits, or a cut tail, exit 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStegoCli,
    ::testing::Values(
        Damage{
            "flipped_bit_in_the_end_checksum",
            [](const QByteArray &png) { return FlipInChunk(png, "IEND", 0, true); }, 0,
            "The stego image stego.png is damaged (IEND: CRC error). Its pixels were read whole.\n"
            "Every block of the data passed its digest test."},
        Damage{"flipped_bit_in_an_image_data_checksum",
               [](const QByteArray &png) { return FlipInChunk(png, "IDAT", 0, true); }, 0,
               "Every block of the data passed its digest test."},
        Damage{"bits_flipped_in_image_data",
               [](const QByteArray &png) { return FlipInChunk(png, "IDAT", 500, false); }, 1,
               "Error, the stego image is damaged.\nThe stego image stego.png is damaged ("},
        Damage{"tail_cut_off", [](const QByteArray &png) { return png.left(png.size() - 200); }, 1,
               "No data could be recovered from it."}),
    [](const ::testing::TestParamInfo<Damage> &p) { return std::string(p.param.name); });

}  // namespace
