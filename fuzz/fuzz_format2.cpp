// The format-2 reader on arbitrary samples, entered below the key derivation
// (Argon2id at libsodium's minimum limits): the salt lane, the keyed order,
// the length field, the trellis syndromes, the secretstream and the
// plaintext. The first byte chooses what the rest is:
//   even: [kind][width - 64][samples ...], an image; the seeds are stego
//         images whose mutations reach every check
//   odd:  [P: 3 bytes][sealed ...] opened under a fixed key, or, when the
//         second byte is odd, a plaintext to parse
#include "fuzz_support.h"
#include "penombra_internal.h"

#include <cstring>

using namespace penombra;

namespace format2_fuzz {
const uint8_t kKey[] = "fuzzing format two key";
const uint8_t kCipher[32] = {9, 8, 7};
}  // namespace format2_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace format2_fuzz;
    if (size < 3) return 0;
    if (data[0] % 2 == 1) {
        std::vector<uint8_t> out;
        if (data[1] % 2 == 1) {
            if (ParsePlain(data + 2, size - 2, out) && out.size() > size) {
                fuzz::fail("plaintext longer than its input", static_cast<long>(out.size()));
            }
            return 0;
        }
        if (size < 4) return 0;
        const uint64_t plain = data[1] | uint64_t{data[2]} << 8 | uint64_t{data[3]} << 16;
        if (Open(kCipher, data + 4, size - 4, plain, out) && out.size() + 5 > plain) {
            fuzz::fail("opened more than the plaintext holds", static_cast<long>(out.size()));
        }
        return 0;
    }
    penombra_image img{};
    img.channels = 1 + data[1] % 4;
    img.bit_depth = data[1] & 4 ? 16 : 8;
    img.width = 64 + data[2];
    img.row_stride = size_t{img.width} * img.channels * (img.bit_depth / 8);
    img.height = static_cast<uint32_t>((size - 3) / img.row_stride);
    if (img.height == 0) return 0;
    // Aligned for 16-bit samples.
    std::vector<uint16_t> samples((img.row_stride * img.height + 1) / 2);
    std::memcpy(samples.data(), data + 3, img.row_stride * img.height);
    img.samples = samples.data();
    const std::vector<uint16_t> before = samples;

    std::vector<uint8_t> out;
    const penombra_status st = Extract(&img, kKey, sizeof kKey - 1, nullptr, out, DeriveMinimum);
    if (st != PENOMBRA_OK && st != PENOMBRA_E_NOT_FOUND && st != PENOMBRA_E_IMAGE_TOO_SMALL) {
        fuzz::fail("extract status", st);
    }
    if (st != PENOMBRA_OK && !out.empty()) fuzz::fail("data without success", 0);
    if (st == PENOMBRA_OK && out.size() * 8 > img.row_stride * img.height) {
        fuzz::fail("more data than the image has bits", static_cast<long>(out.size()));
    }
    if (samples != before) fuzz::fail("extraction wrote the samples", 0);
    return 0;
}
