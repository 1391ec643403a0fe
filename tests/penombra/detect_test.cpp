// A quick detectability check: Sample Pairs Analysis and Weighted Stego, the
// structural detectors that catch format 1, on format-2 stego tiles at 0.4
// bits per sample against their covers. The full measurement (more photos,
// RS, SPAM features, detection errors) is the concealment benchmark's; this
// keeps the format honest in every build.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace penombra;

namespace {

using Plane = std::vector<int>;  // grey samples, row-major

struct Tile {
    Plane s;
    uint32_t w = 0, h = 0;
    int At(uint32_t x, uint32_t y) const { return s[size_t{y} * w + x]; }
};

// Sample Pairs Analysis over horizontal pairs: the smaller root of
// (W + Z)/2 p^2 + (2X - P) p + (Y - X) = 0 estimates the share of samples
// whose low bit was replaced.
double Spa(const Tile &t) {
    double x = 0, y = 0, z = 0, w = 0, p = 0;
    for (uint32_t r = 0; r < t.h; ++r) {
        for (uint32_t c = 0; c + 1 < t.w; ++c) {
            const int u = t.At(c, r), v = t.At(c + 1, r);
            const bool even = v % 2 == 0;
            x += (even && u < v) || (!even && u > v);
            y += (even && u > v) || (!even && u < v);
            z += u == v;
            w += u / 2 == v / 2 && u != v;
            p += 1;
        }
    }
    const double a = (w + z) / 2, b = 2 * x - p, c = y - x;
    if (a == 0) return 0;
    const double d = b * b - 4 * a * c;
    if (d < 0) return 0;
    return std::min((-b + std::sqrt(d)) / (2 * a), (-b - std::sqrt(d)) / (2 * a));
}

// Weighted Stego: 2 * sum w_i (s_i - flipped s_i)(s_i - prediction_i), the
// prediction the mean of the four neighbours, weights 1 / (5 + their variance).
double Ws(const Tile &t) {
    auto at = [&](int64_t x, int64_t y) {
        x = x < 0 ? 0 : x >= t.w ? t.w - 1 : x;
        y = y < 0 ? 0 : y >= t.h ? t.h - 1 : y;
        return static_cast<double>(t.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    };
    double num = 0, den = 0;
    for (int64_t r = 0; r < t.h; ++r) {
        for (int64_t c = 0; c < t.w; ++c) {
            const double n[4] = {at(c - 1, r), at(c + 1, r), at(c, r - 1), at(c, r + 1)};
            const double pred = (n[0] + n[1] + n[2] + n[3]) / 4;
            double var = 0;
            for (double v : n) var += (v - pred) * (v - pred) / 4;
            const double weight = 1 / (5 + var);
            const double s = at(c, r);
            const double flipped = static_cast<int>(s) % 2 == 0 ? s + 1 : s - 1;
            num += weight * (s - flipped) * (s - pred);
            den += weight;
        }
    }
    return 2 * num / den;
}

// Two 256 x 256 tiles of each corpus photo, halved first (2x2 means).
std::vector<Tile> CoverTiles() {
    std::vector<Tile> tiles;
    for (const char *name : {"kodim01-grey", "kodim03-colour", "kodim05-grey", "kodim07-colour"}) {
        ptest::TestImage img;
        EXPECT_TRUE(ptest::ReadPng(ptest::DataDir() + "/" + name + ".png", img)) << name;
        const uint32_t hw = img.image.width / 2, hh = img.image.height / 2;
        Plane half(size_t{hw} * hh);
        for (uint32_t y = 0; y < hh; ++y) {
            for (uint32_t x = 0; x < hw; ++x) {
                int sum = 0;
                for (uint32_t d = 0; d < 4; ++d) {
                    const uint32_t sx = 2 * x + (d & 1), sy = 2 * y + (d >> 1);
                    if (img.image.channels >= 3) {
                        sum += static_cast<int>((299 * img.Sample(sx, sy, 0) +
                                                 587 * img.Sample(sx, sy, 1) +
                                                 114 * img.Sample(sx, sy, 2) + 500) /
                                                1000);
                    } else {
                        sum += static_cast<int>(img.Sample(sx, sy, 0));
                    }
                }
                half[size_t{y} * hw + x] = (sum + 2) / 4;
            }
        }
        for (uint32_t x0 : {0u, hw - 256}) {
            Tile t;
            t.w = t.h = 256;
            for (uint32_t y = 0; y < 256; ++y) {
                for (uint32_t x = 0; x < 256; ++x) t.s.push_back(half[size_t{y} * hw + x0 + x]);
            }
            tiles.push_back(t);
        }
    }
    return tiles;
}

TEST(Detectors, SpaFindsLsbReplacementOfAFraction) {
    const std::vector<Tile> covers = CoverTiles();
    std::mt19937 rng(3);
    for (double p : {0.1, 0.3}) {
        double mean_rise = 0;
        for (const Tile &cover : covers) {
            Tile stego = cover;
            std::uniform_real_distribution<double> u(0, 1);
            for (int &s : stego.s) {
                if (u(rng) < p) s = (s & ~1) | static_cast<int>(rng() & 1);
            }
            // The estimate rises by the replaced share, give or take the
            // tile's own departure from the detector's model.
            const double rise = Spa(stego) - Spa(cover);
            EXPECT_NEAR(rise, p, 0.1) << "p = " << p;
            EXPECT_GT(Ws(stego) - Ws(cover), 0.5 * p) << "p = " << p;
            mean_rise += rise / static_cast<double>(covers.size());
        }
        EXPECT_NEAR(mean_rise, p, 0.03);
    }
}

TEST(Detectors, Format2AtPointFourBitsStaysWithinTheCovers) {
    const std::vector<Tile> covers = CoverTiles();
    const std::vector<uint8_t> key = ptest::Key("detectabilitycheckkey");
    double spa_lo = 1e9, spa_hi = -1e9, ws_lo = 1e9, ws_hi = -1e9;  // the covers' range
    for (const Tile &c : covers) {
        spa_lo = std::min(spa_lo, Spa(c)), spa_hi = std::max(spa_hi, Spa(c));
        ws_lo = std::min(ws_lo, Ws(c)), ws_hi = std::max(ws_hi, Ws(c));
    }
    double spa_shift = 0, ws_shift = 0;
    for (size_t i = 0; i < covers.size(); ++i) {
        std::vector<uint8_t> grey(covers[i].s.begin(), covers[i].s.end());
        ptest::TestImage img = ptest::FromGrey8(grey, 256, 256);
        const int64_t most = MostDataBytes(256 * 256, 2, 5);
        const std::vector<uint8_t> data = ptest::RandomBytes(static_cast<size_t>(most), i);
        penombra_hide_report report{};
        // Fixed salt, header and directions: the same figures in every run.
        uint8_t salt[16] = {static_cast<uint8_t>(i)}, header[24] = {static_cast<uint8_t>(i)},
                directions[32] = {static_cast<uint8_t>(i)};
        HideTweaks tweaks;
        tweaks.salt = salt;
        tweaks.header = header;
        tweaks.direction_key = directions;
        ASSERT_EQ(Hide(&img.image, data.data(), data.size(), key.data(), key.size(),
                       PENOMBRA_POLICY_MOST, nullptr, &report, ptest::kFastDerive, tweaks),
                  PENOMBRA_OK);
        EXPECT_GT(report.message_bits, 256u * 256 * 37 / 100);  // really at about 0.4
        Tile stego = covers[i];
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x) stego.s[y * 256 + x] = img.Row(y)[x];
        const double spa = Spa(stego), ws = Ws(stego);
        std::printf("tile %zu: SPA %.4f -> %.4f, WS %.4f -> %.4f, %llu changes\n", i,
                    Spa(covers[i]), spa, Ws(covers[i]), ws,
                    static_cast<unsigned long long>(report.changes));
        // Both estimate a replaced share: a detector flags high values, so a
        // stego tile must not read above the covers. Another salt, header or
        // draw of directions moves a tile's estimates by about 0.02 either way:
        // hence the margin.
        EXPECT_LE(spa, spa_hi + 0.04);
        EXPECT_LE(ws, ws_hi + 0.04);
        spa_shift += spa - Spa(covers[i]);
        ws_shift += ws - Ws(covers[i]);
    }
    spa_shift /= static_cast<double>(covers.size());
    ws_shift /= static_cast<double>(covers.size());
    std::printf("covers: SPA %.4f .. %.4f, WS %.4f .. %.4f; mean shift SPA %+.4f, WS %+.4f\n",
                spa_lo, spa_hi, ws_lo, ws_hi, spa_shift, ws_shift);
    // LSB replacement of as many samples would raise both by about 0.2.
    EXPECT_LT(spa_shift, 0.03);
    EXPECT_LT(ws_shift, 0.03);
}

}  // namespace
