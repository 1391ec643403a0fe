// Traces of an earlier JPEG compression: decoded JPEG photos (quality 75 to
// 95, on their own grid or cut at an odd offset) are flagged; photos never
// compressed and JPEG photos halved are not. The fixtures in
// data/format2/jpeg-traces were cut from the Kodak scans of data/ after
// ImageMagick's JPEG at the quality of their name (see README.md there).
#include "support.h"

#include <gtest/gtest.h>

using ptest::TestImage;

namespace {

std::string Fixture(const char *name) { return ptest::DataDir() + "/format2/jpeg-traces/" + name; }

// A window of a picture, widened to 16 bits and given an alpha channel when
// asked; `transparent_columns` at the left get alpha 0.
TestImage Variant(const TestImage &src, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                  bool sixteen, bool alpha, uint32_t transparent_columns = 0) {
    TestImage in = src;
    const uint32_t colours = in.image.channels;
    const uint32_t channels = colours + (alpha ? 1 : 0);
    TestImage out;
    out.storage.assign(size_t{w} * h * channels * (sixteen ? 2 : 1) / 2 + 1, 0);
    out.image = in.image;
    out.image.samples = out.storage.data();
    out.image.width = w;
    out.image.height = h;
    out.image.channels = channels;
    out.image.bit_depth = sixteen ? 16 : 8;
    out.image.row_stride = size_t{w} * channels * (sixteen ? 2 : 1);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            for (uint32_t c = 0; c < colours; ++c) {
                const uint32_t v = in.Sample(x0 + x, y0 + y, c);
                out.SetSample(x, y, c, sixteen ? v * 257 : v);
            }
            if (alpha)
                out.SetSample(x, y, colours, x < transparent_columns ? 0 : sixteen ? 65535 : 255);
        }
    }
    return out;
}

struct TraceCase {
    const char *name;
    const char *file;  // a fixture, or a never-compressed photo of data/
    uint32_t x0, y0, w, h;
    bool sixteen, alpha;
    uint32_t transparent_columns;
    bool traces;
};

class JpegTraces : public ::testing::TestWithParam<TraceCase> {};

TEST_P(JpegTraces, FlaggedExactlyWhenAJpegGridIsThere) {
    const TraceCase c = GetParam();
    const std::string path = std::string(c.file).rfind("kodim", 0) == 0
                                 ? ptest::DataDir() + "/" + c.file
                                 : Fixture(c.file);
    TestImage src;
    ASSERT_TRUE(ptest::ReadPng(path, src)) << path;
    TestImage t = Variant(src, c.x0, c.y0, c.w, c.h, c.sixteen, c.alpha, c.transparent_columns);
    const std::vector<uint8_t> before = t.Bytes();
    int found = -1;
    double score = 0;
    ASSERT_EQ(penombra_jpeg_traces(&t.image, &found, &score), PENOMBRA_OK);
    EXPECT_EQ(found, c.traces ? 1 : 0) << "score " << score;
    EXPECT_EQ(score >= PENOMBRA_JPEG_TRACES_THRESHOLD, c.traces);
    EXPECT_GT(score, 0.9);
    EXPECT_EQ(t.Bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, JpegTraces,
    ::testing::Values(
        TraceCase{"jpeg95_grey", "jpeg95-grey.png", 0, 0, 160, 160, false, false, 0, true},
        TraceCase{"jpeg85_colour", "jpeg85-colour.png", 0, 0, 160, 160, false, false, 0, true},
        // Cut at an odd offset: the grid moves with it.
        TraceCase{"jpeg85_colour_cut_off_grid", "jpeg85-colour.png", 3, 5, 150, 140, false, false,
                  0, true},
        TraceCase{"jpeg95_grey_16bit_with_transparent_band", "jpeg95-grey.png", 0, 0, 160, 160,
                  true, true, 40, true},
        TraceCase{"jpeg75_then_halved", "jpeg75-halved.png", 0, 0, 160, 160, false, false, 0,
                  false},
        TraceCase{"never_compressed_grey", "kodim01-grey.png", 300, 200, 160, 160, false, false, 0,
                  false},
        TraceCase{"never_compressed_colour_16bit_rgba", "kodim03-colour.png", 400, 100, 200, 160,
                  true, true, 0, false}),
    [](const ::testing::TestParamInfo<TraceCase> &i) { return std::string(i.param.name); });

TEST(JpegTraces, WholePhotosAndBadArguments) {
    TestImage photo;
    ASSERT_TRUE(ptest::ReadPng(ptest::DataDir() + "/kodim07-colour.png", photo));
    int found = -1;
    EXPECT_EQ(penombra_jpeg_traces(&photo.image, &found, nullptr), PENOMBRA_OK);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(penombra_jpeg_traces(&photo.image, nullptr, nullptr), PENOMBRA_E_ARGUMENT);
    EXPECT_EQ(penombra_jpeg_traces(nullptr, &found, nullptr), PENOMBRA_E_ARGUMENT);
    TestImage tiny = Variant(photo, 0, 0, 40, 40, false, false);
    EXPECT_EQ(penombra_jpeg_traces(&tiny.image, &found, nullptr), PENOMBRA_E_IMAGE_TOO_SMALL);
    EXPECT_EQ(found, 0);
}

}  // namespace
