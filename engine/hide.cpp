// hide_message: blocks of the message file, sealed, compressed when it pays,
// enciphered and spread over key-chosen carrier bytes; then balancing to the
// end of the image the message completed in.
#include "byte_groups.h"
#include "carrier_walk.h"

#include <string.h>

namespace ombra {
namespace {

struct HideRun {
    EngineState &s = g_state;
    int msg_fd = -1;
    int32_t status = 0;
    CarrierWalk walk;
    int32_t debt[256] = {};

    uint8_t *block = nullptr;
    int32_t block_len = 0;
    // Bits of the block not yet embedded: `have` of them in `bits` (next
    // lowest), then the block's bytes from `next_byte` on.
    int32_t next_byte = 0;
    uint64_t bits = 0;
    int32_t have = 0;
    int32_t block_counter = 0;
    bool need_block = true;
    bool end_produced = false;
    bool complete = false;
    bool finished = false;

    void encipher(uint8_t *payload, int32_t length);
    void produce_block();
    void open_image();
    void next_chunk();
    void embed_bytes();
    void balance_bytes();
};

// Two draws per byte: the key byte to add, then the byte to XOR.
void HideRun::encipher(uint8_t *payload, int32_t length) {
    const uint8_t *key = s.ks.key;
    uint8_t draws[2 * kCipherPiece + 1];
    for (int32_t done = 0; done < length; done += kCipherPiece) {
        const int32_t n = length - done < kCipherPiece ? length - done : kCipherPiece;
        minstd_bytes(s.ks.minstd, draws, 2 * n);
        uint8_t *p = payload + done;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t y = static_cast<uint8_t>(p[i] + key[draws[2 * i] % 64]);
            p[i] = static_cast<uint8_t>(y ^ draws[2 * i + 1]);
        }
    }
    wipe(draws, sizeof draws);
}

void HideRun::produce_block() {
    uint8_t *payload = block + 4;
    const int64_t n = read_full(msg_fd, payload, kMessageBlockBytes);
    if (n < 0) {
        status = OMBRA_E_MESSAGE_READ;
        return;
    }
    uint32_t width = 0, kind = 0;
    int32_t length = 0;
    if (n == 0) {
        if (end_produced) {
            complete = true;
            return;
        }
        end_produced = true;
        width = 255;
        kind = 2;
    } else {
        md5(payload, static_cast<size_t>(n), payload + n);
        length = static_cast<int32_t>(n) + OMBRA_DIGEST_BYTES;
        if (length >= 256) {
            // The shortest stream wins and a tie keeps the smaller width:
            // from 12 down, a width needs only to match the best so far, and
            // a trial stops once it cannot. The best stream stays in its
            // buffer while the next trial writes into the other.
            int32_t best = length, best_width = 0;
            uint8_t *trial_out = s.work_buffer;
            uint8_t *best_out = s.spare_buffer;
            for (int32_t w = 12; w >= 9; --w) {
                const int32_t beat = best_width == 0 ? length : best + 1;
                const int32_t trial = lzw_trial(payload, length, w, beat, trial_out);
                if (trial < beat) {
                    best = trial;
                    best_width = w;
                    uint8_t *const kept = trial_out;
                    trial_out = best_out;
                    best_out = kept;
                }
            }
            if (best_width != 0) {
                rotate_stream(best_out, best, payload);
                length = best;
                width = static_cast<uint32_t>(best_width);
                kind = 1;
            }
        }
        encipher(payload, length);
    }
    if (block_counter >= s.block_limit) {
        status = OMBRA_E_TOO_MANY_BLOCKS;
        return;
    }
    const uint32_t header = (width << 24 | kind << 16 | static_cast<uint32_t>(length)) +
                            s.ks.block_masks[block_counter];
    ++block_counter;
    store_le32(block, header);
    block_len = 4 + length;
    next_byte = 0;
    bits = 0;
    have = 0;
    need_block = false;
}

void HideRun::open_image() {
    status = walk.open_image();
    memset(debt, 0, sizeof debt);
}

void HideRun::next_chunk() {
    status = walk.next_chunk();
    if (status != 0 || walk.len > 0) return;
    if (complete) {
        finished = true;
    } else {
        open_image();
    }
}

// The per-byte loops work on locals: stores through the byte pointers could
// alias any member, and would make the compiler reload them for every byte.
//
// Embedding goes sixteen bytes at a time while the block has more bits left
// than sixteen bytes can take: the carry decisions of the draws form a mask,
// and the next bits are spread over its set positions at once. Near the end
// of a block it goes byte by byte, so the block ends at the very byte that
// takes its last bit and the next byte starts the next block.
void HideRun::embed_bytes() {
    uint8_t *const bytes = walk.chunk;
    const int32_t end = walk.len;
    const uint32_t cut = static_cast<uint32_t>(walk.cut);
    const CutoffGroups cutoff(walk.cut);
    int32_t *const owed = debt;
    int32_t at = walk.pos;
    while (at < end) {
        if (need_block) {
            produce_block();
            if (status != 0) break;
            if (complete) {
                ++at;  // the byte that noticed the end takes no draw
                break;
            }
        }
        walk.lcg.ensure_batch();
        int32_t stop = end - at;
        if (stop > LcgStream::kBatch) stop = LcgStream::kBatch;
        stop += at;
        const uint8_t *const draws = walk.lcg.buf + walk.lcg.head;
        const int32_t first = at;
        const uint8_t *const blk = block;
        const int32_t blk_len = block_len;
        int32_t next = next_byte;
        uint64_t supply = bits;
        int32_t left = have;
        for (; at + 16 <= stop; at += 16) {
            if (left < 17) {
                while (left <= 56 && next < blk_len) {
                    supply |= static_cast<uint64_t>(blk[next++]) << left;
                    left += 8;
                }
                if (left < 17) break;
            }
            uint32_t carry, low;
            cutoff.masks16(draws + (at - first), bytes + at, carry, low);
            for (int half = 0; half < 2; ++half) {
                const uint32_t c = (carry >> (8 * half)) & 0xFFu;
                const uint32_t flips = ((low >> (8 * half)) ^ scatter8(supply, c)) & c;
                supply >>= kGroups.count[c];
                left -= kGroups.count[c];
                uint8_t *const b = bytes + at + 8 * half;
                const uint64_t flipped = kGroups.spread[flips];
                store_le64(b, load_le64(b) ^ flipped);
                // Every byte adds 0 or 1 to the debt of its new value: no branch.
                uint8_t one[8];
                store_le64(one, flipped);
                owed[b[0]] += one[0];
                owed[b[1]] += one[1];
                owed[b[2]] += one[2];
                owed[b[3]] += one[3];
                owed[b[4]] += one[4];
                owed[b[5]] += one[5];
                owed[b[6]] += one[6];
                owed[b[7]] += one[7];
            }
        }
        for (; at < stop; ++at) {
            if (draws[at - first] >= cut) continue;
            if (left == 0) {
                supply = blk[next++];
                left = 8;
            }
            const uint32_t x = bytes[at];
            const uint32_t nx = (x & 0xFEu) | static_cast<uint32_t>(supply & 1u);
            supply >>= 1;
            --left;
            bytes[at] = static_cast<uint8_t>(nx);
            owed[nx] += nx != x ? 1 : 0;
            if (left == 0 && next == blk_len) {
                need_block = true;
                ++at;
                break;
            }
        }
        next_byte = next;
        bits = supply;
        have = left;
        walk.lcg.head += at - first;
    }
    walk.pos = at;
}

// A byte repays a debt of its value without a draw; otherwise an odd draw
// flips it and the new value owes one.
//
// Eight bytes are read as one word and written back as one: storing each byte
// where the next is read made every read wait for the store before it (the
// processor checks such loads against stores coarsely): twice the time.
void HideRun::balance_bytes() {
    uint8_t *const bytes = walk.chunk;
    const int32_t end = walk.len;
    int32_t *const owed = debt;
    int32_t at = walk.pos;
    // Bytes this close to the chunk start only repay debt; they take no draw.
    const int32_t q_min = walk.grey ? 2 : 4;
    for (; at < end && at < q_min; ++at) {
        const uint32_t x = bytes[at];
        if (owed[x] > 0) {
            --owed[x];
            bytes[at] = static_cast<uint8_t>(x ^ 1u);
        }
    }
    while (at < end) {
        walk.lcg.ensure_batch();
        int32_t stop = end - at;
        if (stop > LcgStream::kBatch) stop = LcgStream::kBatch;
        stop += at;
        const uint8_t *const draws = walk.lcg.buf + walk.lcg.head;
        const uint8_t *draw = draws;
        // Returns 1 when the byte flips.
        const auto settle = [owed, &draw](uint32_t x) -> uint32_t {
            const int32_t own = owed[x];
            // Debts are never negative: the sign bit of -own says "owes".
            const uint32_t repay = (0u - static_cast<uint32_t>(own)) >> 31;
            // A draw is read even when repaying, but then not used up.
            const uint32_t noise = *draw & (repay ^ 1u);
            draw += repay ^ 1u;
            owed[x] = own - static_cast<int32_t>(repay);
            owed[x ^ 1u] += static_cast<int32_t>(noise);
            return repay | noise;
        };
        for (; at + 8 <= stop; at += 8) {
            const uint64_t word = load_le64(bytes + at);
            uint64_t flips = 0;
            for (int k = 0; k < 8; ++k) {
                flips |=
                    static_cast<uint64_t>(settle(static_cast<uint32_t>(word >> (8 * k)) & 0xFFu))
                    << (8 * k);
            }
            store_le64(bytes + at, word ^ flips);
        }
        for (; at < stop; ++at) bytes[at] = static_cast<uint8_t>(bytes[at] ^ settle(bytes[at]));
        walk.lcg.head += static_cast<int32_t>(draw - draws);
    }
    walk.pos = at;
}

}  // namespace
}  // namespace ombra

using namespace ombra;

extern "C" OMBRA_API int32_t hide_message(void) {
    EngineState &s = g_state;
    // Refused before any file is touched: no buffers, settings for another
    // direction, or a key stream already spent by an earlier run.
    if (!s.allocated || !s.settings_valid || !s.hide || !s.key_fresh) {
        return OMBRA_E_MESSAGE_OPEN;
    }
    HideRun run;
    run.block = s.block_buffer;
    run.walk.start(true);

    run.msg_fd = open_file(s.message_path, FileMode::read);
    if (run.msg_fd < 0) {
        release_slots(s.image_count);
        forget_key_stream();
        return OMBRA_E_MESSAGE_OPEN;
    }
    run.open_image();
    while (run.status == 0 && !run.finished) {
        if (run.walk.pos < run.walk.len) {
            if (!run.complete) {
                run.embed_bytes();
            } else {
                run.balance_bytes();
            }
        } else {
            run.next_chunk();
        }
    }
    close_file(run.msg_fd);
    run.walk.close();
    release_slots(s.image_count);
    forget_key_stream();
    s.images_opened = run.walk.opened;
    return run.status < 0 ? run.status : run.walk.opened;
}
