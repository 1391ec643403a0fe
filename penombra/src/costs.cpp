// The sender's costs: high in smooth areas, low in texture. Per colour
// channel, xi = 3x3 mean of |I * KB| (KB the 3x3 high-pass kernel), and the
// cost is the 15x15 mean of 1 / (xi + sigma). Every filter mirrors the image
// at its edges: zero padding would draw changes into the frame. Not part of
// the format: a reader never needs it.
#include "penombra_internal.h"

#include <new>
#include <thread>

namespace penombra {

namespace {

// Keeps 1 / (xi + sigma) finite where the high-pass residual is zero: in a perfectly flat area xi
// = 0 and the cost is 1000.
constexpr float kSigma = 1e-3f;  // on the 8-bit scale
// Each colour channel goes through five row passes: the high-pass filter, then horizontal and
// vertical box sums of reach 1 and of reach 7.
constexpr int kPasses = 5;

// Mirror with the edge sample repeated (..., 1, 0 | 0, 1, ...), for any reach.
inline uint32_t Reflect(int64_t i, uint32_t n) {
    // Wraps into one period of 2n first, so any reach works. With n = 4: i = -1 becomes 7, then 8
    // - 1 - 7 = 0; i = 4 gives 8 - 1 - 4 = 3; i = -2 gives 1.
    const int64_t period = 2 * static_cast<int64_t>(n);
    i %= period;
    if (i < 0) i += period;
    return static_cast<uint32_t>(i < n ? i : period - 1 - i);
}

// Hands out rows in chunks of 16 from a shared counter to the pool and to the caller's thread. It
// returns false when a worker threw or a cancel was seen.
template <typename Fn>
bool ParallelRows(uint32_t rows, unsigned threads, const std::atomic<bool> *cancel,
                  std::atomic<uint64_t> *done, Fn fn) {
    constexpr uint32_t kChunk = 16;
    std::atomic<uint32_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            for (;;) {
                if (failed.load() ||
                    (cancel != nullptr && cancel->load(std::memory_order_relaxed))) {
                    return;
                }
                const uint32_t y0 = next.fetch_add(kChunk);
                // The counter can run past the last row; a worker whose chunk starts there stops.
                if (y0 >= rows) return;
                // The last chunk is clipped: with 40 rows, the chunk starting at 32 ends at 40,
                // not 48.
                const uint32_t y1 = rows - y0 < kChunk ? rows : y0 + kChunk;
                fn(y0, y1);
                // Progress is counted in rows, matching CostRowsTotal.
                if (done != nullptr) done->fetch_add(y1 - y0, std::memory_order_relaxed);
            }
        } catch (...) {
            failed.store(true);  // a row buffer could not be had
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break;  // fewer threads, same result
        }
    }
    work();
    for (std::thread &t : pool) t.join();
    // A cancel counts as failure even when every row was done.
    return !failed.load() && (cancel == nullptr || !cancel->load(std::memory_order_relaxed));
}

}  // namespace

uint64_t CostRowsTotal(const ImageView &view) {
    // Progress units: colours times five passes times rows; an RGB image 100 rows high gives 1500.
    return uint64_t{view.colours} * kPasses * view.height;
}

// Fills one cost per element in element order (pixels row by row, colour channels interleaved,
// fully transparent pixels skipped), ping-ponging between two plane-sized float buffers. With
// parity_in_sign the cost of an odd sample is stored negated. It returns false on a failed
// allocation or a cancel.
bool ComputeCosts(const ImageView &view, unsigned threads, Costs &cost,
                  const std::atomic<bool> *cancel, std::atomic<uint64_t> *rows_done,
                  bool parity_in_sign) {
    const uint32_t w = view.width, h = view.height;
    const size_t plane = static_cast<size_t>(w) * h;
    std::vector<float> a, b;
    std::vector<uint64_t> row_first;  // first element of each row, with transparency
    try {
        cost.resize(view.elements);
        a.resize(plane);
        b.resize(plane);
        // Both planes and the output are allocated before any work, so a shortage fails early.
        if (view.transparent) row_first.resize(h);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const bool alpha = view.alpha;
    auto sample = [&view](uint32_t x, uint32_t y, uint32_t c) -> float {
        const uint8_t *row = view.base + view.stride * y;
        const size_t i = static_cast<size_t>(x) * view.channels + c;
        if (view.depth == 8) return row[i];
        // 16-bit samples are scaled by 1/257 to the 8-bit scale, so that kSigma means the same at
        // both depths: 65535 becomes 255.
        return static_cast<float>(reinterpret_cast<const uint16_t *>(row)[i]) * (1.0f / 257.0f);
    };
    // -cost for an odd sample when asked: one random read later instead of two.
    auto signed_cost = [&view, parity_in_sign](uint32_t x, uint32_t y, uint32_t c, float v) {
        if (!parity_in_sign) return v;
        const uint8_t *row = view.base + view.stride * y;
        const size_t i = static_cast<size_t>(x) * view.channels + c;
        const uint32_t raw = view.depth == 8 ? row[i] : reinterpret_cast<const uint16_t *>(row)[i];
        return raw & 1 ? -v : v;
    };
    auto opaque = [&view, alpha, &sample](uint32_t x, uint32_t y) {
        // The last channel is alpha; a pixel holds elements only when its alpha is non-zero.
        return !alpha || sample(x, y, view.channels - 1) != 0.0f;
    };
    if (view.transparent) {
        // A prefix count of elements: for RGB, a first row with 3 opaque pixels makes row_first[1]
        // equal 9.
        uint64_t e = 0;
        for (uint32_t y = 0; y < h; ++y) {
            row_first[y] = e;
            for (uint32_t x = 0; x < w; ++x) e += opaque(x, y) ? view.colours : 0;
        }
    }

    // The whole filter chain runs once per colour channel, reusing a and b.
    for (uint32_t c = 0; c < view.colours; ++c) {
        // |I * KB|
        bool ok = ParallelRows(h, threads, cancel, rows_done, [&](uint32_t y0, uint32_t y1) {
            // Three padded rows (above, current, below), each with one mirrored sample at either
            // end; per chunk, so the threads share no scratch.
            std::vector<float> ext(3 * (static_cast<size_t>(w) + 2));
            for (uint32_t y = y0; y < y1; ++y) {
                for (int d = 0; d < 3; ++d) {
                    const uint32_t sy = Reflect(static_cast<int64_t>(y) + d - 1, h);
                    float *e = ext.data() + d * (static_cast<size_t>(w) + 2);
                    for (uint32_t x = 0; x < w; ++x) e[x + 1] = sample(x, sy, c);
                    // Reflect(-1, w) is 0, so the left pad repeats the first sample; the right pad
                    // likewise repeats the last.
                    e[0] = e[1 + Reflect(-1, w)];
                    e[w + 1] = e[1 + Reflect(w, w)];
                }
                const float *u = ext.data();
                const float *m = u + w + 2;
                const float *l = m + w + 2;
                float *out = a.data() + static_cast<size_t>(y) * w;
                for (uint32_t x = 0; x < w; ++x) {
                    // The kernel [-1 2 -1; 2 -4 2; -1 2 -1], applied at x with the padded rows;
                    // its absolute value goes into a.
                    const float r = -u[x] + 2 * u[x + 1] - u[x + 2] + 2 * m[x] - 4 * m[x + 1] +
                                    2 * m[x + 2] - l[x] + 2 * l[x + 1] - l[x + 2];
                    out[x] = r < 0 ? -r : r;
                }
            }
        });
        // Box sums of reach `r`: horizontal from `src` into `dst`, vertical back.
        auto box = [&](int r, bool vertical, const std::vector<float> &src, std::vector<float> &dst,
                       auto finish) {
            // The horizontal pass pads each row by r mirrored samples; the vertical pass adds 2r +
            // 1 mirrored rows. `finish` runs on each vertical output row.
            return ParallelRows(
                h, threads, cancel, rows_done, [&, r, vertical](uint32_t y0, uint32_t y1) {
                    std::vector<float> ext(static_cast<size_t>(w) + 2 * r);
                    for (uint32_t y = y0; y < y1; ++y) {
                        float *out = dst.data() + static_cast<size_t>(y) * w;
                        if (vertical) {
                            for (uint32_t x = 0; x < w; ++x) out[x] = 0;
                            for (int d = -r; d <= r; ++d) {
                                const float *in =
                                    src.data() +
                                    static_cast<size_t>(Reflect(int64_t{y} + d, h)) * w;
                                for (uint32_t x = 0; x < w; ++x) out[x] += in[x];
                            }
                            finish(y, out);
                        } else {
                            const float *in = src.data() + static_cast<size_t>(y) * w;
                            for (uint32_t x = 0; x < w; ++x) ext[x + r] = in[x];
                            for (int d = 1; d <= r; ++d) {
                                ext[r - d] = in[Reflect(-d, w)];
                                ext[w + r - 1 + d] = in[Reflect(int64_t{w} - 1 + d, w)];
                            }
                            // A running sum, in double so that no drift builds up.
                            double sum = 0;
                            // The window at x covers ext[x] to ext[x + 2r], which is 2r + 1
                            // samples centred on x: 3 for r = 1, 15 for r = 7.
                            for (int d = 0; d < 2 * r; ++d) sum += ext[d];
                            for (uint32_t x = 0; x < w; ++x) {
                                sum += ext[x + 2 * r];
                                out[x] = static_cast<float>(sum);
                                sum -= ext[x];
                            }
                        }
                    }
                });
        };
        auto nothing = [](uint32_t, float *) {};
        // a to b horizontally, then b back to a vertically: a ends with the 3x3 sums.
        ok = ok && box(1, false, a, b, nothing);
        // xi = sum / 9; the next filter takes 1 / (xi + sigma).
        ok = ok && box(1, true, b, a, [w](uint32_t, float *row) {
                 // Dividing by 9 gives the mean xi; a residual mean of 1 gives a cost of about
                 // 0.999.
                 for (uint32_t x = 0; x < w; ++x) row[x] = 1.0f / (row[x] * (1.0f / 9.0f) + kSigma);
             });
        // The same two passes with reach 7 give 15x15 sums; the 1/225 below makes them means.
        ok = ok && box(7, false, a, b, nothing);
        ok = ok && box(7, true, b, a, [&](uint32_t y, float *row) {
                 const float scale = 1.0f / 225.0f;
                 if (!view.transparent) {
                     // Without transparency, element (x, y, c) sits at (y * w + x) * colours + c.
                     float *dst = cost.data() + static_cast<size_t>(y) * w * view.colours + c;
                     for (uint32_t x = 0; x < w; ++x)
                         dst[static_cast<size_t>(x) * view.colours] =
                             signed_cost(x, y, c, row[x] * scale);
                     return;
                 }
                 // With transparency, elements are numbered from row_first, advancing only over
                 // opaque pixels.
                 uint64_t e = row_first[y] + c;
                 for (uint32_t x = 0; x < w; ++x) {
                     if (!opaque(x, y)) continue;
                     cost[e] = signed_cost(x, y, c, row[x] * scale);
                     e += view.colours;
                 }
             });
        // The first channel that fails ends the whole computation.
        if (!ok) return false;
    }
    return true;
}

}  // namespace penombra
