// Element orders: the public salt lane and the keyed order of the rest. The
// keyed order deals the elements into buckets by keyed draws and shuffles each
// bucket with a key stream of its own: every pass runs on all cores over
// ranges or buckets that stay in cache, and the result is still a uniformly
// random permutation (docs/format2.md, section 7).
#include "penombra_internal.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

namespace penombra {

namespace {

void StreamNonce(uint32_t stream, uint8_t nonce[crypto_stream_chacha20_ietf_NONCEBYTES]) {
    std::memset(nonce, 0, crypto_stream_chacha20_ietf_NONCEBYTES);
    for (int b = 0; b < 4; ++b) nonce[b] = static_cast<uint8_t>(stream >> (8 * b));
}

// Bucket draws are 16-bit halves of stream 0; ranges start on ChaCha20 blocks
// (32 halves) and key stream is made a chunk at a time.
constexpr uint32_t kHalvesPerBlock = 32;
constexpr uint32_t kChunkHalves = 4096;
constexpr uint32_t kRangeHalves = 1u << 16;
constexpr uint32_t kMaxRanges = 32;

}  // namespace

KeyStream::KeyStream(const uint8_t key[32], uint32_t stream) : stream_(stream) {
    std::memcpy(key_, key, sizeof key_);
}

KeyStream::~KeyStream() {
    sodium_memzero(key_, sizeof key_);
    sodium_memzero(words_, sizeof words_);
}

void KeyStream::Refill() {
    static_assert(sizeof words_ % 64 == 0, "whole ChaCha20 blocks");
    uint8_t bytes[sizeof words_];
    std::memset(bytes, 0, sizeof bytes);
    uint8_t nonce[crypto_stream_chacha20_ietf_NONCEBYTES];
    StreamNonce(stream_, nonce);
    crypto_stream_chacha20_ietf_xor_ic(bytes, bytes, sizeof bytes, nonce, counter_, key_);
    counter_ += static_cast<uint32_t>(sizeof bytes / 64);
    for (size_t w = 0; w < 256; ++w) {
        const uint8_t *b = bytes + 4 * w;
        words_[w] = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                    static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    sodium_memzero(bytes, sizeof bytes);
    next_ = 0;
}

uint32_t KeyStream::Next() {
    if (next_ == 256) Refill();
    return words_[next_++];
}

uint32_t KeyStream::Uniform(uint32_t bound) {
    uint64_t m = static_cast<uint64_t>(Next()) * bound;
    uint32_t low = static_cast<uint32_t>(m);
    if (low < bound) {
        const uint32_t threshold = static_cast<uint32_t>(-bound) % bound;
        while (low < threshold) {
            m = static_cast<uint64_t>(Next()) * bound;
            low = static_cast<uint32_t>(m);
        }
    }
    return static_cast<uint32_t>(m >> 32);
}

std::vector<uint32_t> SaltLane(uint32_t width, uint32_t height, uint32_t elements) {
    uint8_t seed[sizeof kSaltLaneDomain - 1 + 16];
    std::memcpy(seed, kSaltLaneDomain, sizeof kSaltLaneDomain - 1);
    uint8_t *p = seed + sizeof kSaltLaneDomain - 1;
    const uint64_t fields[3] = {width, height, elements};
    const int sizes[3] = {4, 4, 8};
    for (int f = 0; f < 3; ++f) {
        for (int b = 0; b < sizes[f]; ++b) *p++ = static_cast<uint8_t>(fields[f] >> (8 * b));
    }
    uint8_t key[32];
    crypto_generichash(key, sizeof key, seed, sizeof seed, nullptr, 0);
    KeyStream stream(key);
    std::vector<uint32_t> lane;
    lane.reserve(kSaltLaneElements);
    std::unordered_set<uint32_t> taken;
    while (lane.size() < kSaltLaneElements) {
        const uint32_t e = stream.Uniform(elements);
        if (taken.insert(e).second) lane.push_back(e);
    }
    return lane;
}

int BucketBits(uint64_t positions) {
    int beta = 0;
    while ((uint64_t{1} << (beta + 16)) < positions) ++beta;
    return beta;
}

namespace {

// Fisher-Yates draws are made a batch ahead of the swaps they steer: the
// swaps then overlap instead of waiting on the key stream.
constexpr uint32_t kDrawBatch = 256;

// The keyed order of the m elements outside the salt lane, each element
// written as value(e): its index, or its parity.
template <typename T, typename Value>
bool BucketOrder(const uint8_t key[32], uint32_t elements, const std::vector<uint32_t> &salt_lane,
                 T *out, unsigned threads, const std::atomic<bool> *cancel, int beta, Value value) {
    std::vector<uint32_t> lane(salt_lane);
    std::sort(lane.begin(), lane.end());
    lane.push_back(UINT32_MAX);  // a sentinel: never an element
    const uint32_t m = elements - static_cast<uint32_t>(salt_lane.size());
    if (beta < 0) beta = BucketBits(m);
    const uint32_t buckets = 1u << beta;
    const uint32_t shift = 16 - static_cast<uint32_t>(beta);
    const uint32_t ranges = std::min<uint32_t>(kMaxRanges, std::max<uint32_t>(1, m / kRangeHalves));
    std::vector<uint32_t> bounds(ranges + 1);
    for (uint32_t i = 0; i <= ranges; ++i) {
        bounds[i] = i == ranges ? m
                                : static_cast<uint32_t>(uint64_t{i} * m / ranges) /
                                      kHalvesPerBlock * kHalvesPerBlock;
    }
    // table[i * buckets + b]: elements of range i in bucket b; then where they go.
    std::vector<uint32_t> table(size_t{ranges} * buckets, 0);
    auto stopped = [cancel] {
        return cancel != nullptr && cancel->load(std::memory_order_relaxed);
    };

    // Buckets of positions r .. r + count - 1: the halves of stream 0.
    auto draw = [&](uint32_t r, uint32_t count, uint16_t *b) {
        if (beta == 0) {
            std::memset(b, 0, sizeof *b * count);
            return;
        }
        uint8_t nonce[crypto_stream_chacha20_ietf_NONCEBYTES];
        StreamNonce(0, nonce);
        uint8_t bytes[2 * kChunkHalves + 64];
        const size_t made = (size_t{2} * count + 63) / 64 * 64;
        std::memset(bytes, 0, made);
        crypto_stream_chacha20_ietf_xor_ic(bytes, bytes, made, nonce, r / kHalvesPerBlock, key);
        for (uint32_t h = 0; h < count; ++h) {
            b[h] = static_cast<uint16_t>((static_cast<uint32_t>(bytes[2 * h]) |
                                          static_cast<uint32_t>(bytes[2 * h + 1]) << 8) >>
                                         shift);
        }
        sodium_memzero(bytes, made);
    };
    auto count_range = [&](uint32_t i) {
        uint32_t *row = table.data() + size_t{i} * buckets;
        uint16_t b[kChunkHalves];
        for (uint32_t r = bounds[i]; r < bounds[i + 1]; r += kChunkHalves) {
            const uint32_t count = std::min(kChunkHalves, bounds[i + 1] - r);
            draw(r, count, b);
            for (uint32_t h = 0; h < count; ++h) ++row[b[h]];
        }
        sodium_memzero(b, sizeof b);
    };
    auto scatter_range = [&](uint32_t i) {
        uint32_t *row = table.data() + size_t{i} * buckets;
        const uint32_t r0 = bounds[i];
        size_t k = 0;
        while (lane[k] <= r0 + k) ++k;
        uint32_t e = r0 + static_cast<uint32_t>(k);
        uint32_t next_lane = lane[k];
        uint16_t b[kChunkHalves];
        T *const dst = out;
        for (uint32_t r = r0; r < bounds[i + 1]; r += kChunkHalves) {
            const uint32_t count = std::min(kChunkHalves, bounds[i + 1] - r);
            draw(r, count, b);
            for (uint32_t h = 0; h < count; ++h) {
                while (e == next_lane) {
                    ++e;
                    next_lane = lane[++k];
                }
                dst[row[b[h]]++] = value(e);
                ++e;
            }
        }
        sodium_memzero(b, sizeof b);
    };
    if (!ParallelFor(ranges, threads,
                     [&](size_t i) {
                         if (!stopped()) count_range(static_cast<uint32_t>(i));
                     }) ||
        stopped()) {
        return false;
    }
    // Buckets in turn, each with its ranges in turn: element order within a bucket.
    std::vector<uint32_t> first(buckets + 1);
    uint32_t at = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
        first[b] = at;
        for (uint32_t i = 0; i < ranges; ++i) {
            uint32_t &cell = table[size_t{i} * buckets + b];
            const uint32_t count = cell;
            cell = at;
            at += count;
        }
    }
    first[buckets] = at;
    if (!ParallelFor(ranges, threads,
                     [&](size_t i) {
                         if (!stopped()) scatter_range(static_cast<uint32_t>(i));
                     }) ||
        stopped()) {
        return false;
    }
    sodium_memzero(table.data(), table.size() * sizeof table[0]);
    // Fisher-Yates from the top in every bucket, with stream 1 + b.
    return ParallelFor(buckets, threads,
                       [&](size_t b) {
                           if (stopped()) return;
                           KeyStream stream(key, 1 + static_cast<uint32_t>(b));
                           T *const a = out + first[b];
                           uint32_t j[kDrawBatch];
                           // `top` + 1 elements are still to be placed.
                           for (uint32_t top = first[b + 1] - first[b]; top > 1;) {
                               const uint32_t batch = std::min(kDrawBatch, top - 1);
                               for (uint32_t t = 0; t < batch; ++t) j[t] = stream.Uniform(top - t);
                               for (uint32_t t = 0; t < batch; ++t) {
                                   const T x = a[top - 1 - t];
                                   a[top - 1 - t] = a[j[t]];
                                   a[j[t]] = x;
                               }
                               top -= batch;
                           }
                           sodium_memzero(j, sizeof j);
                       }) &&
           !stopped();
}

}  // namespace

bool KeyedOrder(const uint8_t order_key[32], uint32_t elements,
                const std::vector<uint32_t> &salt_lane, Order &order,
                const std::atomic<bool> *cancel, unsigned threads, int bucket_bits) {
    try {
        order.resize(elements - salt_lane.size());
        return BucketOrder(order_key, elements, salt_lane, order.data(), threads, cancel,
                           bucket_bits, [](uint32_t e) { return e; });
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool KeyedParities(const uint8_t order_key[32], uint32_t elements,
                   const std::vector<uint32_t> &salt_lane, const std::vector<uint8_t> &parity,
                   KeyedBits &keyed, const std::atomic<bool> *cancel, unsigned threads) {
    try {
        keyed.resize(elements - salt_lane.size());
        return BucketOrder(order_key, elements, salt_lane, keyed.data(), threads, cancel, -1,
                           [bits = parity.data()](uint32_t e) -> uint8_t {
                               return (bits[e >> 3] >> (e & 7)) & 1;
                           });
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace penombra
