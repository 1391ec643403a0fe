// Large carriers for the benchmarks, made from a corpus photograph.
#ifndef VELTA_BENCH_IMAGES_H
#define VELTA_BENCH_IMAGES_H

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

inline void put32(unsigned char *b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The photo tiled to a width x height 24-bit BMP, written row by row (never
// held whole). With `flat`, every pixel byte is 0x80 instead.
inline bool make_carrier(const std::string &png, const std::string &bmp, uint32_t width,
                         uint32_t height, bool flat = false) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return false;
    image.format = PNG_FORMAT_BGR;
    std::vector<unsigned char> tile(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, tile.data(), 0, nullptr)) return false;
    if (flat) std::memset(tile.data(), 0x80, tile.size());
    const uint32_t tw = image.width, th = image.height;
    const uint32_t stride = (3 * width + 3) / 4 * 4;
    unsigned char header[54] = {'B', 'M'};
    put32(header + 2, 54 + stride * height);
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, width);
    put32(header + 22, height);
    header[26] = 1;
    header[28] = 24;
    FILE *f = std::fopen(bmp.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(header, 1, sizeof header, f);
    std::vector<unsigned char> row(stride, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char *src = tile.data() + static_cast<size_t>(y % th) * tw * 3;
        for (uint32_t x = 0; x < width; ++x) std::memcpy(&row[3 * x], src + 3 * (x % tw), 3);
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

}  // namespace bench

#endif  // VELTA_BENCH_IMAGES_H
