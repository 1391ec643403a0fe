// The walk over the carrier images that hiding and extraction share; private
// to the engine.
#ifndef OMBRA_CARRIER_WALK_H
#define OMBRA_CARRIER_WALK_H

#include "internal.h"

namespace ombra {

// When writing (hiding) every chunk goes out only after it has been read, so
// an output image may be the very file that is read. What follows the end of
// an image is the run's decision, not the walk's.
struct CarrierWalk {
    bool writing = false;
    uint8_t *chunk = nullptr;  // within the image buffer
    int32_t len = 0;
    int32_t pos = 0;
    int32_t cut = 0;  // carry_cutoff of the open image
    bool grey = false;
    int32_t opened = 0;
    LcgStream lcg;

    int in_fd = -1;
    int out_fd = -1;
    int64_t out_written = 0;
    // The bytes read into the image buffer, of which the chunks before
    // `chunk` have been walked.
    int32_t staged = 0;

    void start(bool write_images);
    // 0 or the run's failure code.
    int32_t open_image();
    // 0 or the run's failure code; `len` 0: the image has ended and is closed.
    int32_t next_chunk();
    // After a failure: what is open is closed as it stands.
    void close();

private:
    int32_t close_image();
    // Reads the next piece of the image into the buffer; its first chunk
    // becomes `chunk`. 0 or the run's failure code.
    int32_t stage();
};

}  // namespace ombra

#endif  // OMBRA_CARRIER_WALK_H
