#pragma once
// Deflate with literals only (what zlib's Z_HUFFMAN_ONLY writes): blocks of
// kLiteralBlockBytes, each with Huffman codes of its own, or stored when
// coding would not make it smaller. zlib codes literals through a 16-bit bit
// buffer, a branch or two a bit; here a 64-bit buffer takes three codes
// between stores. On the filtered rows of a photo with data in its low bits
// this is several times faster than zlib, and the output is as large.
#include <cstddef>
#include <cstdint>

namespace velta {

// Literals in one block: as many as zlib puts in a block at memLevel 9.
constexpr size_t kLiteralBlockBytes = 32768;

// Room enough for LiteralDeflate of `n` bytes.
size_t LiteralDeflateBound(size_t n);

// Raw deflate of `data` into `out` (LiteralDeflateBound(n) bytes), ended by
// the final block when `last`, else by a sync flush (an empty stored block),
// so that pieces written one after another form one stream. Returns the
// bytes written.
size_t LiteralDeflate(const uint8_t *data, size_t n, bool last, uint8_t *out);

}  // namespace velta
