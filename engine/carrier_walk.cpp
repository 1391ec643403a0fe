#include "carrier_walk.h"

namespace ombra {
namespace {

// Piece by piece through the chunk buffer: a header region may be longer
// than the buffer.
int32_t pass_header_region(int in_fd, int out_fd, int32_t data_offset, uint8_t *buf) {
    if (data_offset < 0) return OMBRA_E_IMAGE_DAMAGED;
    int32_t left = data_offset;
    while (left > 0) {
        const int32_t piece = left < kChunkBytes ? left : kChunkBytes;
        const int64_t n = read_full(in_fd, buf, static_cast<size_t>(piece));
        if (n < 0) return OMBRA_E_IMAGE_READ;
        if (n < piece) return OMBRA_E_IMAGE_DAMAGED;
        if (out_fd >= 0 && !write_full(out_fd, buf, static_cast<size_t>(piece))) {
            return OMBRA_E_OUTPUT_WRITE;
        }
        left -= piece;
    }
    return 0;
}

}  // namespace

void CarrierWalk::start(bool write_images) {
    writing = write_images;
    chunk = g_state.image_buffer;
    staged = 0;
    lcg.start(&g_state.ks.lcg);
}

int32_t CarrierWalk::open_image() {
    const EngineState &s = g_state;
    if (opened >= s.image_count) return OMBRA_E_IMAGES_USED_UP;
    const Slot &slot = s.slots[opened];
    if (slot.path == nullptr) return OMBRA_E_IMAGE_OPEN;
    in_fd = open_file(slot.path, FileMode::read);
    if (in_fd < 0) return OMBRA_E_IMAGE_OPEN;
    if (writing) {
        char out_path[OMBRA_MAX_OUTPUT_PATH + 1];
        if (!form_output_path(s.output_folder, slot.lower_path, out_path)) {
            return OMBRA_E_OUTPUT_PATH_LONG;
        }
        // Writing over the message file would destroy what is being hidden.
        if (same_file(out_path, s.message_path)) return OMBRA_E_OUTPUT_CREATE;
        // Not truncated: the output may be the very file being read.
        out_fd = open_file(out_path, FileMode::write_keep);
        if (out_fd < 0) return OMBRA_E_OUTPUT_CREATE;
    }
    const int32_t status =
        pass_header_region(in_fd, out_fd, slot.data_offset, g_state.image_buffer);
    if (status != 0) return status;
    out_written = slot.data_offset;

    grey = slot.is_grayscale != 0;
    cut = carry_cutoff(carry_threshold(lcg.next(), grey));

    const int32_t read_status = stage();
    if (read_status != 0) return read_status;
    const int32_t p = s.ks.signature_position[opened];
    // Extraction skips the signature without checking it.
    if (writing) {
        const uint32_t signature = s.ks.signature[opened];
        for (int32_t k = 0; k < 32 && p + k < len; ++k) {
            chunk[p + k] = static_cast<uint8_t>((chunk[p + k] & 0xFEu) | ((signature >> k) & 1u));
        }
    }
    pos = p + 32;
    ++opened;
    return 0;
}

int32_t CarrierWalk::stage() {
    uint8_t *const buffer = g_state.image_buffer;
    const int64_t n = read_full(in_fd, buffer, kImageBufferBytes);
    if (n < 0) return OMBRA_E_IMAGE_READ;
    staged = static_cast<int32_t>(n);
    chunk = buffer;
    len = staged < kChunkBytes ? staged : kChunkBytes;
    return 0;
}

int32_t CarrierWalk::next_chunk() {
    pos = 0;
    uint8_t *const buffer = g_state.image_buffer;
    const int32_t walked = static_cast<int32_t>(chunk - buffer) + len;
    if (walked < staged) {
        chunk += len;
        len = staged - walked < kChunkBytes ? staged - walked : kChunkBytes;
        return 0;
    }
    // Every staged chunk has been walked: out they go, and the next piece in.
    if (writing) {
        if (!write_full(out_fd, buffer, static_cast<size_t>(staged))) return OMBRA_E_OUTPUT_WRITE;
        out_written += staged;
    }
    const int32_t status = stage();
    if (status != 0) return status;
    return len > 0 ? 0 : close_image();
}

int32_t CarrierWalk::close_image() {
    int32_t status = 0;
    if (writing) {
        // An existing longer file at the output path must not keep a stale tail.
        if (!trim_file(out_fd, out_written)) status = OMBRA_E_OUTPUT_WRITE;
        if (!close_file(out_fd) && status == 0) status = OMBRA_E_OUTPUT_WRITE;
        out_fd = -1;
    }
    close_file(in_fd);
    in_fd = -1;
    return status;
}

void CarrierWalk::close() {
    if (in_fd >= 0) close_file(in_fd);
    if (out_fd >= 0) close_file(out_fd);
    in_fd = out_fd = -1;
}

}  // namespace ombra
