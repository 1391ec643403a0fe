// Fixed-width LZW over one message block. The stored form is the code stream
// rotated by a third of its length.
#include "internal.h"

#include <string.h>

namespace ombra {
namespace {

constexpr int32_t kStackBytes = 4096;
constexpr int32_t kMaxChain = 4094;
// Headroom for the closing codes after the give-up test.
constexpr int32_t kMaxCompressInput = kBlockBufferBytes - 8;

}  // namespace

void rotate_stream(const uint8_t *stream, int32_t length, uint8_t *stored) {
    const int32_t k = length / 3;
    memcpy(stored, stream + k, static_cast<size_t>(length - k));
    memcpy(stored + (length - k), stream, static_cast<size_t>(k));
}

void unrotate_stream(const uint8_t *stored, int32_t length, uint8_t *stream) {
    const int32_t k = length / 3;
    memcpy(stream, stored + (length - k), static_cast<size_t>(k));
    memcpy(stream + k, stored, static_cast<size_t>(length - k));
}

int32_t lzw_trial(const uint8_t *data, int32_t length, int32_t width, int32_t beat, uint8_t *out) {
    if (width < 9 || width > 12 || length < 1 || length > kMaxCompressInput) return length;
    if (beat > length) beat = length;
    // The hash dictionary of 5003 slots with double hashing, one 32-bit word
    // per slot: prefix << 20 | suffix << 12 | code (codes in the table start
    // at 256, so 0 is an empty slot).
    uint32_t *slot = g_state.dict_slots;

    memset(slot, 0, kDictionarySlots * sizeof *slot);
    const uint32_t end_code = (1u << width) - 1;
    const int32_t max_code = static_cast<int32_t>(end_code) - 1;
    int32_t next = 256;
    // Codes enter `acc` from below, most significant bit first; `held` bits
    // are pending there, and whole 32-bit words leave for `out` (the stream
    // so far is `flushed` bytes plus the pending bits).
    int32_t flushed = 0;
    uint64_t acc = 0;
    int32_t held = 0;
    // For the bound below: where the current string began, the longest
    // string the dictionary holds, which byte pairs are strings, and (once
    // the dictionary is full) at how many of the remaining places one is.
    int32_t start = 0;
    int32_t longest = 1;
    int32_t until_bound = 0;
    uint64_t *const pair = g_state.dict_pairs;
    memset(pair, 0, kPairBits / 8);
    int32_t pairs_ahead = -1;

    auto emit = [&](uint32_t c) {
        acc = acc << width | c;
        held += width;
        if (held >= 32) {
            held -= 32;
            store_be32(out + flushed, static_cast<uint32_t>(acc >> held));
            flushed += 4;
        }
    };
    // Whole bytes of the stream so far.
    auto produced = [&] { return flushed + held / 8; };

    uint32_t prefix = data[0];
    for (int32_t i = 1; i < length; ++i) {
        const uint32_t c = data[i];
        const uint32_t key = prefix << 8 | c;
        int32_t h = static_cast<int32_t>((c << (width - 8)) ^ prefix);
        const int32_t step = h == 0 ? 1 : kDictionarySlots - h;
        uint32_t e;
        while ((e = slot[h]) != 0 && (e >> 12) != key) {
            h -= step;
            if (h < 0) h += kDictionarySlots;
        }
        if (e != 0) {
            prefix = e & 0xFFFu;
            continue;
        }
        if (next <= max_code) {
            slot[h] = key << 12 | static_cast<uint32_t>(next++);
            if (i - start + 1 > longest) longest = i - start + 1;
            if (prefix < 256) pair[key >> 6] |= 1ull << (key & 63);
        } else if (--until_bound < 0) {
            // With the dictionary full, every string of the rest of the input
            // is one code. Strings are at most `longest` bytes, and one of
            // two bytes or more starts only where its first two bytes are a
            // string themselves (every start of a string is one): so the
            // rest needs at least max(rest / longest, rest - pairs ahead *
            // (longest - 1)) codes, then the end code and the 0. Once even
            // that cannot end shorter than `beat`, stop: the full run would
            // give up too. Random data stops here as soon as the dictionary
            // is full. The pairs are counted once (later places only have
            // fewer), and the bound is looked at every few codes.
            until_bound = 32;
            // The count costs a pass over the rest: only for a stream that
            // has been no shorter than its input so far.
            if (pairs_ahead < 0 && 8 * flushed + held >= 8 * i) {
                pairs_ahead = 0;
                for (int32_t j = i; j + 1 < length; ++j) {
                    const uint32_t p2 = static_cast<uint32_t>(data[j]) << 8 | data[j + 1];
                    pairs_ahead += static_cast<int32_t>((pair[p2 >> 6] >> (p2 & 63)) & 1u);
                }
            }
            const int32_t rest = length - i;
            const int32_t by_length = (rest + longest - 1) / longest;
            const int32_t by_pairs = pairs_ahead < 0 ? 0 : rest - pairs_ahead * (longest - 1);
            const int32_t codes = by_length > by_pairs ? by_length : by_pairs;
            if ((8 * flushed + held + width * (codes + 3)) / 8 >= beat) return length;
        }
        // Once the stream reaches `beat` it can no longer win.
        if (produced() >= beat) return length;
        emit(prefix);
        prefix = c;
        start = i;
    }
    if (produced() + 3 > beat) return length;
    emit(prefix);
    emit(end_code);
    emit(0);  // pushes the end code's last bits out; the partial byte stays behind
    for (; held >= 8; held -= 8) out[flushed++] = static_cast<uint8_t>(acc >> (held - 8));
    return flushed < beat ? flushed : length;
}

int32_t lzw_compress(uint8_t *data, int32_t length, int32_t width, bool trial) {
    const int32_t n = lzw_trial(data, length, width, length, g_state.work_buffer);
    if (!trial && n < length) rotate_stream(g_state.work_buffer, n, data);
    return n;
}

int32_t lzw_expand(uint8_t *buffer, int32_t length, int32_t width, int32_t *status) {
    *status = 0;
    if (width < 9 || width > 12 || length <= 0 || length > kBlockBufferBytes) {
        *status = -3;
        return 0;
    }
    uint8_t *in = g_state.work_buffer;
    int32_t *prefix_of = g_state.dict_prefix;
    uint8_t *suffix_of = g_state.dict_suffix;

    unrotate_stream(buffer, length, in);

    const uint32_t end_code = (1u << width) - 1;
    const int32_t max_code = static_cast<int32_t>(end_code) - 1;
    const int64_t stream_bits = static_cast<int64_t>(length) * 8;
    int64_t used_bits = 0;
    int32_t next_in = 0;
    uint32_t acc = 0;
    int32_t held = 0;
    bool overrun = false;

    // Bytes past the stream read as zeros; a code that needs them means the
    // stream ended without its end code.
    auto read_code = [&]() -> uint32_t {
        while (held < 25) {
            uint32_t byte = next_in < length ? in[next_in] : 0u;
            ++next_in;
            acc |= byte << (24 - held);
            held += 8;
        }
        uint32_t c = acc >> (32 - width);
        acc <<= width;
        held -= width;
        used_bits += width;
        if (used_bits > stream_bits) overrun = true;
        return c;
    };

    uint8_t stack[kStackBytes];
    int32_t produced = 0;

    uint32_t old = read_code();
    if (overrun) {
        *status = -2;
        return 0;
    }
    if (old == end_code) {
        *status = -3;
        return 0;
    }
    if (old > 255) {
        *status = -2;
        return 0;
    }
    buffer[produced++] = static_cast<uint8_t>(old);
    uint8_t finchar = static_cast<uint8_t>(old);
    int32_t next = 256;

    for (;;) {
        const uint32_t code = read_code();
        if (overrun) {
            *status = -2;
            return 0;
        }
        if (code == end_code) break;
        int32_t top = 0;
        uint32_t c = code;
        if (static_cast<int32_t>(code) >= next) {
            // Only the string being defined right now may be named ahead.
            if (static_cast<int32_t>(code) > next) {
                *status = -2;
                return 0;
            }
            stack[top++] = finchar;
            c = old;
        }
        int32_t chain = 0;
        while (c > 255) {
            if (++chain > kMaxChain) {
                *status = -2;
                return 0;
            }
            stack[top++] = suffix_of[c];
            c = static_cast<uint32_t>(prefix_of[c]);
        }
        stack[top++] = static_cast<uint8_t>(c);
        finchar = static_cast<uint8_t>(c);
        while (top > 0) {
            if (produced >= kBlockBufferBytes) {
                *status = -1;
                return 0;
            }
            buffer[produced++] = stack[--top];
        }
        if (next <= max_code) {
            prefix_of[next] = static_cast<int32_t>(old);
            suffix_of[next] = finchar;
            ++next;
        }
        old = code;
    }
    return produced;
}

}  // namespace ombra
