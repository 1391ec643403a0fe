// Chooses the STC submatrices H_v (h = 7, widths 1..32) that the format freezes.
//
// For each width v: a column has rows 0 and h-1 set and five free rows in
// between. Candidates are scored by the mean change rate of blocks of k bits
// in k*v elements at uniform cost (the classic embedding-efficiency measure),
// all scored on the same covers and messages so that differences are the
// submatrices'. The best of a random draw is improved by changing one column
// at a time while that helps. Deterministic: the same run prints the same table.
//
//   search_submatrices [FIRST LAST]  the table (C initialisers), widths FIRST..LAST
//   search_submatrices --check       the frozen table's change rates against the
//                                    bound, on fresh blocks
//   search_submatrices --wide        the rule for widths beyond the table, against
//                                    repeating the widest submatrix
#include "penombra_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace penombra;

namespace {

constexpr uint8_t kFixedRows = 1 | (1 << (kHeight - 1));

// Inverse of the binary entropy on [0, 1/2].
double InverseEntropy(double h) {
    double lo = 0, hi = 0.5;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        const double e = -mid * std::log2(mid) - (1 - mid) * std::log2(1 - mid);
        (e < h ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

struct Sample {
    std::vector<uint8_t> cover, message;
};

std::vector<Sample> MakeSamples(uint32_t count, uint32_t n, uint32_t k, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Sample> out(count);
    for (Sample &s : out) {
        s.cover.resize(n);
        s.message.resize(k);
        for (uint8_t &b : s.cover) b = rng() & 1;
        for (uint8_t &b : s.message) b = rng() & 1;
    }
    return out;
}

// A block coder over an explicit column list (one submatrix of width v).
// Mirrors StcEmbed with uniform costs; only the change count is needed.
double ChangeRate(const std::vector<uint8_t> &h, const std::vector<Sample> &samples, uint32_t k) {
    const uint32_t v = static_cast<uint32_t>(h.size());
    const uint32_t n = k * v;
    constexpr float kInf = INFINITY;
    uint64_t changes = 0;
    for (const Sample &s : samples) {
        float cur[kStates], next[kStates];
        cur[0] = 0;
        for (uint32_t q = 1; q < kStates; ++q) cur[q] = kInf;
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t rows = k - i;
            const uint8_t mask =
                static_cast<uint8_t>(rows >= kHeight ? kStates - 1 : (1u << rows) - 1);
            for (uint32_t t = 0; t < v; ++t) {
                const uint8_t c = h[t] & mask;
                const float w0 = s.cover[i * v + t] ? 1.0f : 0.0f;
                const float w1 = 1.0f - w0;
                for (uint32_t q = 0; q < kStates; ++q) {
                    const float a = cur[q] + w0, b = cur[q ^ c] + w1;
                    next[q] = b < a ? b : a;
                }
                std::memcpy(cur, next, sizeof cur);
            }
            const uint8_t m = s.message[i];
            for (uint32_t q = 0; q < kStates / 2; ++q) next[q] = cur[2 * q + m];
            for (uint32_t q = kStates / 2; q < kStates; ++q) next[q] = kInf;
            std::memcpy(cur, next, sizeof cur);
        }
        changes += static_cast<uint64_t>(cur[0]);
    }
    return static_cast<double>(changes) /
           (static_cast<double>(n) * static_cast<double>(samples.size()));
}

// The real coder on the real table, for the figures: blocks of k bits in
// n = round(k * v) elements at uniform cost, fresh covers.
double RealChangeRate(uint32_t n, uint32_t k, uint32_t blocks, uint64_t seed) {
    std::vector<Sample> samples = MakeSamples(blocks, n, k, seed);
    std::vector<float> cost(n, 1.0f);
    std::vector<uint8_t> stego(n);
    StcScratch scratch;
    uint64_t changes = 0;
    for (const Sample &s : samples) {
        StcEmbed(cost.data(), s.cover.data(), n, s.message.data(), k, stego.data(), scratch,
                 nullptr);
        for (uint32_t j = 0; j < n; ++j) changes += stego[j] != s.cover[j];
    }
    return static_cast<double>(changes) / (static_cast<double>(n) * blocks);
}

std::vector<uint8_t> Search(uint32_t v, std::mt19937_64 &rng) {
    if (v == 1) return {kFixedRows};
    const uint32_t k = v <= 8 ? 2048 : v <= 21 ? 1024 : 512;
    const std::vector<Sample> samples = MakeSamples(6, k * v, k, 1000 + v);
    auto random_column = [&] { return static_cast<uint8_t>(kFixedRows | ((rng() & 31) << 1)); };
    std::vector<uint8_t> best(v);
    double best_rate = 2;
    for (int draw = 0; draw < 48; ++draw) {
        std::vector<uint8_t> h(v);
        for (uint8_t &c : h) c = random_column();
        const double r = ChangeRate(h, samples, k);
        if (r < best_rate) best_rate = r, best = h;
    }
    // One column at a time, every value, while that helps.
    const int rounds = v <= 21 ? 4 : 1;
    for (int round = 0; round < rounds; ++round) {
        bool better = false;
        for (uint32_t t = 0; t < v; ++t) {
            for (uint8_t free = 0; free < 32; ++free) {
                std::vector<uint8_t> h = best;
                h[t] = static_cast<uint8_t>(kFixedRows | free << 1);
                if (h[t] == best[t]) continue;
                const double r = ChangeRate(h, samples, k);
                if (r < best_rate) best_rate = r, best = h, better = true;
            }
        }
        if (!better) break;
    }
    return best;
}

void PrintFigures() {
    std::printf("width  rate     bound    STC      loss\n");
    const uint32_t widths[] = {2, 3, 4, 5, 8, 10, 16, 20, 32, 50, 72, 100, 200};
    for (uint32_t v : widths) {
        const uint32_t k = v <= 20 ? 4096 : 1024;
        const double bound = InverseEntropy(1.0 / v);
        const double rate = RealChangeRate(k * v, k, 4, 77 + v);
        std::printf("%5u  %.4f  %.5f  %.5f  %+.1f %%\n", v, 1.0 / v, bound, rate,
                    100 * (rate / bound - 1));
    }
}

}  // namespace

// Widths beyond the table: the frozen widest submatrix repeated, against every
// column pattern in turn.
void CompareWide() {
    for (uint32_t v : {40u, 64u, 100u, 200u}) {
        const uint32_t k = 512;
        const std::vector<Sample> samples = MakeSamples(4, k * v, k, 500 + v);
        std::vector<uint8_t> cyclic(v), patterns(v);
        for (uint32_t t = 0; t < v; ++t) {
            cyclic[t] = kSubmatrix[kMaxTableWidth - 1][t % kMaxTableWidth];
            patterns[t] = static_cast<uint8_t>(kFixedRows | ((t * 13) % 32) << 1);
        }
        const double bound = InverseEntropy(1.0 / v);
        std::printf("%4u cyclic %+.1f %%  patterns %+.1f %%\n", v,
                    100 * (ChangeRate(cyclic, samples, k) / bound - 1),
                    100 * (ChangeRate(patterns, samples, k) / bound - 1));
    }
}

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
        PrintFigures();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--wide") == 0) {
        CompareWide();
        return 0;
    }
    // Each width draws from its own generator, so a range of widths can be
    // searched again on its own: search_submatrices [FIRST LAST].
    uint32_t first = 1, last = kMaxTableWidth;
    if (argc == 3) {
        first = static_cast<uint32_t>(std::atoi(argv[1]));
        last = static_cast<uint32_t>(std::atoi(argv[2]));
    }
    for (uint32_t v = first; v <= last; ++v) {
        std::mt19937_64 rng(20261213 + v);
        const std::vector<uint8_t> h = Search(v, rng);
        std::printf("    {");
        for (uint32_t t = 0; t < static_cast<uint32_t>(kMaxTableWidth); ++t) {
            std::printf("%s%u", t ? ", " : "", t < v ? h[t] : 0);
        }
        std::printf("},\n");
        std::fflush(stdout);
    }
    return 0;
}
