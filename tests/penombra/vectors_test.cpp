// The test vectors published in docs/format2.md, section 13: an independent
// reader checks itself against them, so the library must keep giving them.
// (An independent sketch in Python reproduced each from the page's words.)
#include "support.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <cstring>

using namespace penombra;

namespace {

// Turns a hex string into bytes two digits at a time; the loop stops once fewer than two
// characters remain, so an odd trailing digit is dropped, and std::stoi throws on a pair that is
// not hex.
std::vector<uint8_t> FromHex(const char *hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    return out;
}

// A 32-byte key whose bytes equal their index (00, 01, … 1f), shared by every KeyStream and the
// ten-element order in the next test.
std::vector<uint8_t> Counting() {
    std::vector<uint8_t> k(32);
    for (int i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(i);
    return k;
}

// Pins the raw words, the bounded draws and the keyed order that KeyStream and KeyedOrder produce
// from the counting key.
TEST(Vectors, KeyStreamUniformAndShuffle) {
    const std::vector<uint8_t> key = Counting();
    {
        // Each block builds a fresh stream, so every expected list starts from the stream's first
        // output.
        KeyStream ks(key.data());
        const uint32_t words[] = {0x7d2bfd39, 0x6a19c5d9, 0x7703bd8d, 0x494adcb8};
        for (uint32_t w : words) EXPECT_EQ(ks.Next(), w);
    }
    struct Draws {
        uint32_t bound;
        std::vector<uint32_t> values;
    };
    // A new stream per bound, so each list starts from the same position; the last bound,
    // 3000000000, lies above 2^31 and so covers the case where the range is wider than half of
    // uint32.
    for (const Draws &d : {Draws{10, {4, 4, 4, 2, 4, 7, 2, 5}},
                           Draws{1000, {488, 414, 464, 286, 436, 798, 298, 570}},
                           Draws{3000000000u, {1466857413, 1394702473, 858895668, 1310678518}}}) {
        KeyStream ks(key.data());
        for (uint32_t v : d.values) EXPECT_EQ(ks.Uniform(d.bound), v) << d.bound;
    }
    {
        // The extra constructor argument 5 must yield these four words instead of the ones checked
        // in the first block.
        KeyStream ks(key.data(), 5);
        const uint32_t words[] = {0xac3f4ef8, 0x94b54be3, 0x0801ab1a, 0x99adad2a};
        for (uint32_t w : words) EXPECT_EQ(ks.Next(), w);
    }
    Order order;
    // Ten elements with an empty lane leave nothing out, so the expected order is a full
    // permutation of 0..9.
    ASSERT_TRUE(KeyedOrder(key.data(), 10, {}, order, nullptr));
    EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.end()),
              (std::vector<uint32_t>{3, 8, 7, 9, 6, 5, 4, 1, 2, 0}));
}

TEST(Vectors, Argon2idSubkeysLanesAndOrder) {
    // sodium_init returns 0 on first use and 1 when already initialised, so >= 0 accepts both and
    // only -1 fails.
    ASSERT_GE(sodium_init(), 0);
    const char *text = "correcthorsebatterystaple42";
    uint8_t salt[16], master[32], sub[32];
    for (int i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(
        DeriveModerate(reinterpret_cast<const uint8_t *>(text), std::strlen(text), salt, master));
    EXPECT_EQ(std::vector<uint8_t>(master, master + 32),
              FromHex("4f80735a585aff3d91d8192d43ce1d33832142420d06dbf8e5a565f135d8ded5"));
    const char *subkeys[] = {"e72688e1a07776f0a65544c4127288a6cc21a62234b2497298d4557c74459913",
                             "505114db97ee000e38cd422d9abead9cc751867f64639701102f206f9c122dac",
                             "dcdd41a34f2c59199ba34e773f601acd7f79b4bbb9dc4c2e0d1e791f2c2d86e2"};
    // Ids run 1..3 and index subkeys[id - 1].
    for (int id = 1; id <= 3; ++id) {
        Subkey(master, id, sub);
        EXPECT_EQ(std::vector<uint8_t>(sub, sub + 32), FromHex(subkeys[id - 1])) << id;
    }
    // Only the first eight entries and the last one are pinned; the whole lane is then handed to
    // KeyedOrder below.
    const std::vector<uint32_t> lane = SaltLane(128, 64, 8192);
    EXPECT_EQ(std::vector<uint32_t>(lane.begin(), lane.begin() + 8),
              (std::vector<uint32_t>{7893, 4678, 11, 226, 5226, 3210, 4129, 91}));
    EXPECT_EQ(lane.back(), 1127u);
    Subkey(master, kKdfSubkeyOrder, sub);
    Order order;
    ASSERT_TRUE(KeyedOrder(sub, 8192, lane, order, nullptr));
    // 6144 of 8192 remain, 2048 fewer than the range.
    ASSERT_EQ(order.size(), 6144u);
    EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + 8),
              (std::vector<uint32_t>{1575, 2633, 7502, 5549, 834, 2326, 6005, 7026}));
    EXPECT_EQ(order.back(), 3034u);

    // Eight buckets, dealt and shuffled over several ranges and threads.
    const std::vector<uint32_t> lane8 = SaltLane(400, 300, 360000);
    // Three bucket bits means 2^3 = 8 buckets for this range.
    ASSERT_EQ(BucketBits(360000 - kSaltLaneElements), 3);
    // The same expected values for one and two threads, so the thread count must not change the
    // order.
    for (unsigned threads : {1u, 2u}) {
        ASSERT_TRUE(KeyedOrder(sub, 360000, lane8, order, nullptr, threads));
        // 360000 - 357952 = 2048, the same shortfall as in the 8192 case.
        ASSERT_EQ(order.size(), 357952u);
        EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + 8),
                  (std::vector<uint32_t>{34483, 158854, 38553, 261441, 160228, 77555, 204411,
                                         130387}));
        EXPECT_EQ(order[44196], 41136u);  // first of bucket 1
        EXPECT_EQ(order.back(), 237814u);
    }
}

// StcExtract must read five message bits from these 23 bits, and SubmatrixColumn must give the
// fixed values below.
TEST(Vectors, TrellisSyndrome) {
    const uint8_t y[23] = {1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0};
    uint8_t m[5];
    StcExtract(y, 23, 5, m);
    EXPECT_EQ(std::vector<uint8_t>(m, m + 5), (std::vector<uint8_t>{1, 1, 0, 1, 0}));
    // The frozen columns the vector goes through, and the rule beyond the table.
    EXPECT_EQ(SubmatrixColumn(4, 0), 123);
    EXPECT_EQ(SubmatrixColumn(5, 4), 79);
    // The expectation is written as a sum equal to 79, the same value as column (5, 4).
    EXPECT_EQ(SubmatrixColumn(33, 3), 1 + 64 + 2 * 7);
}

// In each row SealedBytes exceeds its bucket by 41 up to 4352 (64→105, 4352→4393), then by 58 at
// 67584 and by 296 at 1015808.
TEST(Vectors, BucketsAndSealedContent) {
    struct B {
        uint64_t in, bucket, sealed;
    };
    for (const B &b : {B{5, 64, 105}, B{65, 72, 113}, B{100, 104, 145}, B{1000, 1024, 1065},
                       B{4101, 4352, 4393}, B{65541, 67584, 67642}, B{1000000, 1015808, 1016104}}) {
        EXPECT_EQ(Bucket(b.in), b.bucket) << b.in;
        EXPECT_EQ(SealedBytes(b.bucket), b.sealed) << b.in;
    }
    uint8_t key[32];
    // Every key byte is 0x42.
    std::memset(key, 0x42, 32);
    const std::vector<uint8_t> sealed = FromHex(
        "1448c69f1fd140159318aa1b6a1ae0ae9ba53f11e54927a8952de0effd8f2b43b58f9f9ed3e550aa1098"
        "8b5e2cbd1f1ba26e7637c4a93e24569560b395eeb17cee5a5067e2b5f914730657a12827be13a4b6303a"
        "14de2dea71950819269933e7bcc45b4b10a95d4677");
    std::vector<uint8_t> data;
    // The 64 passed here is the bucket of the first row above, the one that "Velta" (five bytes)
    // falls into.
    ASSERT_TRUE(Open(key, sealed.data(), sealed.size(), 64, data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "Velta");
}

}  // namespace
