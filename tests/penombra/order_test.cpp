// The keyed order: a uniformly random permutation whatever the bucket count,
// and the reader's parities in keyed order agree with the order itself.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace penombra;

namespace {

struct UniformCase {
    const char *name;
    uint32_t elements;
    std::vector<uint32_t> lane;  // elements left out, as the salt lane is
    int bucket_bits;
};

class OrderUniform : public ::testing::TestWithParam<UniformCase> {};

// Every order of four elements about equally often over 24,000 keys (a
// chi-square test; the keys are fixed, so the result is too). Sattolo's
// slip (Uniform(i) for Uniform(i + 1)), buckets joined out of turn or a
// biased deal would all show far above the bound.
TEST_P(OrderUniform, EveryOrderEquallyLikely) {
    const UniformCase c = GetParam();
    std::vector<uint32_t> kept;
    for (uint32_t e = 0; e < c.elements; ++e) {
        if (std::find(c.lane.begin(), c.lane.end(), e) == c.lane.end()) kept.push_back(e);
    }
    ASSERT_EQ(kept.size(), 4u);
    constexpr int kKeys = 24000;
    std::map<std::vector<uint32_t>, int> seen;
    uint8_t key[32] = {0};
    Order order;
    for (int k = 0; k < kKeys; ++k) {
        key[0] = static_cast<uint8_t>(k);
        key[1] = static_cast<uint8_t>(k >> 8);
        ASSERT_TRUE(KeyedOrder(key, c.elements, c.lane, order, nullptr, 1, c.bucket_bits));
        std::vector<uint32_t> got(order.begin(), order.end());
        std::vector<uint32_t> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, kept) << "not a permutation of the elements outside the lane";
        ++seen[got];
    }
    ASSERT_EQ(seen.size(), 24u);
    double chi2 = 0;
    const double expected = kKeys / 24.0;
    for (const auto &kv : seen) chi2 += (kv.second - expected) * (kv.second - expected) / expected;
    EXPECT_LT(chi2, 57.07) << "chi-square, 23 degrees of freedom, p = 1e-4";
}

INSTANTIATE_TEST_SUITE_P(Buckets, OrderUniform,
                         ::testing::Values(UniformCase{"one_bucket", 4, {}, 0},
                                           UniformCase{"two_buckets", 4, {}, 1},
                                           UniformCase{"eight_buckets", 4, {}, 3},
                                           UniformCase{"lane_left_out", 7, {1, 4, 6}, 2}),
                         [](const ::testing::TestParamInfo<UniformCase> &i) {
                             return std::string(i.param.name);
                         });

TEST(OrderBuckets, CountGrowsWithTheElements) {
    EXPECT_EQ(BucketBits(6144), 0);
    EXPECT_EQ(BucketBits(65536), 0);
    EXPECT_EQ(BucketBits(65537), 1);
    EXPECT_EQ(BucketBits(72000000 - 2048), 11);
    EXPECT_EQ(BucketBits(uint64_t{1} << 30), 14);
}

// A reader takes the parities straight into keyed order; they must be the
// parities of the order's elements, over several buckets and ranges.
TEST(OrderParities, KeyedParitiesAreTheOrdersElementsParities) {
    ptest::TestImage t = ptest::Photo(600, 400, 3, 8, 11);
    penombra::ImageView view;
    ASSERT_EQ(Describe(&t.image, view), PENOMBRA_OK);
    std::vector<uint8_t> parity;
    ASSERT_TRUE(Parities(view, parity));
    const uint32_t n = 600 * 400 * 3;
    const std::vector<uint32_t> lane = SaltLane(600, 400, n);
    const uint8_t key[32] = {7, 1, 2};
    Order order;
    ASSERT_TRUE(KeyedOrder(key, n, lane, order, nullptr, 2));
    ASSERT_GT(BucketBits(order.size()), 2);
    for (unsigned threads : {1u, 2u}) {
        KeyedBits keyed;
        ASSERT_TRUE(KeyedParities(key, n, lane, parity, keyed, nullptr, threads));
        ASSERT_EQ(keyed.size(), order.size());
        size_t wrong = 0;
        for (size_t p = 0; p < order.size(); ++p) wrong += keyed[p] != BitAt(parity, order[p]);
        EXPECT_EQ(wrong, 0u) << threads << " threads";
    }
}

TEST(OrderCancel, StopsWhenAsked) {
    const std::atomic<bool> cancel{true};
    const uint8_t key[32] = {1};
    Order order;
    EXPECT_FALSE(KeyedOrder(key, 200000, SaltLane(500, 400, 200000), order, &cancel, 2));
}

}  // namespace
