// The process-wide engine state, its buffers, the operation settings and the
// image slots.
#include "internal.h"

#include <stdlib.h>
#include <string.h>

namespace ombra {

// Value-initialized before any call: every pointer starts null and every flag false.
EngineState g_state{};

// Counts above the slot limit are clamped, and a negative count frees nothing. Each slot is reset
// to its default after freeing, so releasing it twice frees only null pointers.
void release_slots(int32_t count) {
    if (count > OMBRA_MAX_IMAGES) count = OMBRA_MAX_IMAGES;
    for (int32_t i = 0; i < count; ++i) {
        Slot &slot = g_state.slots[i];
        free(slot.path);
        free(slot.lower_path);
        slot = Slot{};
    }
}

namespace {

// Any of them may be null (an allocation that failed).
void free_buffers(EngineState &s) {
    free(s.block_buffer);
    free(s.work_buffer);
    free(s.spare_buffer);
    free(s.image_buffer);
    free(s.dict_slots);
    free(s.dict_pairs);
    free(s.dict_prefix);
    free(s.dict_suffix);
    // Nulling the pointers lets a later `allocate_buffers` start over, and no freed block is freed
    // again.
    s.block_buffer = s.work_buffer = s.spare_buffer = s.image_buffer = s.dict_suffix = nullptr;
    s.dict_slots = nullptr;
    s.dict_pairs = nullptr;
    s.dict_prefix = nullptr;
}

}  // namespace
}  // namespace ombra

using namespace ombra;

// Returns 1 at once if the buffers are already allocated, without allocating again. Any failed
// `calloc` frees all eight, leaves `allocated` false and returns 0. `calloc` hands every buffer
// over zeroed.
extern "C" OMBRA_API int32_t allocate_buffers(void) {
    EngineState &s = g_state;
    if (s.allocated) return 1;
    s.block_buffer = static_cast<uint8_t *>(calloc(kBlockBufferBytes, 1));
    s.work_buffer = static_cast<uint8_t *>(calloc(kBlockBufferBytes, 1));
    s.spare_buffer = static_cast<uint8_t *>(calloc(kBlockBufferBytes, 1));
    s.image_buffer = static_cast<uint8_t *>(calloc(kImageBufferBytes, 1));
    s.dict_slots = static_cast<uint32_t *>(calloc(kDictionarySlots, sizeof(uint32_t)));
    // `kPairBits / 64` words hold `kPairBits` bits, the same `kPairBits / 8` bytes that are
    // cleared and wiped elsewhere.
    s.dict_pairs = static_cast<uint64_t *>(calloc(kPairBits / 64, sizeof(uint64_t)));
    s.dict_prefix = static_cast<int32_t *>(calloc(kDictionarySlots, sizeof(int32_t)));
    s.dict_suffix = static_cast<uint8_t *>(calloc(kDictionarySlots, 1));
    if (!s.block_buffer || !s.work_buffer || !s.spare_buffer || !s.image_buffer || !s.dict_slots ||
        !s.dict_pairs || !s.dict_prefix || !s.dict_suffix) {
        free_buffers(s);
        return 0;
    }
    s.allocated = true;
    return 1;
}

// Buffer contents are wiped before `free`, since freed memory keeps its bytes. Slots and key state
// are cleared afterwards.
extern "C" OMBRA_API void deallocate_buffers(void) {
    EngineState &s = g_state;
    if (!s.allocated) return;
    wipe(s.block_buffer, kBlockBufferBytes);
    wipe(s.work_buffer, kBlockBufferBytes);
    wipe(s.spare_buffer, kBlockBufferBytes);
    wipe(s.image_buffer, kImageBufferBytes);
    wipe(s.dict_slots, kDictionarySlots * sizeof(uint32_t));
    wipe(s.dict_pairs, kPairBits / 8);
    wipe(s.dict_prefix, kDictionarySlots * sizeof(int32_t));
    wipe(s.dict_suffix, kDictionarySlots);
    free_buffers(s);
    s.allocated = false;
    release_slots(OMBRA_MAX_IMAGES);
    forget_key_stream();
    // `forget_key_stream` clears only the key and the generators; this clears the rest of the key
    // state as well, including signatures and block masks.
    wipe(&s.ks, sizeof s.ks);
    s.seeded = false;
}

// A null `info` or a null path also returns the bad-index code. When either allocation fails, the
// slot keeps its earlier copies.
extern "C" OMBRA_API int32_t pass_bmp_file_info(int32_t index, const BmpFileInfo *info) {
    if (index < 0 || index >= OMBRA_MAX_IMAGES) return OMBRA_PASS_BAD_INDEX;
    if (info == nullptr || info->file_path == nullptr) return OMBRA_PASS_BAD_INDEX;
    size_t length = strlen(info->file_path);
    char *path = static_cast<char *>(malloc(length + 1));
    char *lower = static_cast<char *>(malloc(length + 1));
    if (path == nullptr || lower == nullptr) {
        free(path);
        free(lower);
        return OMBRA_PASS_NO_MEMORY;
    }
    memcpy(path, info->file_path, length + 1);
    // Runs to `<= length`, so the terminator is copied too. Only ASCII A to Z are lowered.
    for (size_t i = 0; i <= length; ++i) {
        char c = path[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    Slot &slot = g_state.slots[index];
    // A slot registered again gives up its earlier copies.
    free(slot.path);
    free(slot.lower_path);
    slot.path = path;
    slot.lower_path = lower;
    slot.data_offset = info->data_offset;
    slot.is_grayscale = info->is_grayscale;
    return 0;
}

// The checks run in this order: message path, then output folder (only when hiding), then image
// count, and the first failure's code is returned. The message path may already be overwritten
// when a later check fails, but `settings_valid` stays false.
extern "C" OMBRA_API int32_t operation_initialization(int32_t hide, const char *message_path,
                                                      int32_t image_count,
                                                      const char *output_folder) {
    EngineState &s = g_state;
    // Until every check has passed no run may start, neither on the earlier
    // settings nor on half-stored ones.
    s.settings_valid = false;
    if (message_path == nullptr) return OMBRA_INIT_MESSAGE_PATH_LONG;
    size_t length = strlen(message_path);
    if (length > static_cast<size_t>(OMBRA_MAX_PATH)) return OMBRA_INIT_MESSAGE_PATH_LONG;
    memcpy(s.message_path, message_path, length + 1);
    s.hide = hide != 0;
    if (s.hide) {
        if (output_folder == nullptr) return OMBRA_INIT_OUTPUT_FOLDER_LONG;
        size_t folder_length = strlen(output_folder);
        if (folder_length > static_cast<size_t>(OMBRA_MAX_PATH)) {
            return OMBRA_INIT_OUTPUT_FOLDER_LONG;
        }
        memcpy(s.output_folder, output_folder, folder_length + 1);
    } else {
        // An extract run keeps no output folder.
        s.output_folder[0] = '\0';
    }
    if (image_count <= 0 || image_count > OMBRA_MAX_IMAGES) return OMBRA_INIT_BAD_IMAGE_COUNT;
    s.image_count = image_count;
    // A valid initialization starts image opening over from zero.
    s.images_opened = 0;
    s.settings_valid = true;
    return 0;
}
