// The group kernels of the carrier loops against plain per-byte rules: the
// carry masks (with and without SSE2), the low-bit masks, and the packing of
// bits into and out of the carrying positions.
#include "byte_groups.h"
#include "support.h"

using namespace enginetest;

namespace {

// Every byte value at every position, and random draws besides.
std::vector<Bytes> draw_rows() {
    std::vector<Bytes> rows;
    for (int start = 0; start < 256; start += 16) {
        Bytes row(16);
        for (int k = 0; k < 16; ++k) row[k] = static_cast<uint8_t>(start + (k * 7) % 16);
        rows.push_back(row);
    }
    for (uint32_t seed = 0; seed < 64; ++seed) rows.push_back(random_bytes(16, seed));
    return rows;
}

TEST(Groups, CarryAndLowMasksFollowTheByteRule) {
    // 153..230 are the cut-offs images get; the others are the edges.
    for (const int32_t cut : {0, 1, 127, 128, 129, 153, 200, 230, 255, 256}) {
        const ombra::CutoffGroups groups(cut);
        for (const Bytes &row : draw_rows()) {
            const Bytes bytes = random_bytes(16, static_cast<uint32_t>(cut) + row[0]);
            uint32_t carry = 0, low = 0, expected_carry = 0, expected_low = 0;
            for (int k = 0; k < 16; ++k) {
                expected_carry |= (row[k] < cut ? 1u : 0u) << k;
                expected_low |= (bytes[k] & 1u) << k;
            }
            EXPECT_EQ(groups.below(ombra::load_le64(row.data())), expected_carry & 0xFFu)
                << "cut " << cut;
            groups.masks16(row.data(), bytes.data(), carry, low);
            EXPECT_EQ(carry, expected_carry) << "cut " << cut;
            EXPECT_EQ(low, expected_low);
            groups.masks16_portable(row.data(), bytes.data(), carry, low);
            EXPECT_EQ(carry, expected_carry) << "portable, cut " << cut;
            EXPECT_EQ(low, expected_low);
        }
    }
}

TEST(Groups, GatherAndScatterEveryMaskAndPattern) {
    for (uint32_t mask = 0; mask < 256; ++mask) {
        for (uint32_t bits = 0; bits < 256; ++bits) {
            uint32_t gathered = 0, scattered = 0, n = 0;
            for (uint32_t k = 0; k < 8; ++k) {
                if (mask & (1u << k)) {
                    gathered |= ((bits >> k) & 1u) << n;
                    scattered |= ((bits >> n) & 1u) << k;
                    ++n;
                }
            }
            ASSERT_EQ(ombra::gather8(bits, mask), gathered) << mask << " " << bits;
            // Bits beyond the count must not leak into the result.
            ASSERT_EQ(ombra::scatter8(bits | ~0ull << 8, mask), scattered) << mask << " " << bits;
        }
        uint32_t n = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            n += (mask >> k) & 1u;
            EXPECT_EQ((ombra::kGroups.spread[mask] >> (8 * k)) & 0xFFu, (mask >> k) & 1u);
        }
        EXPECT_EQ(ombra::kGroups.count[mask], n);
    }
}

}  // namespace
