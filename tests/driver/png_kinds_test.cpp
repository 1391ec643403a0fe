// Every kind of PNG the format allows, hidden in and extracted from through
// the operation core with the real engine: the data comes back exactly, the
// stego image is of the kind it should be, every sample moved by at most its
// carrier bit, and the alpha is the original's.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <png.h>

#include <string>

#include "driver/engine_binding.h"
#include "driver/operation.h"
#include "png_fixtures.h"
#include "run_fixture.h"
#include "support/scripted_ui_port.h"
#include "util/programtext.h"

namespace velta {
namespace {

// The same key is given to the hide and to the extract of every case, so the extract reads back
// what the hide stored.
const QString kKey = QStringLiteral("Every kind of PNG, carried exactly");

// Which tRNS chunk MakeImage writes: none, a grey value, an RGB colour, palette alphas with every
// third entry fully transparent, or palette alphas that are all 255, a tRNS that makes nothing
// transparent, so that kind's stego image stays RGB with no alpha.
enum class Trns { None, Grey, Rgb, Palette, PaletteOpaque };

// One row of the parameter table. The stego_ fields are what ReadPngFile must find in the stego
// image; when they differ from colour_type and depth, the test answers the format question before
// hiding.
struct Kind {
    const char *name;
    int colour_type;
    int depth;
    bool interlaced;
    Trns trns;
    int stego_colour_type;  // what the stego image must be
    int stego_depth;
};

// Lets gtest print a parameter by its kind name in failure messages.
std::ostream &operator<<(std::ostream &os, const Kind &k) { return os << k.name; }

// A linear congruential step: the same seed always gives the same sequence, so each kind's image
// and data are the same on every run. Only the top 24 bits of the state are returned, because the
// low bits of such a generator repeat quickly.
uint32_t Next(uint32_t &s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// Noisy samples at every depth; alpha with a quarter of the pixels fully
// transparent; the transparent colour of tRNS in use.
fixtures::PngImage MakeImage(const Kind &k) {
    fixtures::PngImage im;
    // 48 x 40 is 1920 pixels, which is small enough for thirty kinds and still leaves room for 100
    // bytes of data.
    im.width = 48;
    im.height = 40;
    im.colour_type = k.colour_type;
    im.bit_depth = k.depth;
    im.interlaced = k.interlaced;
    // The seed follows from the kind, e.g. grey (0) at depth 2 gives 0 + 14 + 0 = 14 and RGB (2)
    // at depth 8 gives 262 + 56 = 318, so kinds get different noise.
    uint32_t s = static_cast<uint32_t>(k.colour_type * 131 + k.depth * 7 + (k.interlaced ? 1 : 0));
    const bool palette = k.colour_type == PNG_COLOR_TYPE_PALETTE;
    // A palette pixel is one sample, its index; otherwise the colour bit chooses between 3 samples
    // and 1.
    const int colours = palette ? 1 : ((k.colour_type & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1);
    const bool alpha = (k.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    // The largest sample value, e.g. 15 at depth 4 and 65535 at depth 16.
    const uint32_t max = (1u << k.depth) - 1;
    // The palette has all 2^depth entries, so every index drawn from 0 to max names one. At depth
    // 4 that is 16 entries and 48 palette bytes.
    const int entries = palette ? 1 << k.depth : 0;
    for (int i = 0; i < entries * 3; ++i) im.palette.push_back(static_cast<uint8_t>(Next(s)));
    if (k.trns == Trns::Palette) {
        for (int i = 0; i < entries; ++i)
            im.trns_alpha.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0 : Next(s)));
    } else if (k.trns == Trns::PaletteOpaque) {
        im.trns_alpha.assign(static_cast<size_t>(entries), 255);
    }
    // Samples are interleaved per pixel: the colour samples first, then the alpha if there is one,
    // which is the order Expanded and the check below assume.
    for (uint32_t p = 0; p < im.width * im.height; ++p) {
        for (int c = 0; c < colours; ++c)
            im.samples.push_back(static_cast<uint16_t>(Next(s) % (max + 1)));
        if (alpha) {
            // Every fourth pixel (p = 0, 4, 8, ...) is fully transparent. That is a quarter of the
            // image, which the test requires to carry data too.
            im.samples.push_back(static_cast<uint16_t>(p % 4 == 0 ? 0 : Next(s) % (max + 1)));
        }
    }
    // The grey kinds with tRNS have no alpha, so each sample is a pixel. Pixel 5's value becomes
    // the transparent grey, and every ninth pixel is then set to it so that several pixels turn
    // transparent.
    if (k.trns == Trns::Grey) {
        im.trns_grey = true;
        im.trns_grey_value = im.samples[5];
        for (size_t p = 0; p < im.samples.size(); p += 9) im.samples[p] = im.trns_grey_value;
    } else if (k.trns == Trns::Rgb) {
        im.trns_rgb = true;
        // Samples 21 to 23 are pixel 7's colour. The loop below sets every ninth pixel (a stride
        // of 27 samples) to that colour.
        for (int c = 0; c < 3; ++c)
            im.trns_rgb_value[c] = im.samples[3 * 7 + static_cast<size_t>(c)];
        // More pixels of that colour, so some are transparent.
        for (size_t p = 0; p < im.samples.size(); p += 3 * 9)
            for (int c = 0; c < 3; ++c)
                im.samples[p + static_cast<size_t>(c)] = im.trns_rgb_value[c];
    }
    return im;
}

// dir_, state_ and ui_ come from test::RunFixture. run builds a request for a single PNG image and
// passes it to the operation core.
class PngKinds : public test::RunFixture<::testing::TestWithParam<Kind>> {
protected:
    // For a hide, output is the stego path and data is the file to hide. For an extract, output is
    // empty and data is where the extracted bytes go. Overwrite warnings are off, so the scripted
    // UI is asked only the questions a case queues.
    Outcome run(Operation op, const QString &image, const QString &output, const QString &data) {
        OperationRequest r;
        r.operation = op;
        r.warn_on_overwrite = false;
        RequestImage i;
        i.path = image;
        i.format = ImageFormat::Png;
        i.output = output;
        r.images << i;
        r.data_file = data;
        // Each call gets a fresh host, so nothing recorded by the hide carries into the extract.
        test::RecordingHost host;
        return PerformTheOperation(r, kKey, state_, host, ui_);
    }
};

TEST_P(PngKinds, HideAndExtractExactlyWithOnlyCarrierBitsChanged) {
    const Kind k = GetParam();
    const fixtures::PngImage im = MakeImage(k);
    const QString original = dir_.filePath(QStringLiteral("original.png"));
    const QString stego = dir_.filePath(QStringLiteral("stego.png"));
    const QString data = dir_.filePath(QStringLiteral("data.bin"));
    const QString back = dir_.filePath(QStringLiteral("back.bin"));
    ASSERT_TRUE(fixtures::WritePng(original, im));
    // The 100 bytes to hide are noise from a fixed seed (77), the same for every kind.
    QByteArray bytes(100, '\0');
    uint32_t s = 77;
    for (char &c : bytes) c = static_cast<char>(Next(s));
    ASSERT_TRUE(fixtures::WriteAll(data, bytes));

    // Kinds whose stego image has another colour type or depth make the hide ask a question titled
    // "Stego image format". The Yes answer is queued before the hide runs.
    const bool changes_kind = k.stego_colour_type != k.colour_type || k.stego_depth != k.depth;
    if (changes_kind) {
        ui_.answerQuestion(MessageAnswer::Yes, QStringLiteral("Stego image format"));
    }
    const Outcome hidden = run(Operation::Hide, original, stego, data);
    ASSERT_EQ(hidden.ending, Ending::Done)
        << hidden.text.toStdString() << " / " << hidden.detail.toStdString();
    // Extracting from the stego image alone: no output image, and back.bin receives the data.
    const Outcome extracted = run(Operation::Extract, stego, QString(), back);
    ASSERT_EQ(extracted.ending, Ending::Done) << extracted.text.toStdString();
    EXPECT_EQ(fixtures::ReadAll(back), bytes);

    fixtures::ReadPng header;
    ASSERT_TRUE(fixtures::ReadPngFile(stego, header));
    EXPECT_EQ(header.colour_type, k.stego_colour_type);
    EXPECT_EQ(header.bit_depth, k.stego_depth);
    // The stego image is not interlaced, even for the interlaced originals.
    EXPECT_FALSE(header.interlaced);

    // Both sides are compared as a viewer decodes them, with palette entries looked up, grey below
    // 8 bits scaled and tRNS turned into alpha. That way a grey2 original and its 8-bit grey stego
    // image line up sample by sample.
    const fixtures::Samples before = fixtures::Expanded(im);
    fixtures::Samples after;
    ASSERT_TRUE(fixtures::ReadSamples(stego, after));
    ASSERT_EQ(after.perPixel(), before.perPixel());
    ASSERT_EQ(after.values.size(), before.values.size());
    const size_t per = static_cast<size_t>(before.perPixel());
    size_t changed = 0, beyond_carrier_bit = 0, alpha_changed = 0, transparent_carrying = 0;
    for (size_t i = 0; i < before.values.size(); ++i) {
        // When the image has alpha, it is the last sample of each pixel: with per = 4 that is
        // indices 3, 7, 11, ...
        const bool is_alpha = before.alpha && i % per == per - 1;
        // XOR of the two samples: 1 means only the lowest bit moved, and anything above 1 means a
        // higher bit changed too.
        const uint16_t diff = before.values[i] ^ after.values[i];
        if (is_alpha) {
            alpha_changed += diff != 0;
            continue;
        }
        changed += diff != 0;
        beyond_carrier_bit += diff > 1;
        // The alpha of sample i's pixel is at i - i % per + per - 1, e.g. per 4 and i 9 give 8 + 3
        // = 11.
        const bool transparent = before.alpha && before.values[i - i % per + per - 1] == 0;
        transparent_carrying += transparent && diff != 0;
    }
    EXPECT_EQ(beyond_carrier_bit, 0u) << "a sample changed beyond its lowest bit";
    EXPECT_EQ(alpha_changed, 0u) << "the alpha changed";
    // 1920 pixels / 4 gives a floor of 480 changed colour samples. With fewer, the data was not
    // spread over the image's samples.
    EXPECT_GT(changed, before.values.size() / per / 4) << "the data went somewhere else";
    if (before.alpha) {
        EXPECT_GT(transparent_carrying, 0u) << "fully transparent pixels carry data too";
    }
}

// Short names for the libpng colour types, used only to keep the table below readable.
constexpr int G = PNG_COLOR_TYPE_GRAY, GA = PNG_COLOR_TYPE_GRAY_ALPHA, RGB = PNG_COLOR_TYPE_RGB,
              RGBA = PNG_COLOR_TYPE_RGB_ALPHA, P = PNG_COLOR_TYPE_PALETTE;

// Palettes become 8-bit RGB, or RGBA when some entry is transparent. Grey below 8 bits becomes
// 8-bit grey. A grey or RGB tRNS adds an alpha channel at the original depth, e.g. grey2_trns
// becomes grey+alpha at 8 bits. The lambda names each instance after its kind.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, PngKinds,
    ::testing::Values(Kind{"grey1", G, 1, false, Trns::None, G, 8},
                      Kind{"grey2", G, 2, false, Trns::None, G, 8},
                      Kind{"grey4", G, 4, false, Trns::None, G, 8},
                      Kind{"grey8", G, 8, false, Trns::None, G, 8},
                      Kind{"grey16", G, 16, false, Trns::None, G, 16},
                      Kind{"grey2_trns", G, 2, false, Trns::Grey, GA, 8},
                      Kind{"grey8_trns", G, 8, false, Trns::Grey, GA, 8},
                      Kind{"grey16_trns", G, 16, false, Trns::Grey, GA, 16},
                      Kind{"grey_alpha8", GA, 8, false, Trns::None, GA, 8},
                      Kind{"grey_alpha16", GA, 16, false, Trns::None, GA, 16},
                      Kind{"rgb8", RGB, 8, false, Trns::None, RGB, 8},
                      Kind{"rgb16", RGB, 16, false, Trns::None, RGB, 16},
                      Kind{"rgb8_trns", RGB, 8, false, Trns::Rgb, RGBA, 8},
                      Kind{"rgb16_trns", RGB, 16, false, Trns::Rgb, RGBA, 16},
                      Kind{"rgba8", RGBA, 8, false, Trns::None, RGBA, 8},
                      Kind{"rgba16", RGBA, 16, false, Trns::None, RGBA, 16},
                      Kind{"palette1", P, 1, false, Trns::None, RGB, 8},
                      Kind{"palette2", P, 2, false, Trns::None, RGB, 8},
                      Kind{"palette4", P, 4, false, Trns::None, RGB, 8},
                      Kind{"palette8", P, 8, false, Trns::None, RGB, 8},
                      Kind{"palette1_trns", P, 1, false, Trns::Palette, RGBA, 8},
                      Kind{"palette2_trns", P, 2, false, Trns::Palette, RGBA, 8},
                      Kind{"palette4_trns", P, 4, false, Trns::Palette, RGBA, 8},
                      Kind{"palette8_trns", P, 8, false, Trns::Palette, RGBA, 8},
                      Kind{"palette4_trns_all_opaque", P, 4, false, Trns::PaletteOpaque, RGB, 8},
                      Kind{"grey2_interlaced", G, 2, true, Trns::None, G, 8},
                      Kind{"grey_alpha16_interlaced", GA, 16, true, Trns::None, GA, 16},
                      Kind{"rgb8_interlaced", RGB, 8, true, Trns::None, RGB, 8},
                      Kind{"rgba16_interlaced", RGBA, 16, true, Trns::None, RGBA, 16},
                      Kind{"palette8_trns_interlaced", P, 8, true, Trns::Palette, RGBA, 8}),
    [](const ::testing::TestParamInfo<Kind> &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velta
