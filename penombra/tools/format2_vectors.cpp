// Prints the test vectors of docs/format2.md from the library itself, so that
// the page and the code cannot drift apart unnoticed (tests/penombra checks a
// few of them too).
#include "penombra_internal.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace penombra;

namespace {

// Prints the label, then each byte as two lowercase hex digits, then a newline.
void Hex(const char *label, const uint8_t *p, size_t n) {
    std::printf("%s", label);
    for (size_t i = 0; i < n; ++i) std::printf("%02x", p[i]);
    std::printf("\n");
}

}  // namespace

int main() {
    // libsodium must be initialised before any call into it; if that fails, the program exits with
    // status 1.
    if (sodium_init() < 0) return 1;
    uint8_t key[32];
    // Sets the key bytes to 0, 1, ..., 31, as the headings print it.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);

    std::printf("## key stream, key 000102...1f\n");
    {
        // Each block builds its own KeyStream, so every listing starts at the beginning of the
        // stream instead of continuing the previous one.
        KeyStream ks(key);
        std::printf("words:");
        for (int i = 0; i < 8; ++i) std::printf(" %08x", ks.Next());
        std::printf("\n");
    }
    // Uses three bounds, from small to near the top of the 32-bit range, each drawn from a fresh
    // stream.
    for (uint32_t bound : {10u, 1000u, 3000000000u}) {
        KeyStream ks(key);
        std::printf("Uniform(%u) x 8:", bound);
        for (int i = 0; i < 8; ++i) std::printf(" %u", ks.Uniform(bound));
        std::printf("\n");
    }
    {
        KeyStream ks(key, 5);
        std::printf("stream 5 words:");
        for (int i = 0; i < 4; ++i) std::printf(" %08x", ks.Next());
        std::printf("\n");
    }
    {
        std::printf(
            "\n## keyed order of 10 elements (no salt lane, one bucket), key 000102...1f\n");
        Order order;
        KeyedOrder(key, 10, {}, order, nullptr);
        for (uint32_t e : order) std::printf("%u ", e);
        std::printf("\n");
    }

    std::printf("\n## Argon2id (moderate) and subkeys\n");
    const char *text = "correcthorsebatterystaple42";
    uint8_t salt[16], master[32], sub[32];
    for (int i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(i);
    std::printf("key bytes: \"%s\"\n", text);
    Hex("salt:      ", salt, 16);
    // Exits with status 1 if derivation fails, so no vector is ever printed from an unset master
    // key.
    if (!DeriveModerate(reinterpret_cast<const uint8_t *>(text), std::strlen(text), salt, master)) {
        return 1;
    }
    Hex("master:    ", master, 32);
    // Prints subkeys 1 to 3, all derived from the same master key.
    for (int id = 1; id <= 3; ++id) {
        Subkey(master, id, sub);
        std::printf("subkey %d:  ", id);
        Hex("", sub, 32);
    }

    std::printf("\n## salt lane of a 128 x 64 grey image (8192 elements)\n");
    {
        const std::vector<uint32_t> lane = SaltLane(128, 64, 8192);
        std::printf("first 8:");
        for (int i = 0; i < 8; ++i) std::printf(" %u", lane[i]);
        std::printf("\nlast: %u\n", lane.back());
        Order order;
        Subkey(master, kKdfSubkeyOrder, sub);
        KeyedOrder(sub, 8192, lane, order, nullptr);
        std::printf("keyed order (subkey 1 above), %zu positions; first 8:", order.size());
        for (int i = 0; i < 8; ++i) std::printf(" %u", order[i]);
        std::printf("\nlast: %u\n", order.back());
    }
    std::printf("\n## keyed order of a 400 x 300 RGB image (360000 elements), subkey 1 above\n");
    {
        const std::vector<uint32_t> lane = SaltLane(400, 300, 360000);
        // Only the elements left after the salt lane are split into buckets.
        const uint32_t m = 360000 - kSaltLaneElements;
        const int beta = BucketBits(m);
        std::printf("M = %u, %u buckets; bucket sizes:", m, 1u << beta);
        // Bucket sizes from the halves of stream 0, as a reader would count them.
        std::vector<uint8_t> bytes(size_t{2} * m + 64, 0);
        const uint8_t nonce[12] = {0};
        // An all-zero nonce with counter 0, XORed over a zeroed buffer, leaves bytes equal to the
        // raw ChaCha20 keystream under the subkey.
        crypto_stream_chacha20_ietf_xor_ic(bytes.data(), bytes.data(), bytes.size(), nonce, 0, sub);
        std::vector<uint32_t> sizes(1u << beta, 0);
        for (uint32_t r = 0; r < m; ++r) {
            // Each element reads two bytes as a little-endian 16-bit value (the shift binds
            // tighter than |), and its top beta bits name the bucket. With beta = 4, the value
            // 0xA000 shifts right by 12 to give bucket 10.
            ++sizes[(bytes[2 * r] | bytes[2 * r + 1] << 8) >> (16 - beta)];
        }
        for (uint32_t n : sizes) std::printf(" %u", n);
        Order order;
        KeyedOrder(sub, 360000, lane, order, nullptr);
        std::printf("\nfirst 8:");
        for (int i = 0; i < 8; ++i) std::printf(" %u", order[i]);
        // Uses sizes[0], the count of bucket 0, as the index of the next position in the order.
        std::printf("\nposition %u (first of bucket 1): %u\nlast: %u\n", sizes[0], order[sizes[0]],
                    order.back());
    }

    std::printf("\n## STC syndrome, n = 23, k = 5 (widths 4 and 5)\n");
    {
        // The row spans i * 23 / 5 give boundaries 0, 4, 9, 13, 18 and 23, so the five rows have
        // widths 4, 5, 4, 5 and 5.
        const uint32_t n = 23, k = 5;
        uint8_t y[n], m[k];
        std::printf("y:");
        for (uint32_t j = 0; j < n; ++j) {
            // Builds a fixed 0/1 pattern from j alone, so the vector needs no random input.
            y[j] = static_cast<uint8_t>((j * 7 + j / 3) % 3 == 0);
            std::printf(" %u", y[j]);
        }
        StcExtract(y, n, k, m);
        std::printf("\nm:");
        for (uint32_t i = 0; i < k; ++i) std::printf(" %u", m[i]);
        std::printf("\n");
    }

    std::printf("\n## buckets\n");
    // Each length is rounded to its bucket, and the sealed size adds the header and per-chunk
    // overhead for that bucket.
    for (uint64_t l : {5ull, 64ull, 65ull, 100ull, 1000ull, 4101ull, 65541ull, 1000000ull}) {
        std::printf("Bucket(%llu) = %llu, sealed %llu bytes\n", static_cast<unsigned long long>(l),
                    static_cast<unsigned long long>(Bucket(l)),
                    static_cast<unsigned long long>(SealedBytes(Bucket(l))));
    }

    std::printf("\n## sealed content: cipher key 4242...42, data \"Velta\"\n");
    {
        uint8_t ck[32];
        std::memset(ck, 0x42, 32);
        const uint8_t data[] = {'V', 'e', 'l', 't', 'a'};
        // Seal's fourth argument is left to its default here. If allocation fails, Seal returns an
        // empty vector and only the label is printed.
        const std::vector<uint8_t> sealed = Seal(ck, data, sizeof data);
        Hex("sealed:    ", sealed.data(), sealed.size());
    }
    return 0;
}
