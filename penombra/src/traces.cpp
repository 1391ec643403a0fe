// Traces of an earlier JPEG compression. A decoded JPEG's 8x8 blocks, on the
// encoder's grid, have high-frequency DCT coefficients that quantisation set
// to zero (or to multiples of large steps): far more of them are near zero on
// that grid than on any other. Changes in such an image break that order,
// which a detector can check; a 2x smaller copy keeps none of it. Not part of
// the format: a caller tells the user.
#include "penombra_internal.h"

#include <algorithm>
#include <cmath>

namespace penombra {

namespace {

constexpr uint32_t kMaxBlocks = 4096;  // blocks examined at each grid offset

// Rows of the orthonormal 8-point DCT-II (JPEG's scale: a quantisation step
// of the file is a step of these coefficients).
struct Dct8 {
    float m[8][8];
    Dct8() {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u) {
            const double c = u == 0 ? std::sqrt(1.0 / 8) : std::sqrt(2.0 / 8);
            for (int x = 0; x < 8; ++x) {
                m[u][x] = static_cast<float>(c * std::cos((2 * x + 1) * u * pi / 16));
            }
        }
    }
};

}  // namespace

double JpegGridScore(const ImageView &view) {
    const uint32_t w = view.width, h = view.height;
    if (w < 24 || h < 24) return 1.0;
    // Luma on the 8-bit scale; transparent pixels as NaN (their blocks are skipped).
    std::vector<float> y(size_t{w} * h);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint64_t pixel = uint64_t{r} * w + x;
            float v;
            if (view.alpha && SampleAt(view, pixel, view.channels - 1) == 0) {
                v = std::nanf("");
            } else if (view.colours == 1) {
                v = static_cast<float>(SampleAt(view, pixel, 0));
            } else {
                v = 0.299f * static_cast<float>(SampleAt(view, pixel, 0)) +
                    0.587f * static_cast<float>(SampleAt(view, pixel, 1)) +
                    0.114f * static_cast<float>(SampleAt(view, pixel, 2));
            }
            y[pixel] = view.depth == 16 ? v / 257.0f : v;
        }
    }
    // The same sparse lattice of blocks at each of the 64 offsets.
    const uint32_t bw = (w - 7) / 8, bh = (h - 7) / 8;  // blocks that fit at every offset
    uint32_t step = 1;
    while (uint64_t{(bw + step - 1) / step} * ((bh + step - 1) / step) > kMaxBlocks) ++step;
    static const Dct8 dct;
    double fraction[64];
    for (uint32_t off = 0; off < 64; ++off) {
        const uint32_t ox = off % 8, oy = off / 8;
        uint64_t small = 0, all = 0;
        for (uint32_t by = 0; by < bh; by += step) {
            for (uint32_t bx = 0; bx < bw; bx += step) {
                float b[8][8], t[8][8];
                bool skip = false;
                for (int r = 0; r < 8 && !skip; ++r) {
                    const float *row = y.data() + size_t{oy + 8 * by + r} * w + ox + 8 * bx;
                    for (int c = 0; c < 8; ++c) {
                        b[r][c] = row[c];
                        skip = skip || std::isnan(row[c]);
                    }
                }
                if (skip) continue;
                for (int r = 0; r < 8; ++r) {
                    for (int u = 0; u < 8; ++u) {
                        float s = 0;
                        for (int c = 0; c < 8; ++c) s += dct.m[u][c] * b[r][c];
                        t[r][u] = s;
                    }
                }
                // High frequencies only (u + v >= 6): the ones quantised hardest.
                for (int v = 0; v < 8; ++v) {
                    for (int u = std::max(0, 6 - v); u < 8; ++u) {
                        float s = 0;
                        for (int r = 0; r < 8; ++r) s += dct.m[v][r] * t[r][u];
                        small += std::fabs(s) < 1.0f;
                        ++all;
                    }
                }
            }
        }
        fraction[off] = all == 0 ? 0 : static_cast<double>(small) / static_cast<double>(all);
    }
    double sorted[64];
    std::copy(fraction, fraction + 64, sorted);
    std::sort(sorted, sorted + 64);
    const double median = (sorted[31] + sorted[32]) / 2;
    if (!(median > 0)) return 1.0;  // flat, or nothing examined
    return sorted[63] / median;
}

}  // namespace penombra
