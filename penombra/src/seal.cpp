// The sealed content: plaintext layout, size buckets, secretstream chunks,
// and how the content lane is cut into blocks.
#include "penombra_internal.h"

#include <sodium.h>

#include <cstring>
#include <new>

namespace penombra {

// Zeroes the bytes in use, then swaps with a fresh empty vector so the buffer is released instead
// of being kept as spare capacity.
void WipeVector(std::vector<uint8_t> &v) {
    if (!v.empty()) sodium_memzero(v.data(), v.size());
    std::vector<uint8_t>().swap(v);
}

namespace {
// Gives the index of the highest set bit, so 1000 gives 9. x must be nonzero, because
// __builtin_clzll(0) is undefined.
int FloorLog2(uint64_t x) { return 63 - __builtin_clzll(x); }
}  // namespace

// Padme: the rounding leaks O(log log L) bits of the length and costs at most
// about 12 % (less as L grows).
uint64_t Bucket(uint64_t plain_bytes) {
    // Lengths below kMinPlainBytes are raised to it first, which also keeps every FloorLog2
    // argument below nonzero.
    const uint64_t l = plain_bytes < kMinPlainBytes ? kMinPlainBytes : plain_bytes;
    const int e = FloorLog2(l);
    const int s = FloorLog2(static_cast<uint64_t>(e)) + 1;
    // Keeps only the top s bits below the leading one and rounds the rest up. For a length of 1000
    // (if not below the minimum): e = 9, s = 4, mask = 31, and (1000 + 31) & ~31 = 1024.
    const uint64_t mask = (uint64_t{1} << (e - s)) - 1;
    return (l + mask) & ~mask;
}

bool IsBucket(uint64_t plain_bytes) {
    // A size counts as a bucket only if rounding leaves it unchanged. Open uses this to refuse
    // plaintext sizes that Seal never produces.
    return plain_bytes >= kMinPlainBytes && Bucket(plain_bytes) == plain_bytes;
}

uint64_t SealedBytes(uint64_t plain_bytes) {
    // Adds one kChunkOverhead for each started chunk, so a plaintext one byte longer than
    // kChunkBytes pays for two chunks.
    const uint64_t chunks = (plain_bytes + kChunkBytes - 1) / kChunkBytes;
    return kHeaderBytes + plain_bytes + kChunkOverhead * chunks;
}

uint64_t MessageBitsFor(uint64_t data_size) {
    // Gives the total bits the content lane must carry: the salt and length fields, then the
    // sealed form of the plaintext header plus data, rounded up to its bucket.
    return kSaltBits + kLengthBits + 8 * SealedBytes(Bucket(kPlainHeaderBytes + data_size));
}

uint32_t BlockCount(uint64_t n) {
    return static_cast<uint32_t>((n + kBlockElements - 1) / kBlockElements);
}

// Cuts n positions and k bits into BlockCount(n) runs at floor(b * total / count). Consecutive
// blocks therefore tile both ranges exactly, and their sizes differ by at most one. With n = 10
// and three blocks, positions start at 0, 3 and 6, with sizes 3, 3 and 4.
BlockSpan Block(uint64_t n, uint64_t k, uint32_t b) {
    const uint64_t count = BlockCount(n);
    BlockSpan s;
    s.first_position = b * n / count;
    s.positions = (b + 1) * n / count - s.first_position;
    s.first_bit = b * k / count;
    s.bits = (b + 1) * k / count - s.first_bit;
    return s;
}

bool BlocksFit(uint64_t n, uint64_t k) {
    // Empty input, or more bits than positions, fails at once. After that, each block must hold no
    // more bits than it has positions.
    if (n == 0 || k == 0 || k > n) return false;
    const uint32_t count = BlockCount(n);
    for (uint32_t b = 0; b < count; ++b) {
        const BlockSpan s = Block(n, k, b);
        if (s.bits > s.positions) return false;
    }
    return true;
}

std::vector<uint8_t> Seal(const uint8_t key[32], const uint8_t *data, size_t data_size,
                          const uint8_t *header) {
    // The plaintext holds the method byte, the data length as four little-endian bytes, the data,
    // then zero padding up to the bucket; ParsePlain later rejects any nonzero padding.
    const uint64_t plain_size = Bucket(kPlainHeaderBytes + data_size);
    std::vector<uint8_t> plain, sealed;
    try {
        plain.assign(plain_size, 0);
        sealed.resize(SealedBytes(plain_size));
    } catch (const std::bad_alloc &) {
        // An empty vector is the failure result when either buffer cannot be allocated.
        return {};
    }
    plain[0] = kMethodStored;
    for (int b = 0; b < 4; ++b) plain[1 + b] = static_cast<uint8_t>(data_size >> (8 * b));
    if (data_size != 0) std::memcpy(plain.data() + kPlainHeaderBytes, data, data_size);

    crypto_secretstream_xchacha20poly1305_state st;
    if (header == nullptr) {
        // With no header given, init_push writes a fresh header into the first kHeaderBytes of the
        // output.
        crypto_secretstream_xchacha20poly1305_init_push(&st, sealed.data(), key);
    } else {
        // Pulling and pushing start from the same state: a chosen header.
        std::memcpy(sealed.data(), header, kHeaderBytes);
        crypto_secretstream_xchacha20poly1305_init_pull(&st, header, key);
    }
    size_t out = kHeaderBytes;
    for (uint64_t at = 0; at < plain_size; at += kChunkBytes) {
        const uint64_t len = plain_size - at < kChunkBytes ? plain_size - at : kChunkBytes;
        // Only the chunk that ends the plaintext gets TAG_FINAL, and Open checks for it, so a
        // cut-short stream fails.
        const bool last = at + len == plain_size;
        unsigned long long clen = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &st, sealed.data() + out, &clen, plain.data() + at, len, nullptr, 0,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                 : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        // Each chunk adds its length plus the overhead, so out ends at SealedBytes(plain_size),
        // the size reserved above.
        out += clen;
    }
    sodium_memzero(&st, sizeof st);
    WipeVector(plain);
    return sealed;
}

bool ParsePlain(const uint8_t *plain, size_t plain_size, std::vector<uint8_t> &data) {
    if (plain_size < kPlainHeaderBytes || plain[0] != kMethodStored) return false;
    uint64_t d = 0;
    for (int b = 0; b < 4; ++b) d |= static_cast<uint64_t>(plain[1 + b]) << (8 * b);
    // The stated length must fit in the plaintext after its header. The remaining bytes are
    // padding and must all be zero.
    if (d > plain_size - kPlainHeaderBytes) return false;
    const uint8_t *pad = plain + kPlainHeaderBytes + d;
    const size_t pad_size = plain_size - kPlainHeaderBytes - d;
    if (pad_size != 0 && !sodium_is_zero(pad, pad_size)) return false;
    try {
        data.assign(plain + kPlainHeaderBytes, plain + kPlainHeaderBytes + d);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool Open(const uint8_t key[32], const uint8_t *sealed, size_t sealed_size, uint64_t plain_bytes,
          std::vector<uint8_t> &data) {
    // Chunk boundaries come from plain_bytes alone. So before any decryption, it must be a bucket
    // whose sealed size equals the input length exactly.
    if (!IsBucket(plain_bytes) || SealedBytes(plain_bytes) != sealed_size) return false;
    std::vector<uint8_t> plain;
    try {
        plain.resize(plain_bytes);
    } catch (const std::bad_alloc &) {
        return false;
    }
    crypto_secretstream_xchacha20poly1305_state st;
    bool ok = crypto_secretstream_xchacha20poly1305_init_pull(&st, sealed, key) == 0;
    size_t in = kHeaderBytes;
    for (uint64_t at = 0; ok && at < plain_bytes; at += kChunkBytes) {
        const uint64_t len = plain_bytes - at < kChunkBytes ? plain_bytes - at : kChunkBytes;
        const bool last = at + len == plain_bytes;
        unsigned long long mlen = 0;
        unsigned char tag = 0;
        // Each chunk must authenticate, give back exactly the expected length, and carry TAG_FINAL
        // exactly when it is the last one. The loop stops at the first failure.
        ok = crypto_secretstream_xchacha20poly1305_pull(&st, plain.data() + at, &mlen, &tag,
                                                        sealed + in, len + kChunkOverhead, nullptr,
                                                        0) == 0 &&
             mlen == len &&
             tag == (last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                          : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        in += len + kChunkOverhead;
    }
    sodium_memzero(&st, sizeof st);
    ok = ok && ParsePlain(plain.data(), plain.size(), data);
    // The decrypted buffer is wiped whether or not parsing succeeds. data is assigned only inside
    // ParsePlain, after its checks pass.
    WipeVector(plain);
    return ok;
}

}  // namespace penombra
