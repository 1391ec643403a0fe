// Carrier bytes in groups, for the loops of hiding and extraction: which of
// sixteen draws fall below the carry cut-off, the low bits of sixteen bytes,
// and the packing of message bits into or out of the carrying positions.
// Plain 64-bit arithmetic; SSE2 for the two masks where the compiler targets
// it (every x86-64 processor has it).
#ifndef OMBRA_BYTE_GROUPS_H
#define OMBRA_BYTE_GROUPS_H

#include "internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombra {

// Bit 0 of byte k moves to bit k of the result; the partial products never
// overlap, so nothing carries into the top byte.
inline uint32_t low_bits8(uint64_t v) {
    return static_cast<uint32_t>(((v & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// The carry cut-off of an image in the form the group tests want.
struct CutoffGroups {
    uint64_t every_byte;  // the cut-off (at most 255) in each byte
    uint32_t always;      // 0xFF when every draw carries (cut-off 256)
    uint8_t at_most;      // the largest draw that carries (cut-off - 1, kept in 0..255)
    uint32_t none;        // 0 when no draw carries (cut-off 0), else 0xFFFF

    explicit CutoffGroups(int32_t cutoff)
        : every_byte(0x0101010101010101ull * static_cast<uint64_t>(cutoff > 255 ? 255 : cutoff)),
          always(cutoff > 255 ? 0xFFu : 0u),
          at_most(static_cast<uint8_t>(cutoff > 255 ? 255
                                       : cutoff < 1 ? 0
                                                    : cutoff - 1)),
          none(cutoff < 1 ? 0u : 0xFFFFu) {}

    // Bit k set when draw k of the eight is below the cut-off. Per byte:
    // the top bits decide unless they are equal, and then the low seven,
    // whose difference is taken with the top bit forced so no borrow
    // crosses into the next byte.
    uint32_t below(uint64_t draws) const {
        constexpr uint64_t kTop = 0x8080808080808080ull;
        const uint64_t low_not_below = (draws | kTop) - (every_byte & ~kTop);
        const uint64_t lt =
            ((~draws & every_byte) | (~(draws ^ every_byte) & ~low_not_below)) & kTop;
        return low_bits8(lt >> 7) | always;
    }

    // Sixteen bytes: bit k of `carry` when draw k carries, bit k of `low`
    // the least significant bit of byte k. In plain arithmetic.
    void masks16_portable(const uint8_t *draws, const uint8_t *bytes, uint32_t &carry,
                          uint32_t &low) const {
        carry = below(load_le64(draws)) | below(load_le64(draws + 8)) << 8;
        low = low_bits8(load_le64(bytes)) | low_bits8(load_le64(bytes + 8)) << 8;
    }

    // The same with SSE2, which every x86-64 processor has: a draw carries
    // when the smaller of it and the largest carrying draw is the draw.
    void masks16(const uint8_t *draws, const uint8_t *bytes, uint32_t &carry, uint32_t &low) const {
#if defined(__SSE2__)
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(draws));
        const __m128i carries =
            _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(at_most))), d);
        carry = static_cast<uint32_t>(_mm_movemask_epi8(carries)) & none;
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
        low = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi64(b, 7)));
#else
        masks16_portable(draws, bytes, carry, low);
#endif
    }
};

// Tables over a 4-bit mask m and 4 bits b (index m * 16 + b): `gather`
// packs the bits of b at the set positions of m to the bottom, `scatter`
// spreads the low bits of b over the set positions of m. `count` is the
// number of set bits of a byte; `spread` puts bit k of a byte into byte k.
struct GroupTables {
    uint8_t gather[256];
    uint8_t scatter[256];
    uint8_t count[256];
    uint64_t spread[256];

    constexpr GroupTables() : gather(), scatter(), count(), spread() {
        for (int i = 0; i < 256; ++i) {
            const int m = i >> 4, b = i & 15;
            int g = 0, s = 0, n = 0;
            for (int k = 0; k < 4; ++k) {
                if (m & (1 << k)) {
                    g |= ((b >> k) & 1) << n;
                    s |= ((b >> n) & 1) << k;
                    ++n;
                }
            }
            gather[i] = static_cast<uint8_t>(g);
            scatter[i] = static_cast<uint8_t>(s);
            int c = 0;
            uint64_t sp = 0;
            for (int k = 0; k < 8; ++k) {
                c += (i >> k) & 1;
                sp |= static_cast<uint64_t>((i >> k) & 1) << (8 * k);
            }
            count[i] = static_cast<uint8_t>(c);
            spread[i] = sp;
        }
    }
};
inline constexpr GroupTables kGroups{};

// The bits of `bits` at the set positions of the 8-bit `mask`, packed to the
// bottom (count[mask] of them).
inline uint32_t gather8(uint32_t bits, uint32_t mask) {
    const uint32_t lo = kGroups.gather[(mask & 15) << 4 | (bits & 15)];
    const uint32_t hi = kGroups.gather[(mask >> 4) << 4 | ((bits >> 4) & 15)];
    return lo | hi << kGroups.count[mask & 15];
}

// The low count[mask] bits of `bits`, placed at the set positions of `mask`.
inline uint32_t scatter8(uint64_t bits, uint32_t mask) {
    const uint32_t lo = kGroups.scatter[(mask & 15) << 4 | static_cast<uint32_t>(bits & 15)];
    const uint64_t rest = bits >> kGroups.count[mask & 15];
    const uint32_t hi = kGroups.scatter[(mask >> 4) << 4 | static_cast<uint32_t>(rest & 15)];
    return lo | hi << 4;
}

}  // namespace ombra

#endif  // OMBRA_BYTE_GROUPS_H
