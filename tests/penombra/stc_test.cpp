// The syndrome-trellis coder on its own: the message always comes back, wet
// elements never change, and the change rate stays near the bound.
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace penombra;

namespace {

double InverseEntropy(double h) {
    double lo = 0, hi = 0.5;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        const double e = -mid * std::log2(mid) - (1 - mid) * std::log2(1 - mid);
        (e < h ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

struct StcCase {
    const char *name;
    uint32_t n, k;
    double wet;    // fraction of elements that must not change
    bool profile;  // costs spread over four decades, as in a photo
};

class StcRoundTrip : public ::testing::TestWithParam<StcCase> {};

TEST_P(StcRoundTrip, MessageBackWetUntouchedSameOnBothPaths) {
    const StcCase c = GetParam();
    std::mt19937_64 rng(c.n * 31 + c.k);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<float> cost(c.n);
    std::vector<uint8_t> cover(c.n), message(c.k), stego(c.n), fast(c.n), back(c.k);
    for (uint32_t j = 0; j < c.n; ++j) {
        cover[j] = rng() & 1;
        cost[j] = c.profile ? static_cast<float>(std::pow(10.0, 4 * u(rng) - 2)) : 1.0f;
        if (u(rng) < c.wet) cost[j] = std::numeric_limits<float>::infinity();
    }
    for (uint8_t &b : message) b = rng() & 1;
    StcScratch scratch;
    ASSERT_EQ(StcEmbed(cost.data(), cover.data(), c.n, message.data(), c.k, stego.data(), scratch,
                       nullptr, StcPath::kPortable),
              StcResult::kOk);
    StcExtract(stego.data(), c.n, c.k, back.data());
    EXPECT_EQ(back, message);
    for (uint32_t j = 0; j < c.n; ++j) {
        if (std::isinf(cost[j])) {
            ASSERT_EQ(stego[j], cover[j]) << "wet element " << j << " changed";
        }
    }
    // The vector path takes exactly the portable path's decisions.
    if (StcPathAvailable(StcPath::kAvx2)) {
        ASSERT_EQ(StcEmbed(cost.data(), cover.data(), c.n, message.data(), c.k, fast.data(),
                           scratch, nullptr, StcPath::kAvx2),
                  StcResult::kOk);
        EXPECT_EQ(fast, stego);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StcRoundTrip,
    ::testing::Values(StcCase{"one_bit", 1, 1, 0, false}, StcCase{"rate_one", 500, 500, 0, false},
                      StcCase{"rate_half", 20000, 10000, 0, true},
                      StcCase{"rate_0_4_uneven", 10007, 4003, 0, true},
                      StcCase{"rate_0_05", 100000, 5000, 0, true},
                      StcCase{"widths_beyond_table", 200000, 1500, 0, true},
                      StcCase{"fewer_bits_than_height", 40, 3, 0, false},
                      StcCase{"wet_30_percent", 30000, 6000, 0.3, true},
                      StcCase{"wet_70_percent", 30000, 3000, 0.7, false},
                      StcCase{"full_block", kBlockElements, kBlockElements / 20, 0.1, true}),
    [](const ::testing::TestParamInfo<StcCase> &i) { return std::string(i.param.name); });

TEST(StcWet, AllWetCannotCarryAndSaysSo) {
    const uint32_t n = 64, k = 8;
    std::vector<float> cost(n, std::numeric_limits<float>::infinity());
    std::vector<uint8_t> cover(n, 0), message(k, 1), stego(n);
    StcScratch scratch;
    EXPECT_EQ(StcEmbed(cost.data(), cover.data(), n, message.data(), k, stego.data(), scratch,
                       nullptr),
              StcResult::kUnreachable);
}

// Uniform costs: changes per element against the bound H^-1(k/n) of binary
// embedding. The frozen table is 13-30 % above it in the range the policy
// allows (docs/format2.md); a broken table or trellis lands far beyond.
struct BoundCase {
    uint32_t width;
    double most_loss;
};
class StcBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(StcBound, ChangeRateNearTheBound) {
    const BoundCase c = GetParam();
    const uint32_t k = 8192, n = k * c.width;
    std::mt19937_64 rng(c.width);
    std::vector<float> cost(n, 1.0f);
    std::vector<uint8_t> cover(n), message(k), stego(n);
    for (uint8_t &b : cover) b = rng() & 1;
    for (uint8_t &b : message) b = rng() & 1;
    StcScratch scratch;
    ASSERT_EQ(StcEmbed(cost.data(), cover.data(), n, message.data(), k, stego.data(), scratch,
                       nullptr),
              StcResult::kOk);
    uint64_t changes = 0;
    for (uint32_t j = 0; j < n; ++j) changes += stego[j] != cover[j];
    const double rate = static_cast<double>(changes) / n;
    const double bound = InverseEntropy(1.0 / c.width);
    EXPECT_GE(rate, bound * 0.99);  // nothing beats the bound: a counting fault would
    EXPECT_LE(rate, bound * (1 + c.most_loss)) << "width " << c.width;
}

INSTANTIATE_TEST_SUITE_P(Widths, StcBound,
                         ::testing::Values(BoundCase{2, 0.18}, BoundCase{3, 0.20},
                                           BoundCase{5, 0.25}, BoundCase{10, 0.30},
                                           BoundCase{20, 0.35}, BoundCase{32, 0.40},
                                           BoundCase{72, 0.60}));

}  // namespace
