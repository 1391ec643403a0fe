// The literal-only deflate, read back by zlib: pieces that end in a sync flush
// and a last piece form one stream; codes stay within 15 bits (7 for the
// code-length codes) however skewed the bytes; blocks that coding would not
// shrink are stored; the output stays within its bound and about as small as
// zlib's own Huffman-only output.
#include "driver/literal_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Next(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Raw inflate of a whole stream; empty with `ok` false when zlib refuses it
// or the final block does not end it.
Bytes Inflate(const Bytes &stream, bool &ok) {
    z_stream z{};
    ok = inflateInit2(&z, -15) == Z_OK;
    Bytes out;
    if (!ok) return out;
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uint8_t buf[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    ok = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

Bytes Deflated(const Bytes &data, bool last) {
    Bytes out(velta::LiteralDeflateBound(data.size()));
    out.resize(velta::LiteralDeflate(data.data(), data.size(), last, out.data()));
    return out;
}

size_t ZlibHuffmanSize(const Bytes &data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 9, Z_HUFFMAN_ONLY);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t n = out.size() - z.avail_out;
    deflateEnd(&z);
    return n;
}

struct Case {
    const char *name;
    size_t size;
    // The byte at i from a counter `r` of the case's own sequence.
    uint8_t (*byte)(size_t i, uint32_t r);
};

const Case kCases[] = {
    {"one_byte", 1, [](size_t, uint32_t) -> uint8_t { return 7; }},
    {"one_value_many_blocks", 100000, [](size_t, uint32_t) -> uint8_t { return 0; }},
    {"two_values", 40000, [](size_t i, uint32_t) -> uint8_t { return i % 3 ? 1 : 200; }},
    // Noise: coding saves nothing, so the blocks are stored.
    {"noise", 3 * 32768 + 5, [](size_t, uint32_t r) -> uint8_t { return static_cast<uint8_t>(r); }},
    // The low bits of a photo: a few values around zero, like filtered rows.
    {"filtered_rows", 200000,
     [](size_t, uint32_t r) -> uint8_t { return static_cast<uint8_t>((r % 9) - 4); }},
    // Counts of a Fibonacci series (1, 1, 2, 3, 5 ... 10946): the optimal
    // code of the first block is 18 bits deep.
    {"skewed_past_15_bits", 3 * 32768,
     [](size_t i, uint32_t) -> uint8_t {
         size_t x = i % 28656;  // the sum of the series
         uint8_t s = 0;
         for (size_t f = 1, g = 1; x >= f; ++s) {
             x -= f;
             const size_t h = f + g;
             f = g;
             g = h;
         }
         return s;
     }},
    {"block_edge_minus_one", 32767, [](size_t i, uint32_t) -> uint8_t { return (i * 7) & 15; }},
    {"block_edge", 32768, [](size_t i, uint32_t) -> uint8_t { return (i * 7) & 15; }},
    {"block_edge_plus_one", 32769, [](size_t i, uint32_t) -> uint8_t { return (i * 7) & 15; }},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class LiteralDeflate : public ::testing::TestWithParam<Case> {};

TEST_P(LiteralDeflate, ReadsBackAloneAndAsPiecesOfOneStream) {
    const Case &c = GetParam();
    Bytes data(c.size);
    uint32_t state = 42;
    for (size_t i = 0; i < data.size(); ++i) data[i] = c.byte(i, Next(state));

    const Bytes whole = Deflated(data, true);
    EXPECT_LE(whole.size() + 16, velta::LiteralDeflateBound(data.size()));
    bool ok = false;
    EXPECT_TRUE(Inflate(whole, ok) == data);
    EXPECT_TRUE(ok) << "zlib refused the stream";
    // No larger than zlib's own literal-only coding, give or take 0.5 %.
    EXPECT_LE(whole.size(), ZlibHuffmanSize(data) + ZlibHuffmanSize(data) / 200 + 8);

    // A piece that is not the last ends on a byte with a sync flush; the
    // pieces one after another are one stream.
    const size_t cut = data.size() / 3;
    const Bytes head(data.begin(), data.begin() + static_cast<long>(cut));
    const Bytes tail(data.begin() + static_cast<long>(cut), data.end());
    Bytes stream = Deflated(head, false);
    ASSERT_GE(stream.size(), 4u);
    EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0, 0, 0xFF, 0xFF}));
    const Bytes rest = Deflated(tail, true);
    stream.insert(stream.end(), rest.begin(), rest.end());
    EXPECT_TRUE(Inflate(stream, ok) == data);
    EXPECT_TRUE(ok);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LiteralDeflate, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) {
                             return std::string(p.param.name);
                         });

TEST(LiteralDeflateEdges, AnEmptyLastPieceEndsTheStream) {
    const Bytes head = {1, 2, 3, 3, 3};
    Bytes stream = Deflated(head, false);
    const Bytes end = Deflated({}, true);
    stream.insert(stream.end(), end.begin(), end.end());
    bool ok = false;
    EXPECT_TRUE(Inflate(stream, ok) == head);
    EXPECT_TRUE(ok);
}

}  // namespace
