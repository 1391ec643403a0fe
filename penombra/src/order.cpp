// Element orders: the public salt lane and the keyed shuffle of the rest.
#include "penombra_internal.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace penombra {

void *AllocateLarge(size_t bytes) {
    constexpr size_t kHuge = size_t{2} << 20;
    if (bytes < 2 * kHuge) return std::malloc(bytes == 0 ? 1 : bytes);
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void *p = std::aligned_alloc(kHuge, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

KeyStream::KeyStream(const uint8_t key[32]) { std::memcpy(key_, key, sizeof key_); }

KeyStream::~KeyStream() {
    sodium_memzero(key_, sizeof key_);
    sodium_memzero(words_, sizeof words_);
}

void KeyStream::Refill() {
    static_assert(sizeof words_ % 64 == 0, "whole ChaCha20 blocks");
    uint8_t bytes[sizeof words_];
    std::memset(bytes, 0, sizeof bytes);
    const uint8_t nonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {0};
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

bool KeyedOrder(const uint8_t order_key[32], uint32_t elements,
                const std::vector<uint32_t> &salt_lane, Order &order,
                const std::atomic<bool> *cancel) {
    std::vector<uint32_t> lane(salt_lane);
    std::sort(lane.begin(), lane.end());
    const uint32_t m = elements - static_cast<uint32_t>(lane.size());
    try {
        order.resize(m);
    } catch (const std::bad_alloc &) {
        return false;
    }
    uint32_t *a = order.data();
    size_t next_lane = 0;
    uint32_t r = 0;
    for (uint32_t e = 0; e < elements; ++e) {
        if (next_lane < lane.size() && lane[next_lane] == e) {
            ++next_lane;
            continue;
        }
        a[r++] = e;
    }
    // Fisher-Yates from the top. The draws do not depend on the array, so the
    // swaps' targets are drawn a few steps ahead and fetched meanwhile: the
    // shuffle is bound by memory latency, not by ChaCha20.
    KeyStream stream(order_key);
    constexpr uint32_t kAhead = 32;
    uint32_t ring[kAhead];
    const uint32_t top = m - 1;
    for (uint32_t d = 0; d < kAhead && d < top; ++d) {
        ring[d] = stream.Uniform(top - d + 1);
        __builtin_prefetch(a + ring[d], 1);
    }
    for (uint32_t i = top, step = 0; i >= 1; --i, ++step) {
        const uint32_t slot = step % kAhead;
        const uint32_t j = ring[slot];
        if (i > kAhead) {
            ring[slot] = stream.Uniform(i - kAhead + 1);
            __builtin_prefetch(a + ring[slot], 1);
        }
        const uint32_t t = a[i];
        a[i] = a[j];
        a[j] = t;
        if ((step & 0xfffff) == 0 && cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            return false;
        }
    }
    return true;
}

}  // namespace penombra
