/* penombra: format 2 of Velta, concealed embedding in image samples.
 *
 * The one public header of libpenombra. It works on decoded image samples in
 * memory: capacity under a policy, hide (in place), extract. Changes are +-1 on
 * the samples' parities, placed by syndrome-trellis codes where the image is
 * textured; the content is sealed under a key stretched by Argon2id with a
 * random salt. The stored layout is written down in docs/format2.md.
 *
 * Every function is thread-safe and re-entrant (no global mutable state) and
 * returns a penombra_status; nothing is thrown across this interface.
 */
#ifndef PENOMBRA_H
#define PENOMBRA_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(PENOMBRA_BUILDING)
#define PENOMBRA_API __declspec(dllexport)
#else
#define PENOMBRA_API __declspec(dllimport)
#endif
#else
#define PENOMBRA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. A wrong key, an image without format-2 data and a damaged
 * image all give PENOMBRA_E_NOT_FOUND: nothing tells them apart. */
typedef enum penombra_status {
    PENOMBRA_OK = 0,
    PENOMBRA_E_ARGUMENT = -1,        /* a null pointer, a bad stride, an unknown option */
    PENOMBRA_E_IMAGE_KIND = -2,      /* channels not 1-4 or bit depth not 8 or 16 */
    PENOMBRA_E_IMAGE_TOO_LARGE = -3, /* more than PENOMBRA_MAX_ELEMENTS elements */
    PENOMBRA_E_IMAGE_TOO_SMALL = -4, /* fewer than PENOMBRA_MIN_ELEMENTS elements */
    PENOMBRA_E_LOW_BITS_EMPTY =
        -5,                     /* the low bits carry nothing (v*257, or fewer significant bits) */
    PENOMBRA_E_KEY_LENGTH = -6, /* key bytes empty or more than PENOMBRA_MAX_KEY_BYTES */
    PENOMBRA_E_TOO_MUCH_DATA = -7, /* beyond what the policy lets this image carry */
    PENOMBRA_E_NOT_FOUND = -8,     /* extract: wrong key, no format-2 data, or damaged */
    PENOMBRA_E_CANCELLED = -9,     /* the progress callback asked to stop; samples unchanged */
    PENOMBRA_E_NO_MEMORY = -10,
    PENOMBRA_E_CRYPTO = -11,  /* libsodium could not start or refused the key derivation */
    PENOMBRA_E_INTERNAL = -12 /* a self-check failed; samples unchanged */
} penombra_status;

/* Limits. An element is one grey, R, G or B sample of a pixel that is not fully
 * transparent; alpha is never an element. */
enum {
    PENOMBRA_MIN_ELEMENTS = 8192,
    PENOMBRA_MAX_ELEMENTS = 1 << 30,
    PENOMBRA_MAX_KEY_BYTES = 256, /* 64 code points of UTF-8 */
    PENOMBRA_SALT_BYTES = 16
};

/* Decoded samples, rows top to bottom, channels interleaved: 1 grey, 2 grey and
 * alpha, 3 RGB, 4 RGBA. 8-bit samples are bytes; 16-bit samples are uint16_t in
 * the machine's byte order. `row_stride` is in bytes, at least width * channels
 * * bytes per sample. `significant_bits` is 0 or the bit depth when every bit
 * of a sample is the image's own; a smaller value (a PNG's sBIT) makes the
 * image refused for hiding. Extraction and capacity never write the samples. */
typedef struct penombra_image {
    void *samples;
    uint32_t width;
    uint32_t height;
    uint32_t channels;
    uint32_t bit_depth;
    size_t row_stride;
    uint32_t significant_bits;
} penombra_image;

/* What hiding may carry. Detectability rises fast with the payload: up to the
 * concealed limit (0.05 bits per element, measured on 256x256 tiles) nothing
 * found by the usual detectors; above it a caller should warn, and hiding
 * refuses beyond the most (0.4 bits per element). The secure payload grows like
 * the square root of the number of elements, so for large photos the concealed
 * limit is an upper bound, not a promise. */
typedef enum penombra_policy {
    PENOMBRA_POLICY_CONCEALED = 0,
    PENOMBRA_POLICY_MOST = 1
} penombra_policy;

typedef struct penombra_capacity {
    uint64_t elements;
    uint64_t concealed_bytes; /* data bytes within the concealed limit */
    uint64_t most_bytes;      /* data bytes hiding accepts at most */
} penombra_capacity;

/* The steps a long call goes through, in the order they start. Key derivation
 * and costs run side by side. */
typedef enum penombra_step {
    PENOMBRA_STEP_KEY = 1,    /* Argon2id: about half a second, not divisible */
    PENOMBRA_STEP_COSTS = 2,  /* hide: where changes are cheap */
    PENOMBRA_STEP_ORDER = 3,  /* the keyed element order */
    PENOMBRA_STEP_CODING = 4, /* hide: the trellis; extract: reading the parities */
    PENOMBRA_STEP_SEALING = 5 /* hide: enciphering; extract: opening */
} penombra_step;

/* Called on the caller's thread, a few times a second and at each step's start
 * and end, with `done` of `total` units of that step. A non-zero return stops
 * the call with PENOMBRA_E_CANCELLED (within about half a second). */
typedef int (*penombra_progress_fn)(void *user, penombra_step step, uint64_t done, uint64_t total);

typedef struct penombra_options {
    uint32_t threads; /* 0: as many as the machine has */
    penombra_progress_fn progress;
    void *progress_user;
} penombra_options;

/* What a hide did, for reports and benchmarks. */
typedef struct penombra_hide_report {
    uint64_t elements;
    uint64_t message_bits; /* every bit coded: salt, length, sealed content, padding */
    uint64_t changes;      /* elements whose value changed */
} penombra_hide_report;

/* Whether the image can be used at all (kind, size, low bits), without a key. */
PENOMBRA_API penombra_status penombra_check_image(const penombra_image *image);

/* Whether the samples carry the 8x8 block traces of an earlier JPEG
 * compression: a photo saved as JPEG once, then converted. Changes in such an
 * image are far easier to detect; a copy halved in width and height (2x2
 * means) carries no such traces. `*found` is 1 when the measure reaches
 * PENOMBRA_JPEG_TRACES_THRESHOLD, else 0; `score` may be null, else gets the
 * measure (about 1 without traces; how much likelier near-zero high-frequency
 * DCT coefficients are on the best 8x8 grid than on a typical one). */
#define PENOMBRA_JPEG_TRACES_THRESHOLD 1.2
PENOMBRA_API penombra_status penombra_jpeg_traces(const penombra_image *image, int *found,
                                                  double *score);

/* Capacity of the image in data bytes under both policies. */
PENOMBRA_API penombra_status penombra_capacity_of(const penombra_image *image,
                                                  penombra_capacity *capacity);

/* Hides `data` in the samples, in place. `key` is the normalised key text's
 * UTF-8 bytes. Only success changes the samples. `options` and `report` may be
 * null. Two hides of the same data under the same key give different samples. */
PENOMBRA_API penombra_status penombra_hide(penombra_image *image, const uint8_t *data,
                                           size_t data_size, const uint8_t *key, size_t key_size,
                                           penombra_policy policy, const penombra_options *options,
                                           penombra_hide_report *report);

/* Reads the hidden data. On success `*data` is allocated by the library (free it
 * with penombra_free_data) and `*data_size` set; otherwise both are zeroed. */
PENOMBRA_API penombra_status penombra_extract(const penombra_image *image, const uint8_t *key,
                                              size_t key_size, const penombra_options *options,
                                              uint8_t **data, size_t *data_size);

/* Overwrites and frees data returned by penombra_extract; null is accepted. */
PENOMBRA_API void penombra_free_data(uint8_t *data, size_t data_size);

/* A short English name of a status, for logs ("not found", "cancelled"). */
PENOMBRA_API const char *penombra_status_name(penombra_status status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PENOMBRA_H */
