// Seeds of the format-2 fuzz target: stego images of each kind hidden below
// the key derivation, a clean one, a sealed stream and a plaintext.
#include "fuzz_support.h"
#include "penombra_internal.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace penombra;

namespace {

const uint8_t kKey[] = "fuzzing format two key";
const uint8_t kCipher[32] = {9, 8, 7};

// Creates the folder first and stops the run through fuzz::fail if the seed cannot be written.
void Save(const std::string &dir, const std::string &name, const std::vector<uint8_t> &b) {
    std::filesystem::create_directories(dir);
    if (!fuzz::write_bytes(dir + "/" + name, b.data(), b.size())) fuzz::fail("seed", 0);
}

// [0][kind][width - 64][samples]: noisy samples, then data hidden in them.
std::vector<uint8_t> Image(uint8_t kind, uint32_t width, uint32_t height, size_t data_size,
                           bool hide) {
    penombra_image img{};
    // Kinds 0-3 give one to four channels, and bit 2 selects 16-bit samples: kind 2 is three
    // channels of 8 bits, kind 4 is one channel of 16 bits.
    img.channels = 1 + kind % 4;
    img.bit_depth = kind & 4 ? 16 : 8;
    img.width = width;
    img.height = height;
    img.row_stride = size_t{width} * img.channels * (img.bit_depth / 8);
    // Stored as uint16_t and rounded up so 16-bit samples stay aligned: 5 bytes need 3 elements.
    std::vector<uint16_t> samples((img.row_stride * height + 1) / 2);
    uint32_t r = 77;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(samples.data());
    for (size_t i = 0; i < img.row_stride * height; ++i) {
        r = r * 1103515245u + 12345u;
        // Each byte is 100 plus i % 97 (0-96) plus noise (0-15), so it stays within 100-211 and
        // never reaches 0 or 255.
        bytes[i] = static_cast<uint8_t>(100 + (i % 97) + ((r >> 16) & 15));
    }
    img.samples = samples.data();
    if (hide) {
        std::vector<uint8_t> data(data_size);
        for (size_t i = 0; i < data_size; ++i) data[i] = static_cast<uint8_t>(i * 7);
        if (Hide(&img, data.data(), data.size(), kKey, sizeof kKey - 1, PENOMBRA_POLICY_MOST,
                 nullptr, nullptr, DeriveMinimum) != PENOMBRA_OK) {
            fuzz::fail("seed hide", kind);
        }
    }
    // out[0] stays zero; width sits in one byte as width - 64, so only widths 64-319 fit.
    std::vector<uint8_t> out(3 + img.row_stride * height);
    out[1] = kind;
    out[2] = static_cast<uint8_t>(width - 64);
    std::memcpy(out.data() + 3, bytes, img.row_stride * height);
    return out;
}

}  // namespace

void make_format2_seeds(const std::string &folder) {
    const std::string dir = folder + "/format2";
    Save(dir, "grey8", Image(0, 96, 96, 300, true));
    Save(dir, "grey8-empty", Image(0, 96, 96, 0, true));
    Save(dir, "rgb8", Image(2, 64, 48, 200, true));
    Save(dir, "rgba8", Image(3, 64, 48, 100, true));
    Save(dir, "grey16", Image(4, 96, 96, 300, true));
    Save(dir, "clean", Image(0, 96, 96, 0, false));
    std::vector<uint8_t> sealed = Seal(kCipher, reinterpret_cast<const uint8_t *>("seed"), 4);
    const uint64_t plain = Bucket(kPlainHeaderBytes + 4);
    // Only the low three bytes of the bucket size are stored, least significant first.
    std::vector<uint8_t> s = {1, static_cast<uint8_t>(plain), static_cast<uint8_t>(plain >> 8),
                              static_cast<uint8_t>(plain >> 16)};
    s.insert(s.end(), sealed.begin(), sealed.end());
    Save(dir, "sealed", s);
    // The 3,0,0,0 is 3 in four little-endian bytes, matching the three bytes "abc" that follow.
    std::vector<uint8_t> p = {1, 1, kMethodStored, 3, 0, 0, 0, 'a', 'b', 'c'};
    // Zero padding brings the seed to 66 bytes.
    p.resize(2 + 64, 0);
    Save(dir, "plaintext", p);
}
