// Hiding and extraction below the key derivation: image kinds, refusals, one
// answer for every kind of damage, and what changes in the samples.
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace penombra;
using ptest::kFastDerive;
using ptest::TestImage;

namespace {

// Default key for every hide and extract in this file; the wrong_key damage case flips the low bit
// of its last byte.
const std::vector<uint8_t> kKey = ptest::Key("correcthorsebatterystaple42");

// Wraps Hide with kFastDerive as the key derivation, which ExtractFast and MakeStego also pass, so
// every stego made here reads back through the same derivation; by default it uses the most-data
// policy, no options and no report.
penombra_status HideFast(TestImage &t, const std::vector<uint8_t> &data,
                         penombra_policy policy = PENOMBRA_POLICY_MOST,
                         penombra_hide_report *report = nullptr,
                         const std::vector<uint8_t> &key = kKey,
                         const penombra_options *options = nullptr) {
    return Hide(&t.image, data.data(), data.size(), key.data(), key.size(), policy, options, report,
                kFastDerive);
}

// On success `out` holds the data; the one-answer test expects it emptied when the result is
// PENOMBRA_E_NOT_FOUND.
penombra_status ExtractFast(TestImage &t, std::vector<uint8_t> &out,
                            const std::vector<uint8_t> &key = kKey) {
    return Extract(&t.image, key.data(), key.size(), nullptr, out, kFastDerive);
}

// One row of the image-kind table: `pad` is the bytes of row padding after the samples, and
// `holes` goes to Photo; the test treats a pixel whose cover alpha is 0 as transparent.
struct KindCase {
    const char *name;
    uint32_t width, height, channels, depth, pad;
    bool holes;
    int64_t data;  // bytes; -1: the most the image takes
};

class ImageKinds : public ::testing::TestWithParam<KindCase> {};

// Compares every sample of the stego with the cover: a changed sample must not be alpha, must not
// lie in a transparent pixel, must differ by exactly 1 and must stay within the depth's range; the
// padding bytes of each row must not change at all.
TEST_P(ImageKinds, RoundTripChangesOnlyParitiesOfElementsByOne) {
    const KindCase c = GetParam();
    TestImage t = ptest::Photo(c.width, c.height, c.channels, c.depth, 7, c.pad, c.holes);
    const TestImage cover = t;
    penombra_capacity cap{};
    ASSERT_EQ(penombra_capacity_of(&t.image, &cap), PENOMBRA_OK);
    // A negative `data` means the capacity's most_bytes, e.g. grey8_most hides as many bytes as
    // penombra_capacity_of reports for 160 x 120 grey.
    const size_t size = c.data < 0 ? cap.most_bytes : static_cast<size_t>(c.data);
    const std::vector<uint8_t> data = ptest::RandomBytes(size, size + 1);
    penombra_hide_report report{};
    ASSERT_EQ(HideFast(t, data, PENOMBRA_POLICY_MOST, &report), PENOMBRA_OK);
    t.image.samples = t.storage.data();

    // Largest sample value: 255 at depth 8, 65535 at depth 16.
    const uint32_t top = (1u << c.depth) - 1;
    // Only grey+alpha and RGBA carry alpha, always in the last channel.
    const bool alpha = c.channels == 2 || c.channels == 4;
    uint64_t changes = 0;
    TestImage before = cover;
    for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x) {
            // Transparency is judged on the cover, so a hole means alpha 0 before hiding.
            const bool hole = alpha && before.Sample(x, y, c.channels - 1) == 0;
            for (uint32_t ch = 0; ch < c.channels; ++ch) {
                const int64_t a = before.Sample(x, y, ch), b = t.Sample(x, y, ch);
                if (a == b) continue;
                ASSERT_FALSE(alpha && ch == c.channels - 1) << "alpha changed at " << x << "," << y;
                ASSERT_FALSE(hole) << "a transparent pixel changed at " << x << "," << y;
                ASSERT_EQ(std::abs(a - b), 1) << "at " << x << "," << y;
                ASSERT_LE(b, top);
                ++changes;
            }
        }
        // Row padding is not the image's.
        ASSERT_EQ(std::memcmp(t.Row(y) + t.image.row_stride - c.pad,
                              before.Row(y) + t.image.row_stride - c.pad, c.pad),
                  0);
    }
    // The report must count exactly the samples seen to differ, and its element and bit counts
    // must agree with the capacity and with MessageBitsFor.
    EXPECT_EQ(changes, report.changes);
    EXPECT_EQ(report.elements, cap.elements);
    EXPECT_EQ(report.message_bits, MessageBitsFor(size));
    // Holds for every row of the table, the zero-byte case included, so even empty data leaves
    // some samples changed.
    EXPECT_GT(changes, 0u);

    std::vector<uint8_t> back;
    ASSERT_EQ(ExtractFast(t, back), PENOMBRA_OK);
    EXPECT_EQ(back, data);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageKinds,
    ::testing::Values(KindCase{"grey8", 160, 120, 1, 8, 0, false, 500},
                      KindCase{"grey8_most", 160, 120, 1, 8, 0, false, -1},
                      KindCase{"grey8_empty_data", 100, 100, 1, 8, 0, false, 0},
                      KindCase{"rgb8_padded_rows", 131, 77, 3, 8, 5, false, 1000},
                      KindCase{"rgba8_transparent_quarter", 120, 90, 4, 8, 0, true, 800},
                      KindCase{"grey_alpha16", 130, 100, 2, 16, 2, true, 300},
                      KindCase{"rgb16_most", 96, 64, 3, 16, 0, false, -1},
                      KindCase{"rgba16", 100, 60, 4, 16, 0, false, 400},
                      KindCase{"several_blocks", 1200, 1000, 3, 8, 0, false, 150000}),
    [](const ::testing::TestParamInfo<KindCase> &i) { return std::string(i.param.name); });

// `spoil` alters the image, the key or the data size before Hide runs; each case names the status
// Hide must give.
struct RefusalCase {
    const char *name;
    penombra_status expected;
    void (*spoil)(TestImage &, std::vector<uint8_t> &key, size_t &data_size);
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, RefusedWithItsReasonAndSamplesUnchanged) {
    const RefusalCase c = GetParam();
    TestImage t = ptest::Photo(128, 96, 3, 8, 3);
    std::vector<uint8_t> key = kKey;
    size_t size = 100;
    c.spoil(t, key, size);
    // The snapshot is taken after spoiling, so edits made by the case itself are part of the
    // baseline; with no samples there is nothing to compare.
    const std::vector<uint8_t> before = t.image.samples ? t.Bytes() : std::vector<uint8_t>();
    const std::vector<uint8_t> data = ptest::RandomBytes(size, 5);
    EXPECT_EQ(Hide(&t.image, data.data(), data.size(), key.data(), key.size(), PENOMBRA_POLICY_MOST,
                   nullptr, nullptr, kFastDerive),
              c.expected);
    if (t.image.samples) {
        EXPECT_EQ(t.Bytes(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"too_small", PENOMBRA_E_IMAGE_TOO_SMALL,
                    [](TestImage &img, std::vector<uint8_t> &, size_t &) {
                        // Only the descriptor's height shrinks; the buffer keeps all 96 rows.
                        img.image.height = 8192 / (3 * 128);  // 21 rows: 8064 elements
                    }},
        RefusalCase{"widened_from_8_bits", PENOMBRA_E_LOW_BITS_EMPTY,
                    [](TestImage &img, std::vector<uint8_t> &, size_t &) {
                        // Each 16-bit sample becomes its top byte times 257, e.g. 0x1234 gives
                        // 0x12 * 257 = 0x1212, so every low byte copies its high byte and the
                        // image reads as 8-bit data stretched to 16.
                        TestImage deep = ptest::Photo(128, 96, 3, 16, 3);
                        for (uint32_t y = 0; y < 96; ++y)
                            for (uint32_t x = 0; x < 128; ++x)
                                for (uint32_t c = 0; c < 3; ++c)
                                    deep.SetSample(x, y, c, (deep.Sample(x, y, c) >> 8) * 257);
                        img = deep;
                        img.image.samples = img.storage.data();
                    }},
        RefusalCase{"significant_bits_below_depth", PENOMBRA_E_LOW_BITS_EMPTY,
                    [](TestImage &img, std::vector<uint8_t> &, size_t &) {
                        // Five significant bits in an 8-bit image, which Hide refuses with the
                        // same status as the widened image.
                        img.image.significant_bits = 5;
                    }},
        RefusalCase{"five_channels", PENOMBRA_E_IMAGE_KIND,
                    [](TestImage &img, std::vector<uint8_t> &, size_t &) {
                        img.image.channels = 5;
                    }},
        RefusalCase{"four_bit_samples", PENOMBRA_E_IMAGE_KIND,
                    [](TestImage &img, std::vector<uint8_t> &, size_t &) {
                        img.image.bit_depth = 4;
                    }},
        RefusalCase{"stride_short_of_a_row", PENOMBRA_E_ARGUMENT,
                    [](TestImage &img, std::vector<uint8_t> &, size_t &) {
                        // One byte short of the 3 * 128 bytes a row of samples needs.
                        img.image.row_stride = 3 * 128 - 1;
                    }},
        RefusalCase{"no_samples", PENOMBRA_E_ARGUMENT,
                    [](TestImage &img, std::vector<uint8_t> &, size_t &) {
                        img.image.samples = nullptr;
                    }},
        RefusalCase{"empty_key", PENOMBRA_E_KEY_LENGTH,
                    [](TestImage &, std::vector<uint8_t> &k, size_t &) { k.clear(); }},
        RefusalCase{"key_too_long", PENOMBRA_E_KEY_LENGTH,
                    [](TestImage &, std::vector<uint8_t> &k, size_t &) {
                        // One byte past the largest key length accepted.
                        k.assign(PENOMBRA_MAX_KEY_BYTES + 1, 'a');
                    }},
        RefusalCase{"too_much_data", PENOMBRA_E_TOO_MUCH_DATA,
                    [](TestImage &, std::vector<uint8_t> &, size_t &s) {
                        // 128 * 96 * 3 = 36864 elements; evaluated left to right, 36864 / 8 * 2 /
                        // 5 = 1843 bytes, which is 14744 bits against the 14745 that 0.4 bits per
                        // element allows, so the overhead added to the data puts it over.
                        s = 128 * 96 * 3 / 8 * 2 / 5;
                    }}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

// 300 * 200 * 3 = 180000 elements: at most 9000 message bits under the concealed policy (0.05 per
// element) and 72000 under most (0.4); each limit is checked as the largest byte count whose bits
// still fit.
TEST(Capacity, PolicyLimitsAreExactAndHideHoldsToThem) {
    TestImage t = ptest::Photo(300, 200, 3, 8, 11);
    penombra_capacity cap{};
    ASSERT_EQ(penombra_capacity_of(&t.image, &cap), PENOMBRA_OK);
    EXPECT_EQ(cap.elements, 300u * 200 * 3);
    // 0.05 and 0.4 bits per element, less the lanes and the sealing.
    EXPECT_LE(MessageBitsFor(cap.concealed_bytes) * 20, cap.elements);
    EXPECT_GT(MessageBitsFor(cap.concealed_bytes + 1) * 20, cap.elements);
    EXPECT_LE(MessageBitsFor(cap.most_bytes) * 5, cap.elements * 2);
    EXPECT_GT(MessageBitsFor(cap.most_bytes + 1) * 5, cap.elements * 2);
    // 180000 / 8 / 20 * 8 / 10 = 900, so the overhead may take less than a fifth of the 1125 bytes
    // the concealed rate alone would allow.
    EXPECT_GT(cap.concealed_bytes, cap.elements / 8 / 20 * 8 / 10);

    const std::vector<uint8_t> over = ptest::RandomBytes(cap.concealed_bytes + 1, 1);
    // The refused hide leaves `t` as it was, which the refusal table checks, so the fitting hide
    // that follows starts from the same cover.
    EXPECT_EQ(HideFast(t, over, PENOMBRA_POLICY_CONCEALED), PENOMBRA_E_TOO_MUCH_DATA);
    const std::vector<uint8_t> fits = ptest::RandomBytes(cap.concealed_bytes, 1);
    EXPECT_EQ(HideFast(t, fits, PENOMBRA_POLICY_CONCEALED), PENOMBRA_OK);
}

// Hide's output differs between two calls with identical image, data and key, yet each result
// extracts to the same data.
TEST(Hiding, TwoHidesOfTheSameDataAndKeyDiffer) {
    const TestImage cover = ptest::Photo(200, 150, 3, 8, 2);
    TestImage a = cover, b = cover;
    // Each copy gets its own samples pointer, so the two hides write separate buffers.
    a.image.samples = a.storage.data();
    b.image.samples = b.storage.data();
    const std::vector<uint8_t> data = ptest::RandomBytes(700, 9);
    ASSERT_EQ(HideFast(a, data), PENOMBRA_OK);
    ASSERT_EQ(HideFast(b, data), PENOMBRA_OK);
    EXPECT_NE(a.Bytes(), b.Bytes());
    std::vector<uint8_t> back;
    ASSERT_EQ(ExtractFast(a, back), PENOMBRA_OK);
    EXPECT_EQ(back, data);
    ASSERT_EQ(ExtractFast(b, back), PENOMBRA_OK);
    EXPECT_EQ(back, data);
}

// ---- one answer -----------------------------------------------------------------
// A stego image with a known salt, and the element indices of its lanes.
struct Stego {
    TestImage image;
    std::vector<uint8_t> data;
    std::vector<uint32_t> salt_lane;
    Order order;
};

// Hides 12000 bytes in a 400 x 300 RGB photo with a fixed salt, then rebuilds the salt lane and
// keyed element order from the key and that salt, so the damage cases can pick elements by their
// role.
Stego MakeStego() {
    Stego s;
    s.image = ptest::Photo(400, 300, 3, 8, 21);
    s.image.image.samples = s.image.storage.data();
    s.data = ptest::RandomBytes(12000, 4);
    uint8_t salt[PENOMBRA_SALT_BYTES] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    HideTweaks tweaks;
    tweaks.salt = salt;
    EXPECT_EQ(Hide(&s.image.image, s.data.data(), s.data.size(), kKey.data(), kKey.size(),
                   PENOMBRA_POLICY_MOST, nullptr, nullptr, kFastDerive, tweaks),
              PENOMBRA_OK);
    // 400 * 300 * 3 = 360000 elements.
    const uint32_t n = 400 * 300 * 3;
    s.salt_lane = SaltLane(400, 300, n);
    // The master key comes from the key and the salt; the order key is the order subkey of that
    // master.
    uint8_t master[32], order_key[32];
    EXPECT_TRUE(kFastDerive(kKey.data(), kKey.size(), salt, master));
    Subkey(master, kKdfSubkeyOrder, order_key);
    EXPECT_TRUE(KeyedOrder(order_key, n, s.salt_lane, s.order, nullptr));
    return s;
}

// Maps element e to pixel e / 3 and channel e % 3, e.g. e = 1201 gives pixel 400, channel 1, at x
// = 0, y = 1 in a 400-wide image; it adds one except at 255, which goes to 254, so the value
// always moves by exactly one and its parity flips.
void FlipElement(TestImage &t, uint32_t e) {
    const uint32_t pixel = e / 3, c = e % 3;
    const uint32_t x = pixel % t.image.width, y = pixel / t.image.width;
    const uint32_t v = t.Sample(x, y, c);
    t.SetSample(x, y, c, v == 255 ? 254 : v + 1);
}

struct DamageCase {
    const char *name;
    void (*spoil)(Stego &s, std::vector<uint8_t> &key);
};

class OneAnswer : public ::testing::TestWithParam<DamageCase> {};

TEST_P(OneAnswer, WrongKeyCleanOrDamagedAllGiveNotFound) {
    // Built once for all damage cases; each case first checks the untouched stego still extracts,
    // then spoils a copy.
    static Stego stego = MakeStego();
    {
        std::vector<uint8_t> back;
        ASSERT_EQ(ExtractFast(stego.image, back), PENOMBRA_OK);
        ASSERT_EQ(back, stego.data);
    }
    Stego s = stego;
    s.image.image.samples = s.image.storage.data();
    std::vector<uint8_t> key = kKey;
    GetParam().spoil(s, key);
    // Prefilled, so the empty-output check shows Extract cleared it on failure.
    std::vector<uint8_t> back = {1, 2, 3};
    EXPECT_EQ(ExtractFast(s.image, back, key), PENOMBRA_E_NOT_FOUND);
    EXPECT_TRUE(back.empty());
}

// Content positions of the sealed bytes: bit i of the content sits at about
// position i * n / k of its block (one block here).
uint32_t ContentElementOfByte(const Stego &s, uint64_t byte) {
    // `n` counts the ordered elements after the length lane and `k` the content bits; bit 8 * byte
    // + 3, a middle bit of the byte, lands at (8 * byte + 3) * n / k, e.g. with n = 2k byte 5 maps
    // to ordered position 86 after the lane.
    const uint64_t n = s.order.size() - kLengthLaneElements;
    const uint64_t k = 8 * SealedBytes(Bucket(kPlainHeaderBytes + s.data.size()));
    return s.order[kLengthLaneElements + (8 * byte + 3) * n / k];
}

INSTANTIATE_TEST_SUITE_P(Table, OneAnswer,
                         ::testing::Values(DamageCase{"wrong_key",
                                                      [](Stego &, std::vector<uint8_t> &k) {
                                                          k.back() ^= 1;
                                                      }},
                                           DamageCase{"clean_image",
                                                      [](Stego &s, std::vector<uint8_t> &) {
                                                          // Same size and seed as the cover in MakeStego, so
                                                          // it is the unmarked cover.
                                                          s.image =
                                                              ptest::Photo(400, 300, 3, 8, 21);
                                                      }},
                                           DamageCase{"salt_lane_element",
                                                      [](Stego &s, std::vector<uint8_t> &) {
                                                          FlipElement(s.image, s.salt_lane[100]);
                                                      }},
                                           DamageCase{"length_lane_element",
                                                      [](Stego &s, std::vector<uint8_t> &) {
                                                          // Position 500 in the keyed order, which the case
                                                          // name places in the length lane.
                                                          FlipElement(s.image, s.order[500]);
                                                      }},
                                           DamageCase{"secretstream_header",
                                                      [](Stego &s, std::vector<uint8_t> &) {
                                                          FlipElement(s.image,
                                                                      ContentElementOfByte(s, 5));
                                                      }},
                                           DamageCase{"middle_of_the_content",
                                                      [](Stego &s, std::vector<uint8_t> &) {
                                                          FlipElement(s.image,
                                                                      ContentElementOfByte(s,
                                                                                           6000));
                                                      }},
                                           DamageCase{"last_tag",
                                                      [](Stego &s, std::vector<uint8_t> &) {
                                                          // `sealed - 3` lies in the sealed stream's final
                                                          // bytes, where the case name puts the last tag.
                                                          const uint64_t sealed =
                                                              SealedBytes(Bucket(kPlainHeaderBytes +
                                                                                 s.data.size()));
                                                          FlipElement(s.image, ContentElementOfByte(
                                                                                   s, sealed - 3));
                                                      }},
                                           DamageCase{"cut_short_by_a_row",
                                                      [](Stego &s, std::vector<uint8_t> &) {
                                                          // The buffer is unchanged; only the element count
                                                          // seen by Extract shrinks by one row.
                                                          s.image.image.height -= 1;
                                                      }},
                                           DamageCase{"every_sample_plus_one",
                                                      [](Stego &s, std::vector<uint8_t> &) {
                                                          // Every element of the 360000 moves by one, so every
                                                          // parity flips.
                                                          for (uint32_t e = 0; e < 400 * 300 * 3;
                                                               ++e)
                                                              FlipElement(s.image, e);
                                                      }}),
                         [](const ::testing::TestParamInfo<DamageCase> &i) {
                             return std::string(i.param.name);
                         });

// The sealed layer on its own: chunks, tags and lengths.
struct SealCase {
    const char *name;
    void (*spoil)(std::vector<uint8_t> &sealed, uint64_t &plain);
};

class SealDamage : public ::testing::TestWithParam<SealCase> {};

// The key is 7 followed by 31 zero bytes; Open must succeed on the untouched stream before the
// case spoils it.
TEST_P(SealDamage, DoesNotOpen) {
    uint8_t key[32] = {7};
    const std::vector<uint8_t> data = ptest::RandomBytes(150000, 3);  // three chunks
    std::vector<uint8_t> sealed = Seal(key, data.data(), data.size());
    // The expected plain length is the bucket of header plus data, not the data length itself.
    uint64_t plain = Bucket(kPlainHeaderBytes + data.size());
    std::vector<uint8_t> out;
    ASSERT_TRUE(Open(key, sealed.data(), sealed.size(), plain, out));
    ASSERT_EQ(out, data);
    GetParam().spoil(sealed, plain);
    EXPECT_FALSE(Open(key, sealed.data(), sealed.size(), plain, out));
}

// Byte offset of the second chunk: the header, then one full chunk with its overhead.
constexpr size_t kChunk2 = kHeaderBytes + kChunkBytes + kChunkOverhead;  // second chunk

INSTANTIATE_TEST_SUITE_P(
    Table, SealDamage,
    ::testing::Values(
        SealCase{"header", [](std::vector<uint8_t> &s, uint64_t &) { s[3] ^= 1; }},
        SealCase{"middle_chunk_text",
                 [](std::vector<uint8_t> &s, uint64_t &) { s[kChunk2 + 99] ^= 4; }},
        SealCase{"middle_chunk_mac",
                 [](std::vector<uint8_t> &s, uint64_t &) { s[kChunk2 + kChunkBytes + 5] ^= 1; }},
        SealCase{"last_tag", [](std::vector<uint8_t> &s, uint64_t &) { s[s.size() - 1] ^= 1; }},
        SealCase{"chunks_swapped",
                 [](std::vector<uint8_t> &s, uint64_t &) {
                     // Swaps the first and second chunks, which are the same length, so only their
                     // order changes.
                     std::swap_ranges(s.begin() + kHeaderBytes, s.begin() + kChunk2,
                                      s.begin() + kChunk2);
                 }},
        SealCase{"truncated_to_a_smaller_bucket",
                 [](std::vector<uint8_t> &s, uint64_t &plain) {
                     // The expected length and the stream are cut together to a smaller bucket, so
                     // the sizes agree, yet it must not open.
                     plain = Bucket(2 * kChunkBytes);
                     s.resize(SealedBytes(plain));
                 }},
        SealCase{"length_not_a_bucket",
                 [](std::vector<uint8_t> &, uint64_t &plain) { plain += 1; }}),
    [](const ::testing::TestParamInfo<SealCase> &i) { return std::string(i.param.name); });

TEST(PlainText, PaddingMustBeZeroAndLengthInside) {
    std::vector<uint8_t> plain(64, 0), out;
    // Byte 0 is the method, 0 here; the length set here is 10 bytes of content.
    plain[1] = 10;
    EXPECT_TRUE(ParsePlain(plain.data(), plain.size(), out));
    EXPECT_EQ(out.size(), 10u);
    // A nonzero byte in the padding past the content is refused.
    plain[40] = 1;
    EXPECT_FALSE(ParsePlain(plain.data(), plain.size(), out));
    plain[40] = 0;
    plain[1] = 60;  // 5 + 60 > 64
    EXPECT_FALSE(ParsePlain(plain.data(), plain.size(), out));
    plain[1] = 10;
    plain[0] = 1;  // no method but "stored" yet
    EXPECT_FALSE(ParsePlain(plain.data(), plain.size(), out));
}

// ---- progress and cancelling -------------------------------------------------------
struct Seen {
    // Each step is recorded once per run of consecutive calls with that step, so a step that came
    // back later would appear twice.
    std::vector<penombra_step> steps;
    // Record cancels only when a reported step equals this; the default is 0 cast to the enum.
    penombra_step cancel_at = static_cast<penombra_step>(0);
    // Cleared if `done` falls within a step or exceeds `total`.
    bool monotone = true;
    uint64_t last_done = 0;
};

int Record(void *user, penombra_step step, uint64_t done, uint64_t total) {
    Seen &s = *static_cast<Seen *>(user);
    if (s.steps.empty() || s.steps.back() != step) {
        s.steps.push_back(step);
        // `done` restarts from zero at each new step.
        s.last_done = 0;
    }
    if (done < s.last_done || done > total) s.monotone = false;
    s.last_done = done;
    // A nonzero return asks the running hide or extract to cancel.
    return step == s.cancel_at ? 1 : 0;
}

TEST(Progress, StepsInOrderOnTheCallersThread) {
    TestImage t = ptest::Photo(300, 200, 3, 8, 5);
    Seen seen;
    penombra_options options{};
    options.progress = Record;
    options.progress_user = &seen;
    const std::vector<uint8_t> data = ptest::RandomBytes(3000, 1);
    ASSERT_EQ(HideFast(t, data, PENOMBRA_POLICY_MOST, nullptr, kKey, &options), PENOMBRA_OK);
    const std::vector<penombra_step> hide_steps = {PENOMBRA_STEP_KEY, PENOMBRA_STEP_COSTS,
                                                   PENOMBRA_STEP_SEALING, PENOMBRA_STEP_ORDER,
                                                   PENOMBRA_STEP_CODING};
    // Hiding seals before ordering and coding, while extraction decodes before opening the seal.
    EXPECT_EQ(seen.steps, hide_steps);
    EXPECT_TRUE(seen.monotone);

    Seen read;
    options.progress_user = &read;
    std::vector<uint8_t> back;
    ASSERT_EQ(Extract(&t.image, kKey.data(), kKey.size(), &options, back, kFastDerive),
              PENOMBRA_OK);
    const std::vector<penombra_step> extract_steps = {PENOMBRA_STEP_KEY, PENOMBRA_STEP_ORDER,
                                                      PENOMBRA_STEP_CODING, PENOMBRA_STEP_SEALING};
    EXPECT_EQ(read.steps, extract_steps);
    EXPECT_EQ(back, data);
}

class Cancel : public ::testing::TestWithParam<penombra_step> {};

// Cancelling at any of the listed steps, the last one included, must return PENOMBRA_E_CANCELLED
// with the samples byte for byte as before.
TEST_P(Cancel, LeavesTheSamplesAsTheyWere) {
    TestImage t = ptest::Photo(300, 200, 3, 8, 5);
    const std::vector<uint8_t> before = t.Bytes();
    Seen seen;
    seen.cancel_at = GetParam();
    penombra_options options{};
    options.progress = Record;
    options.progress_user = &seen;
    const std::vector<uint8_t> data = ptest::RandomBytes(3000, 1);
    EXPECT_EQ(HideFast(t, data, PENOMBRA_POLICY_MOST, nullptr, kKey, &options),
              PENOMBRA_E_CANCELLED);
    EXPECT_EQ(t.Bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Steps, Cancel,
                         ::testing::Values(PENOMBRA_STEP_KEY, PENOMBRA_STEP_COSTS,
                                           PENOMBRA_STEP_CODING));

}  // namespace

namespace {

// Samples at 0 or at the maximum only move inward: an image of nothing but
// black and white noise, where every change meets the edge of the range.
class Saturated : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Saturated, SamplesAtTheEdgesOfTheRangeMoveInward) {
    // With depth 8, `top` is 255; with depth 16, 65535.
    const uint32_t depth = GetParam(), top = (1u << depth) - 1;
    TestImage t = ptest::Photo(128, 96, 3, depth, 1);
    std::mt19937 rng(depth);
    for (uint32_t y = 0; y < 96; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            for (uint32_t c = 0; c < 3; ++c) t.SetSample(x, y, c, rng() & 1 ? top : 0);
    // 0 and 65535 are both v * 257: one sample of finer depth keeps a 16-bit
    // image from being refused as widened from 8 bits.
    t.SetSample(0, 50, 0, 1000);
    const TestImage before = t;
    const std::vector<uint8_t> data = ptest::RandomBytes(1000, 3);
    penombra_hide_report report{};
    ASSERT_EQ(HideFast(t, data, PENOMBRA_POLICY_MOST, &report), PENOMBRA_OK);
    // More than 100 changes, so many of them must meet the edge of the range.
    ASSERT_GT(report.changes, 100u);
    TestImage b = before;
    for (uint32_t y = 0; y < 96; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t was = b.Sample(x, y, c), now = t.Sample(x, y, c);
                // The single sample set to 1000 is not at an edge, so it is skipped.
                if (was == now || was == 1000) continue;
                // A change from 0 can only go to 1 and one from `top` only to `top - 1`.
                EXPECT_EQ(now, was == 0 ? 1u : top - 1) << x << "," << y;
            }
        }
    }
    std::vector<uint8_t> back;
    ASSERT_EQ(ExtractFast(t, back), PENOMBRA_OK);
    EXPECT_EQ(back, data);
}

INSTANTIATE_TEST_SUITE_P(Depths, Saturated, ::testing::Values(8u, 16u));

}  // namespace
