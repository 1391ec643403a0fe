/*
 * Builds in-memory test images and moves them to and from PNG files, plus small helpers for bytes,
 * keys and fixture files. Blank allocates zeroed storage and points the penombra_image descriptor
 * at it; Photo and FromGrey8 fill that storage, and ReadPng fills it from a file. Sample and
 * SetSample reach a sample through Row and row_stride, and bit_depth picks an 8-bit or 16-bit read
 * or write. Every image made here keeps its samples in TestImage::storage, so the descriptor is
 * valid only while that storage is neither resized nor freed.
 */
#include "support.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace ptest {

const penombra::DeriveFn kFastDerive = penombra::DeriveMinimum;

uint32_t TestImage::Sample(uint32_t x, uint32_t y, uint32_t c) {
    // The index counts samples, not bytes. For 16-bit images the row pointer is cast so each step
    // is two bytes: x=2, c=1, channels=3 gives i=7, which is byte 14 of the row.
    const size_t i = static_cast<size_t>(x) * image.channels + c;
    if (image.bit_depth == 8) return Row(y)[i];
    return reinterpret_cast<uint16_t *>(Row(y))[i];
}

void TestImage::SetSample(uint32_t x, uint32_t y, uint32_t c, uint32_t v) {
    const size_t i = static_cast<size_t>(x) * image.channels + c;
    if (image.bit_depth == 8) {
        Row(y)[i] = static_cast<uint8_t>(v);
    } else {
        reinterpret_cast<uint16_t *>(Row(y))[i] = static_cast<uint16_t>(v);
    }
}

std::vector<uint8_t> TestImage::Bytes() const {
    const uint8_t *p = static_cast<const uint8_t *>(image.samples);
    // The copy includes the pad bytes at the end of each row, so a comparison also catches writes
    // into the padding.
    return std::vector<uint8_t>(p, p + image.row_stride * image.height);
}

static TestImage Blank(uint32_t width, uint32_t height, uint32_t channels, uint32_t depth,
                       uint32_t pad) {
    TestImage t;
    // Storage is uint16_t, so the byte count is rounded up to whole elements and one spare is
    // added. For example, stride 3 and height 1 give (3+1)/2+1 = 3 elements, which is 6 bytes. All
    // of it starts at zero, pad bytes included.
    const size_t stride = static_cast<size_t>(width) * channels * (depth / 8) + pad;
    t.storage.assign((stride * height + 1) / 2 + 1, 0);
    t.image.samples = t.storage.data();
    t.image.width = width;
    t.image.height = height;
    t.image.channels = channels;
    t.image.bit_depth = depth;
    t.image.row_stride = stride;
    return t;
}

TestImage Photo(uint32_t width, uint32_t height, uint32_t channels, uint32_t depth, uint64_t seed,
                uint32_t pad, bool holes) {
    TestImage t = Blank(width, height, channels, depth, pad);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 2.0);
    // Scenes are designed on a 0..255 scale and then stretched to the full 16-bit range when depth
    // is 16.
    const double top = depth == 8 ? 255.0 : 65535.0;
    // With two channels only channel 0 gets a colour value; the last channel is alpha.
    const uint32_t colours = channels >= 3 ? 3 : 1;
    const bool alpha = channels == 2 || channels == 4;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Sky above, textured ground below, a bright disc clipped at white.
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            const bool ground = v > 0.45 + 0.1 * std::sin(6 * u);
            const double dx = u - 0.7, dy = v - 0.25;
            // This is a disc of radius 0.1 in normalized coordinates, centred at (0.7, 0.25).
            const bool sun = dx * dx + dy * dy < 0.01;
            for (uint32_t c = 0; c < colours; ++c) {
                double s;
                if (sun) {
                    // 300 is clamped to 255 below, so the disc is saturated white.
                    s = 300;
                } else if (ground) {
                    s = 90 + 40 * std::sin(40 * u + 7 * c) * std::cos(55 * v) + 4 * noise(rng);
                } else {
                    s = 150 + 60 * v + 10 * c + noise(rng) * 0.5;
                }
                if (y < 3) s = -5;  // a black band: samples at 0
                s = std::min(255.0, std::max(0.0, s)) / 255.0 * top;
                // Extra 16-bit noise is added only to samples strictly inside the range, so
                // clipped black and white regions stay exactly at 0 or top.
                if (depth == 16 && s > 0 && s < top) s += noise(rng) * 40;
                // This second clamp keeps the added noise from pushing a sample below 0 or above
                // top.
                t.SetSample(x, y, c, static_cast<uint32_t>(std::min(top, std::max(0.0, s))));
            }
            if (alpha) {
                // Every seventh column is half transparent. The factor 257 maps 255 to 65535 and
                // 128 to 32896 for 16-bit images.
                const uint32_t a = holes && x < width / 4 ? 0 : (x % 7 == 0 ? 128 : 255);
                t.SetSample(x, y, channels - 1, depth == 8 ? a : a * 257);
            }
        }
    }
    return t;
}

TestImage FromGrey8(const std::vector<uint8_t> &grey, uint32_t width, uint32_t height) {
    TestImage t = Blank(width, height, 1, 8, 0);
    // The caller must supply width*height bytes. Rows are packed, because the stride equals the
    // width.
    std::memcpy(t.image.samples, grey.data(), grey.size());
    return t;
}

static bool LittleEndian() {
    const uint16_t one = 1;
    // Tests the host byte order at run time, by looking at the first byte of a 16-bit one.
    return *reinterpret_cast<const uint8_t *>(&one) == 1;
}

// libpng's own API (the simplified one would premultiply 16-bit alpha and
// treat 16-bit samples as linear light). Guarded: no C++ object lives across
// the setjmp in these functions but the ones declared before it.
bool ReadPng(const std::string &path, TestImage &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // png_error and any libpng failure jump back here, so an unsupported kind or a damaged file
    // returns false instead of aborting.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    uint32_t channels = type == PNG_COLOR_TYPE_GRAY         ? 1
                        : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                        : type == PNG_COLOR_TYPE_RGB        ? 3
                        : type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                            : 0;
    // Palette images and bit depths below 8 are refused through the same jump.
    if (channels == 0 || (depth != 8 && depth != 16)) png_error(png, "kind not used in tests");
    // Swapping makes the decoded 16-bit samples land in host order, which is what Sample reads
    // through its uint16_t cast.
    if (depth == 16 && LittleEndian()) png_set_swap(png);  // PNG is big-endian
    // out is replaced before decoding starts, so after a later failure it can hold a partly filled
    // image.
    out = Blank(w, h, channels, static_cast<uint32_t>(depth), 0);
    rows.resize(h);
    // The row pointers point straight into out's storage, so libpng decodes in place with no extra
    // copy.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.Row(y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

bool WritePng(const std::string &path, TestImage &t) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(t.image.height);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    const uint32_t ch = t.image.channels;
    // Any channel count other than 1, 2 or 3 is written as RGBA.
    const int type = ch == 1   ? PNG_COLOR_TYPE_GRAY
                     : ch == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                     : ch == 3 ? PNG_COLOR_TYPE_RGB
                               : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, t.image.width, t.image.height, static_cast<int>(t.image.bit_depth),
                 type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (t.image.bit_depth == 16 && LittleEndian()) png_set_swap(png);
    for (uint32_t y = 0; y < t.image.height; ++y) rows[y] = t.Row(y);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The result of fclose is returned because buffered write errors may show up only when the
    // file is closed.
    return std::fclose(f) == 0;
}

std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> out(n);
    // Each byte is the low 8 bits of one 64-bit draw, so the same seed always gives the same
    // bytes.
    for (uint8_t &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

std::vector<uint8_t> Key(const char *text) {
    // Returns the characters of text without the terminating NUL.
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

// The path is fixed at compile time by a macro.
std::string DataDir() { return VELTA_TEST_DATA_DIR; }

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

}  // namespace ptest
