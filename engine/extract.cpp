// extract_message: the same walk over the carrier bytes as hiding, collecting
// the carried bits into blocks that are unmasked, deciphered, expanded and
// checked before they reach the message file.
#include "byte_groups.h"
#include "carrier_walk.h"

#include <string.h>

namespace ombra {
namespace {

struct ExtractRun {
    EngineState &s = g_state;
    int msg_fd = -1;
    int32_t status = 0;
    int64_t written = 0;
    bool finished = false;
    CarrierWalk walk;

    uint8_t *block = nullptr;
    int32_t byte_pos = 0;
    uint64_t acc = 0;    // bits collected and not yet stored, oldest lowest
    uint32_t nbits = 0;  // how many
    int32_t block_counter = 0;
    int32_t payload_length = 0;
    uint32_t kind = 0;
    uint32_t width = 0;

    void next_chunk();
    void collect_bytes();
    bool take_byte(uint8_t value);
    void finish_block();
};

void ExtractRun::next_chunk() {
    status = walk.next_chunk();
    if (status != 0 || walk.len > 0) return;
    if (walk.opened == s.image_count) {
        // No end block: an image of the set is missing or one was cut short.
        // What was written is only part of the message, and must not pass
        // for all of it.
        finished = true;
        status = OMBRA_E_IMAGES_ENDED;
    } else {
        status = walk.open_image();
    }
}

void ExtractRun::finish_block() {
    memmove(block, block + 4, static_cast<size_t>(payload_length));
    // The inverse of hiding's cipher, with the draws in the same order.
    const uint8_t *key = s.ks.key;
    uint8_t draws[2 * kCipherPiece + 1];
    for (int32_t done = 0; done < payload_length; done += kCipherPiece) {
        const int32_t n =
            payload_length - done < kCipherPiece ? payload_length - done : kCipherPiece;
        minstd_bytes(s.ks.minstd, draws, 2 * n);
        uint8_t *p = block + done;
        for (int32_t i = 0; i < n; ++i) {
            p[i] = static_cast<uint8_t>((p[i] ^ draws[2 * i + 1]) - key[draws[2 * i] % 64]);
        }
    }
    wipe(draws, sizeof draws);
    int32_t length = payload_length;
    if (kind != 0) {
        int32_t expand_status = 0;
        length = lzw_expand(block, length, static_cast<int32_t>(width), &expand_status);
        if (expand_status < 0) {
            status = expand_status - 20;
            return;
        }
    }
    if (length < OMBRA_DIGEST_BYTES) {
        status = OMBRA_E_DIGEST;
        return;
    }
    const int32_t plain = length - OMBRA_DIGEST_BYTES;
    uint8_t digest[OMBRA_DIGEST_BYTES];
    md5(block, static_cast<size_t>(plain), digest);
    if (memcmp(digest, block + plain, OMBRA_DIGEST_BYTES) != 0) {
        status = OMBRA_E_DIGEST;
        return;
    }
    if (!write_full(msg_fd, block, static_cast<size_t>(plain))) {
        status = OMBRA_E_MESSAGE_WRITE;
        return;
    }
    written += plain;
    byte_pos = 0;
}

// One collected byte; false ends the walk.
bool ExtractRun::take_byte(uint8_t value) {
    block[byte_pos++] = value;
    if (byte_pos == 4) {
        if (block_counter >= OMBRA_MAX_BLOCKS) {
            // No hiding run writes more blocks than there are masks.
            status = OMBRA_E_BLOCK_OVERFLOW;
            return false;
        }
        const uint32_t header = load_le32(block) - s.ks.block_masks[block_counter];
        ++block_counter;
        payload_length = static_cast<int32_t>(header & 0xFFFFu);
        kind = (header >> 16) & 0xFFu;
        width = header >> 24;
        if (payload_length == 0 && kind == 2 && width == 255) {
            finished = true;
            return false;
        }
    } else if (byte_pos == 4 + payload_length) {
        finish_block();
        if (status != 0) return false;
    }
    return true;
}

// Sixteen bytes at a time: the carry decisions of sixteen draws and the low
// bits of sixteen bytes become two masks, and the carried bits are packed into a
// 64-bit accumulator, which hands them on byte by byte. Every byte still
// takes exactly one draw, so the walk is unchanged; bytes walked after the
// end block are never looked at. Locals, because stores through the block
// pointer could alias the members.
void ExtractRun::collect_bytes() {
    const uint8_t *const bytes = walk.chunk;
    const int32_t end = walk.len;
    const uint32_t cut = static_cast<uint32_t>(walk.cut);
    const CutoffGroups cutoff(walk.cut);
    int32_t at = walk.pos;
    uint64_t bits = acc;
    uint32_t held = nbits;
    bool go_on = true;
    while (go_on && at < end) {
        walk.lcg.ensure_batch();
        int32_t batch_end = end - at;
        if (batch_end > LcgStream::kBatch) batch_end = LcgStream::kBatch;
        batch_end += at;
        const uint8_t *const draws = walk.lcg.buf + walk.lcg.head;
        const int32_t first = at;
        while (go_on && at < batch_end) {
            // Up to 32 bytes, so at most 32 new bits join the fewer than 8 held.
            const int32_t stop = at + 32 <= batch_end ? at + 32 : batch_end;
            for (; at + 16 <= stop; at += 16) {
                uint32_t carry, low;
                cutoff.masks16(draws + (at - first), bytes + at, carry, low);
                bits |= static_cast<uint64_t>(gather8(low & 0xFFu, carry & 0xFFu)) << held;
                held += kGroups.count[carry & 0xFFu];
                bits |= static_cast<uint64_t>(gather8(low >> 8, carry >> 8)) << held;
                held += kGroups.count[carry >> 8];
            }
            for (; at < stop; ++at) {
                const uint32_t carry = draws[at - first] < cut ? 1u : 0u;
                bits |= static_cast<uint64_t>(bytes[at] & carry) << held;
                held += carry;
            }
            while (held > 0) {
                if (byte_pos == kBlockBufferBytes) {
                    // A bit is due, but the block buffer is full.
                    status = OMBRA_E_BLOCK_OVERFLOW;
                    go_on = false;
                    break;
                }
                if (held < 8) break;
                const uint8_t value = static_cast<uint8_t>(bits);
                bits >>= 8;
                held -= 8;
                if (!take_byte(value)) {
                    go_on = false;
                    break;
                }
            }
        }
        walk.lcg.head += at - first;
    }
    acc = bits;
    nbits = held;
    walk.pos = at;
}

}  // namespace
}  // namespace ombra

using namespace ombra;

extern "C" OMBRA_API int32_t extract_message(void) {
    EngineState &s = g_state;
    if (!s.allocated || !s.settings_valid || s.hide || !s.key_fresh) {
        return OMBRA_E_MESSAGE_OPEN;
    }
    // Creating the message file truncates it: never over one of the carriers.
    for (int32_t i = 0; i < s.image_count; ++i) {
        if (s.slots[i].path != nullptr && same_file(s.message_path, s.slots[i].path)) {
            release_slots(s.image_count);
            forget_key_stream();
            return OMBRA_E_MESSAGE_OPEN;
        }
    }
    ExtractRun run;
    run.block = s.block_buffer;
    memset(run.block, 0, kBlockBufferBytes);
    run.walk.start(false);

    run.msg_fd = open_file(s.message_path, FileMode::write_truncate);
    if (run.msg_fd < 0) {
        release_slots(s.image_count);
        forget_key_stream();
        return OMBRA_E_MESSAGE_OPEN;
    }
    run.status = run.walk.open_image();
    while (run.status == 0 && !run.finished) {
        if (run.walk.pos < run.walk.len) {
            run.collect_bytes();
        } else {
            run.next_chunk();
        }
    }
    if (!close_file(run.msg_fd) && run.status == 0) run.status = OMBRA_E_MESSAGE_WRITE;
    run.walk.close();
    release_slots(s.image_count);
    forget_key_stream();
    s.images_opened = run.walk.opened;
    if (run.written == 0) return OMBRA_E_NOTHING_EXTRACTED;
    return run.status < 0 ? run.status : run.walk.opened;
}
