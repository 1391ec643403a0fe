#include "driver/literal_deflate.h"

#include <algorithm>
#include <cstring>

namespace velta {

namespace {

constexpr int kLiterals = 257;  // the bytes and the end of the block
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kLengthCodes = 19;
constexpr int kMaxLengthCodeBits = 7;
// The order in which a block header gives the lengths of the length codes.
constexpr uint8_t kLengthCodeOrder[kLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// Eight bytes of `v`, least significant first.
inline void StoreLe64(uint8_t *p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

// Bits go out least significant first, as deflate wants them.
struct BitWriter {
    uint8_t *out;
    size_t pos = 0;
    uint64_t buf = 0;
    int count = 0;  // bits in `buf`, fewer than 8 after flush()

    explicit BitWriter(uint8_t *o) : out(o) {}

    // At most 32 bits at once.
    void put(uint32_t bits, int n) {
        buf |= static_cast<uint64_t>(bits) << count;
        count += n;
        if (count >= 32) {
            flush();
        }
    }
    // Whole bytes out (`count` is below 64 here); writes 8 bytes, of which
    // the ones after the whole bytes are overwritten later (the bound leaves
    // room for them).
    void flush() {
        StoreLe64(out + pos, buf);
        pos += static_cast<size_t>(count >> 3);
        buf >>= (count & ~7);
        count &= 7;
    }
    // Pads with zero bits to a byte boundary.
    void align() {
        flush();
        if (count > 0) {
            out[pos++] = static_cast<uint8_t>(buf);
            buf = 0;
            count = 0;
        }
    }
};

uint32_t Reversed(uint32_t code, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) {
        r = r << 1 | (code & 1u);
        code >>= 1;
    }
    return r;
}

// Lengths of an optimal prefix code for the frequencies, none over `limit`
// bits; unused symbols get 0. When the optimal code is too deep, the
// frequencies are flattened (halved, kept above zero) and the code made
// again: any lengths that fill the code space are a valid deflate code.
// At least two symbols must be used.
void CodeLengths(const uint32_t *freq, int n, int limit, uint8_t *lengths) {
    uint32_t f[kLiterals];
    std::copy(freq, freq + n, f);
    int order[kLiterals];
    uint32_t weight[2 * kLiterals];
    int parent[2 * kLiterals];
    int depth[2 * kLiterals];
    for (;;) {
        int m = 0;
        for (int s = 0; s < n; ++s) {
            if (f[s] != 0) order[m++] = s;
        }
        std::stable_sort(order, order + m, [&](int a, int b) { return f[a] < f[b]; });
        for (int i = 0; i < m; ++i) weight[i] = f[order[i]];
        // Two queues: the leaves in order, and the inner nodes, which are made
        // in order of weight; the next node joins the two lightest fronts.
        int leaf = 0, inner = m, made = m;
        const auto take = [&]() {
            if (leaf < m && (inner == made || weight[leaf] <= weight[inner])) return leaf++;
            return inner++;
        };
        while (made < 2 * m - 1) {
            const int a = take();
            const int b = take();
            weight[made] = weight[a] + weight[b];
            parent[a] = parent[b] = made;
            ++made;
        }
        // Parents come after their children: from the root down.
        int deepest = 0;
        depth[made - 1] = 0;
        for (int k = made - 2; k >= 0; --k) {
            depth[k] = depth[parent[k]] + 1;
            deepest = std::max(deepest, depth[k]);
        }
        if (deepest <= limit) {
            std::fill(lengths, lengths + n, uint8_t{0});
            for (int i = 0; i < m; ++i) lengths[order[i]] = static_cast<uint8_t>(depth[i]);
            return;
        }
        for (int s = 0; s < n; ++s) {
            if (f[s] != 0) f[s] = (f[s] >> 1) | 1u;
        }
    }
}

// Canonical codes for the lengths, bit-reversed for writing.
void Codes(const uint8_t *lengths, int n, uint32_t *codes) {
    int count[kMaxCodeBits + 1] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    uint32_t next[kMaxCodeBits + 2] = {};
    uint32_t code = 0;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < n; ++s) {
        codes[s] = lengths[s] == 0 ? 0 : Reversed(next[lengths[s]]++, lengths[s]);
    }
}

// Makes sure at least two symbols are used (a one-symbol code is not a
// complete code, and decoders differ on it).
void AtLeastTwo(uint32_t *freq, int n) {
    int used = 0;
    for (int s = 0; s < n; ++s) used += freq[s] != 0 ? 1 : 0;
    for (int s = 0; s < n && used < 2; ++s) {
        if (freq[s] == 0) {
            freq[s] = 1;
            ++used;
        }
    }
}

struct LengthSymbol {
    uint8_t symbol;
    uint8_t extra;
};

// The code lengths of both alphabets in run-length form (16: repeat the
// previous 3-6 times, 17: 3-10 zeros, 18: 11-138 zeros).
int RunLengths(const uint8_t *lengths, int n, LengthSymbol *out) {
    int k = 0;
    for (int i = 0; i < n;) {
        const uint8_t v = lengths[i];
        int run = 1;
        while (i + run < n && lengths[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            while (run >= 11) {
                const int r = std::min(run, 138);
                out[k++] = {18, static_cast<uint8_t>(r - 11)};
                run -= r;
            }
            if (run >= 3) {
                out[k++] = {17, static_cast<uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            out[k++] = {v, 0};
            --run;
            while (run >= 3) {
                const int r = std::min(run, 6);
                out[k++] = {16, static_cast<uint8_t>(r - 3)};
                run -= r;
            }
        }
        while (run-- > 0) out[k++] = {v, 0};
    }
    return k;
}

int ExtraBits(int symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

void StoredBlock(BitWriter &w, const uint8_t *data, size_t n, bool final_block) {
    w.put(final_block ? 1u : 0u, 3);  // BFINAL, BTYPE 00
    w.align();
    const uint16_t len = static_cast<uint16_t>(n);
    const uint8_t header[4] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                               static_cast<uint8_t>(~len), static_cast<uint8_t>(~len >> 8)};
    std::memcpy(w.out + w.pos, header, 4);
    if (n > 0) std::memcpy(w.out + w.pos + 4, data, n);
    w.pos += 4 + n;
}

void Block(BitWriter &w, const uint8_t *data, size_t n, bool final_block) {
    uint32_t freq[kLiterals] = {};
    {
        // Four counts, so that runs of one byte do not wait on one counter.
        uint32_t part[4][256] = {};
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++part[0][data[i]];
            ++part[1][data[i + 1]];
            ++part[2][data[i + 2]];
            ++part[3][data[i + 3]];
        }
        for (; i < n; ++i) ++part[0][data[i]];
        for (int s = 0; s < 256; ++s) freq[s] = part[0][s] + part[1][s] + part[2][s] + part[3][s];
    }
    freq[kEndOfBlock] = 1;  // with a byte at least, two symbols are used
    uint8_t lengths[kLiterals + 2];
    CodeLengths(freq, kLiterals, kMaxCodeBits, lengths);
    // No distances are used, but as zlib does, two codes of one bit each.
    lengths[kLiterals] = lengths[kLiterals + 1] = 1;

    LengthSymbol runs[kLiterals + 2];
    const int run_count = RunLengths(lengths, kLiterals + 2, runs);
    uint32_t length_freq[kLengthCodes] = {};
    for (int i = 0; i < run_count; ++i) ++length_freq[runs[i].symbol];
    AtLeastTwo(length_freq, kLengthCodes);
    uint8_t length_lengths[kLengthCodes];
    CodeLengths(length_freq, kLengthCodes, kMaxLengthCodeBits, length_lengths);
    int header_codes = kLengthCodes;
    while (header_codes > 4 && length_lengths[kLengthCodeOrder[header_codes - 1]] == 0) {
        --header_codes;
    }

    uint64_t bits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(header_codes);
    for (int i = 0; i < run_count; ++i) {
        bits += length_lengths[runs[i].symbol] + static_cast<uint64_t>(ExtraBits(runs[i].symbol));
    }
    for (int s = 0; s < kLiterals; ++s) bits += static_cast<uint64_t>(freq[s]) * lengths[s];
    // A stored block: its header, at most 7 bits of padding, LEN and NLEN.
    if (bits >= 3 + 7 + 32 + 8 * static_cast<uint64_t>(n)) {
        StoredBlock(w, data, n, final_block);
        return;
    }

    w.put(final_block ? 1u : 0u, 1);
    w.put(2, 2);                // dynamic codes
    w.put(kLiterals - 257, 5);  // HLIT
    w.put(2 - 1, 5);            // HDIST
    w.put(static_cast<uint32_t>(header_codes - 4), 4);
    for (int i = 0; i < header_codes; ++i) w.put(length_lengths[kLengthCodeOrder[i]], 3);
    uint32_t length_codes[kLengthCodes];
    Codes(length_lengths, kLengthCodes, length_codes);
    for (int i = 0; i < run_count; ++i) {
        const int s = runs[i].symbol;
        w.put(length_codes[s], length_lengths[s]);
        if (ExtraBits(s) > 0) w.put(runs[i].extra, ExtraBits(s));
    }

    uint32_t codes[kLiterals];
    Codes(lengths, kLiterals, codes);
    // Code and length of each byte in one word; three codes (45 bits at
    // most) join the fewer than 8 bits left after a flush.
    uint32_t entry[256];
    for (int s = 0; s < 256; ++s) entry[s] = codes[s] | static_cast<uint32_t>(lengths[s]) << 16;
    w.flush();
    uint64_t buf = w.buf;
    int count = w.count;
    size_t pos = w.pos;
    uint8_t *const out = w.out;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t a = entry[data[i]], b = entry[data[i + 1]], c = entry[data[i + 2]];
        buf |= static_cast<uint64_t>(a & 0xFFFFu) << count;
        count += static_cast<int>(a >> 16);
        buf |= static_cast<uint64_t>(b & 0xFFFFu) << count;
        count += static_cast<int>(b >> 16);
        buf |= static_cast<uint64_t>(c & 0xFFFFu) << count;
        count += static_cast<int>(c >> 16);
        StoreLe64(out + pos, buf);
        pos += static_cast<size_t>(count >> 3);
        buf >>= (count & ~7);
        count &= 7;
    }
    w.buf = buf;
    w.count = count;
    w.pos = pos;
    for (; i < n; ++i) w.put(codes[data[i]], lengths[data[i]]);
    w.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
}

}  // namespace

size_t LiteralDeflateBound(size_t n) {
    // Every block at most a stored block's size, then the ending and the
    // 8 bytes the bit writer may touch beyond its end.
    return n + 6 * (n / kLiteralBlockBytes + 1) + 6 + 8 + 8;
}

size_t LiteralDeflate(const uint8_t *data, size_t n, bool last, uint8_t *out) {
    BitWriter w(out);
    size_t done = 0;
    while (done < n) {
        const size_t piece = std::min(kLiteralBlockBytes, n - done);
        Block(w, data + done, piece, last && done + piece == n);
        done += piece;
    }
    if (!last) {
        StoredBlock(w, nullptr, 0, false);  // the sync flush
    } else if (n == 0) {
        StoredBlock(w, nullptr, 0, true);
    }
    w.align();
    return w.pos;
}

}  // namespace velta
