// Syndrome-trellis coding of one block: the Viterbi pass keeps, per state of
// the h running syndrome bits, the least cost so far and one decision bit per
// column; the trace-back reads the stego parities from those bits.
#include "penombra_internal.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PENOMBRA_X86 1
#endif

namespace penombra {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kDecisionBytes = kStates / 8;
static_assert(kStates == 128, "the vector paths are written for h = 7");

inline uint32_t Span(uint64_t i, uint64_t n, uint64_t k) {
    return static_cast<uint32_t>((i * n) / k);
}

inline uint8_t RowMask(uint32_t i, uint32_t k) {
    const uint32_t rows = k - i;
    return rows >= kHeight ? static_cast<uint8_t>(kStates - 1)
                           : static_cast<uint8_t>((1u << rows) - 1);
}

// After bit i's columns only states whose row-i bit is m survive, shifted down;
// the rest of the costs move so that the least is 0 (keeps floats small).
// Returns false when no state is reachable.
bool Prune(const float *cur, float *next, uint8_t m) {
    float least = kInf;
    for (uint32_t s = 0; s < kStates / 2; ++s) {
        const float c = cur[2 * s + m];
        next[s] = c;
        least = c < least ? c : least;
    }
    if (!(least < kInf)) return false;
    for (uint32_t s = 0; s < kStates / 2; ++s) next[s] -= least;
    for (uint32_t s = kStates / 2; s < kStates; ++s) next[s] = kInf;
    return true;
}

void StepPortable(const float *cur, float *next, uint8_t c, float w0, float w1, uint8_t *dec) {
    std::memset(dec, 0, kDecisionBytes);
    for (uint32_t s = 0; s < kStates; ++s) {
        const float a = cur[s] + w0;
        const float b = cur[s ^ c] + w1;
        const bool take = b < a;
        next[s] = take ? b : a;
        dec[s >> 3] = static_cast<uint8_t>(dec[s >> 3] | (take ? 1u << (s & 7) : 0u));
    }
}

#ifdef PENOMBRA_X86
// The whole forward pass with AVX2: eight states a vector, the partner state
// s XOR c found by a lane permutation (low three bits of c) and a vector
// index (the rest). Written out in one function so the column loop keeps its
// constants in registers; it takes exactly the portable pass's decisions.
__attribute__((target("avx2"))) bool ForwardAvx2(const float *cost, const uint8_t *cover,
                                                 uint32_t n, const uint8_t *message, uint32_t k,
                                                 const uint8_t *narrow_cols,
                                                 const uint8_t *wide_cols, uint32_t narrow,
                                                 uint8_t *dec, const std::atomic<bool> *cancel,
                                                 bool &cancelled) {
    alignas(32) float buf[2][kStates];
    float *cur = buf[0];
    float *next = buf[1];
    cur[0] = 0;
    for (uint32_t s = 1; s < kStates; ++s) cur[s] = kInf;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 inf = _mm256_set1_ps(kInf);
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t j0 = Span(i, n, k);
        const uint32_t j1 = Span(i + 1, n, k);
        const uint8_t mask = RowMask(i, k);
        const uint8_t *cols = j1 - j0 == narrow ? narrow_cols : wide_cols;
        for (uint32_t j = j0; j < j1; ++j) {
            const uint8_t c = cols[j - j0] & mask;
            const float w = cost[j];
            const __m256 v0 = _mm256_set1_ps(cover[j] ? w : 0.0f);
            const __m256 v1 = _mm256_set1_ps(cover[j] ? 0.0f : w);
            const __m256i idx = _mm256_xor_si256(lanes, _mm256_set1_epi32(c & 7));
            const uint32_t hi = c >> 3;
            uint8_t *d = dec + static_cast<size_t>(j) * kDecisionBytes;
            for (uint32_t q = 0; q < kStates / 8; ++q) {
                const __m256 a = _mm256_add_ps(_mm256_load_ps(cur + 8 * q), v0);
                const __m256 other = _mm256_load_ps(cur + 8 * (q ^ hi));
                const __m256 b = _mm256_add_ps(_mm256_permutevar8x32_ps(other, idx), v1);
                const __m256 take = _mm256_cmp_ps(b, a, _CMP_LT_OQ);
                _mm256_store_ps(next + 8 * q, _mm256_blendv_ps(a, b, take));
                d[q] = static_cast<uint8_t>(_mm256_movemask_ps(take));
            }
            std::swap(cur, next);
        }
        // Prune: next[s] = cur[2s + m] for s < 64, less the least; the rest unreachable.
        __m256 least = inf;
        for (uint32_t q = 0; q < kStates / 16; ++q) {
            const __m256 a = _mm256_load_ps(cur + 16 * q);
            const __m256 b = _mm256_load_ps(cur + 16 * q + 8);
            const __m256 picked =
                message[i] ? _mm256_shuffle_ps(a, b, 0xDD) : _mm256_shuffle_ps(a, b, 0x88);
            const __m256 ordered =
                _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(picked), 0xD8));
            _mm256_store_ps(next + 8 * q, ordered);
            least = _mm256_min_ps(least, ordered);
        }
        alignas(32) float mins[8];
        _mm256_store_ps(mins, least);
        float low = mins[0];
        for (int l = 1; l < 8; ++l) low = mins[l] < low ? mins[l] : low;
        if (!(low < kInf)) return false;
        const __m256 sub = _mm256_set1_ps(low);
        for (uint32_t q = 0; q < kStates / 16; ++q) {
            _mm256_store_ps(next + 8 * q, _mm256_sub_ps(_mm256_load_ps(next + 8 * q), sub));
            _mm256_store_ps(next + kStates / 2 + 8 * q, inf);
        }
        std::swap(cur, next);
        if (cancel != nullptr && (i & 4095) == 0 && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            return false;
        }
    }
    return true;
}
#endif

}  // namespace

bool StcPathAvailable(StcPath path) {
    switch (path) {
    case StcPath::kBest:
    case StcPath::kPortable: return true;
#ifdef PENOMBRA_X86
    case StcPath::kAvx2: return __builtin_cpu_supports("avx2");
#else
    case StcPath::kAvx2: return false;
#endif
    }
    return false;
}

uint8_t SubmatrixColumn(uint32_t v, uint32_t t) {
    if (v <= static_cast<uint32_t>(kMaxTableWidth)) return kSubmatrix[v - 1][t];
    // Wider: every column pattern in turn (better than repeating the widest).
    return static_cast<uint8_t>(1u | 1u << (kHeight - 1) | ((13u * t) % 32u) << 1);
}

StcResult StcEmbed(const float *cost, const uint8_t *cover, uint32_t n, const uint8_t *message,
                   uint32_t k, uint8_t *stego, StcScratch &scratch, const std::atomic<bool> *cancel,
                   StcPath path) {
    if (k == 0) {
        std::memcpy(stego, cover, n);
        return StcResult::kOk;
    }
    try {
        scratch.decisions.resize(static_cast<size_t>(n) * kDecisionBytes);
    } catch (const std::bad_alloc &) {
        return StcResult::kNoMemory;
    }
    // A block has at most two widths, floor(n/k) and ceil(n/k).
    const uint32_t narrow = n / k, wide = narrow + (n % k != 0 ? 1 : 0);
    std::vector<uint8_t> narrow_cols(narrow), wide_cols(wide);
    for (uint32_t t = 0; t < wide; ++t) {
        if (t < narrow) narrow_cols[t] = SubmatrixColumn(narrow, t);
        wide_cols[t] = SubmatrixColumn(wide, t);
    }
    auto columns = [&](uint32_t v) { return v == narrow ? narrow_cols.data() : wide_cols.data(); };
    uint8_t *dec = scratch.decisions.data();
    // An AVX-512 pass (sixteen states a vector) was tried: no faster here.
    if (path == StcPath::kBest) {
        path = StcPathAvailable(StcPath::kAvx2) ? StcPath::kAvx2 : StcPath::kPortable;
    }
    if (!StcPathAvailable(path)) path = StcPath::kPortable;
#ifdef PENOMBRA_X86
    if (path == StcPath::kAvx2) {
        bool cancelled = false;
        if (!ForwardAvx2(cost, cover, n, message, k, narrow_cols.data(), wide_cols.data(), narrow,
                         dec, cancel, cancelled)) {
            return cancelled ? StcResult::kCancelled : StcResult::kUnreachable;
        }
    } else
#endif
    {
        alignas(32) float buf[2][kStates];
        float *cur = buf[0];
        float *next = buf[1];
        cur[0] = 0;
        for (uint32_t s = 1; s < kStates; ++s) cur[s] = kInf;
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t j0 = Span(i, n, k);
            const uint32_t j1 = Span(i + 1, n, k);
            const uint8_t mask = RowMask(i, k);
            const uint8_t *cols = columns(j1 - j0);
            for (uint32_t j = j0; j < j1; ++j) {
                const float w = cost[j];
                StepPortable(cur, next, cols[j - j0] & mask, cover[j] ? w : 0.0f,
                             cover[j] ? 0.0f : w, dec + static_cast<size_t>(j) * kDecisionBytes);
                std::swap(cur, next);
            }
            if (!Prune(cur, next, message[i])) return StcResult::kUnreachable;
            std::swap(cur, next);
            if (cancel != nullptr && (i & 4095) == 0 && cancel->load(std::memory_order_relaxed)) {
                return StcResult::kCancelled;
            }
        }
    }
    // Rows past k - 1 were dropped, so every path ends in state 0.
    uint32_t s = 0;
    for (uint32_t i = k; i-- > 0;) {
        const uint32_t j0 = Span(i, n, k);
        const uint32_t j1 = Span(i + 1, n, k);
        const uint32_t v = j1 - j0;
        const uint8_t mask = RowMask(i, k);
        const uint8_t *cols = columns(v);
        s = ((s << 1) | message[i]) & (kStates - 1);
        for (uint32_t j = j1; j-- > j0;) {
            const uint8_t *d = dec + static_cast<size_t>(j) * kDecisionBytes;
            const uint8_t y = static_cast<uint8_t>((d[s >> 3] >> (s & 7)) & 1);
            stego[j] = y;
            if (y) s ^= cols[j - j0] & mask;
        }
    }
    return s == 0 ? StcResult::kOk : StcResult::kUnreachable;
}

void StcExtract(const uint8_t *stego, uint32_t n, uint32_t k, uint8_t *message) {
    if (k == 0) return;
    const uint32_t narrow = n / k, wide = narrow + (n % k != 0 ? 1 : 0);
    std::vector<uint8_t> narrow_cols(narrow), wide_cols(wide);
    for (uint32_t t = 0; t < wide; ++t) {
        if (t < narrow) narrow_cols[t] = SubmatrixColumn(narrow, t);
        wide_cols[t] = SubmatrixColumn(wide, t);
    }
    uint32_t s = 0;
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t j0 = Span(i, n, k);
        const uint32_t j1 = Span(i + 1, n, k);
        const uint32_t v = j1 - j0;
        const uint8_t mask = RowMask(i, k);
        const uint8_t *cols = v == narrow ? narrow_cols.data() : wide_cols.data();
        for (uint32_t j = j0; j < j1; ++j) {
            // Branch-free: the parities are noise to the branch predictor.
            s ^= cols[j - j0] & mask & static_cast<uint8_t>(-static_cast<int>(stego[j] & 1));
        }
        message[i] = static_cast<uint8_t>(s & 1);
        s >>= 1;
    }
}

}  // namespace penombra
