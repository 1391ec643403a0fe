// The walk over the carrier images that hiding and extraction share. Private
// to the engine.
#ifndef OMBRA_CARRIER_WALK_H
#define OMBRA_CARRIER_WALK_H

#include "internal.h"

namespace ombra {

// Images in slot order, streamed chunk by chunk through the image buffer.
// When writing (hiding), each image gets an output image in the output
// folder, and every chunk goes out after it has been read, so the output may
// be the very file that is read. The run decides what happens when an image
// ends: its per-byte loops work on `chunk` from `pos` to `len`.
struct CarrierWalk {
    bool writing = false;
    uint8_t *chunk = nullptr;
    int32_t len = 0;
    int32_t pos = 0;
    int32_t cut = 0;  // carry_cutoff of the open image
    bool grey = false;
    int32_t opened = 0;
    LcgStream lcg;

    int in_fd = -1;
    int out_fd = -1;
    int64_t out_written = 0;

    void start(bool write_images);
    // The next slot's image, up to its first candidate byte: its threshold
    // drawn and its signature placed (writing) or skipped. 0 or the run's
    // failure code.
    int32_t open_image();
    // The next chunk of the open image, the used one written back first. At
    // the end of the image's file the image is closed and `len` is 0.
    int32_t next_chunk();
    // Closes whatever is open, as it stands (after a failure).
    void close();

private:
    int32_t close_image();
};

}  // namespace ombra

#endif  // OMBRA_CARRIER_WALK_H
