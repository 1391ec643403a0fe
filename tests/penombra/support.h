// Images and helpers for the format-2 tests.
#ifndef PENOMBRA_TEST_SUPPORT_H
#define PENOMBRA_TEST_SUPPORT_H

#include "penombra_internal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ptest {

// Samples and the descriptor that points at them (moves keep the pointer valid).
struct TestImage {
    std::vector<uint16_t> storage;  // aligned for 16-bit samples; 8-bit use its bytes
    penombra_image image{};
    TestImage() = default;
    TestImage(const TestImage &o) { *this = o; }
    TestImage &operator=(const TestImage &o) {
        storage = o.storage;
        image = o.image;
        if (o.image.samples == o.storage.data()) image.samples = storage.data();
        return *this;
    }
    uint8_t *Row(uint32_t y) {
        return static_cast<uint8_t *>(image.samples) + image.row_stride * y;
    }
    uint32_t Sample(uint32_t x, uint32_t y, uint32_t c);
    void SetSample(uint32_t x, uint32_t y, uint32_t c, uint32_t v);
    std::vector<uint8_t> Bytes() const;
};

// A photo-like picture: smooth shading, edges, texture and sensor noise;
// `pad` bytes after each row; alpha 0 in the left quarter when `holes`.
TestImage Photo(uint32_t width, uint32_t height, uint32_t channels, uint32_t depth, uint64_t seed,
                uint32_t pad = 0, bool holes = false);
TestImage FromGrey8(const std::vector<uint8_t> &grey, uint32_t width, uint32_t height);

// Reads a PNG (8 or 16 bits; grey, grey+alpha, RGB, RGBA) with libpng.
bool ReadPng(const std::string &path, TestImage &out);
bool WritePng(const std::string &path, TestImage &img);

std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed);
std::vector<uint8_t> Key(const char *text);

// Argon2id at libsodium's minimum limits: the layers below the key derivation.
extern const penombra::DeriveFn kFastDerive;

std::string DataDir();
std::vector<uint8_t> ReadFileBytes(const std::string &path);

}  // namespace ptest

#endif
