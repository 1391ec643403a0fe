// The PNG writer's literal-only deflate on any bytes, read back by zlib: the
// bytes cut in two pieces (where the first byte says), the first ended by a
// sync flush and the second by the final block, must inflate to the input.
// A second byte of 0xFF repeats the rest many times, for blocks whose codes
// are deep.
#include "driver/literal_deflate.h"
#include "fuzz_support.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Inflate(const std::vector<uint8_t> &stream, bool &ended) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) fuzz::fail("inflateInit2", 0);
    std::vector<uint8_t> out;
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uint8_t buf[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
        if (status == Z_BUF_ERROR) break;
    }
    ended = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

void Append(std::vector<uint8_t> &stream, const uint8_t *data, size_t n, bool last) {
    const size_t at = stream.size();
    const size_t bound = velta::LiteralDeflateBound(n);
    stream.resize(at + bound + 1);
    stream[at + bound] = 0x5A;  // a guard: the coder stays within its bound
    const size_t written = velta::LiteralDeflate(data, n, last, stream.data() + at);
    if (written > bound) fuzz::fail("past the bound", static_cast<long>(written));
    if (stream[at + bound] != 0x5A) fuzz::fail("wrote past the bound", static_cast<long>(n));
    stream.resize(at + written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    std::vector<uint8_t> input(data + 2, data + size);
    if (data[1] == 0xFF && !input.empty()) {
        const size_t unit = input.size();
        while (input.size() < 100000)
            input.insert(input.end(), input.begin(), input.begin() + unit);
    }
    const size_t cut = input.size() * data[0] / 255;
    std::vector<uint8_t> stream;
    Append(stream, input.data(), cut, false);
    Append(stream, input.data() + cut, input.size() - cut, true);
    bool ended = false;
    const std::vector<uint8_t> back = Inflate(stream, ended);
    if (!ended)
        fuzz::fail("the stream does not end where it should", static_cast<long>(stream.size()));
    if (back != input) fuzz::fail("inflated bytes differ", static_cast<long>(back.size()));
    return 0;
}
