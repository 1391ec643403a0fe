// The exported functions: argument checks, the product's key derivation, and
// a wall against exceptions.
#include "penombra_internal.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <new>

using namespace penombra;

namespace {

// Runs fn and turns any exception into a status, so nothing is thrown across the C interface: an
// allocation failure becomes PENOMBRA_E_NO_MEMORY, anything else PENOMBRA_E_INTERNAL.
template <typename Fn>
penombra_status Guarded(Fn fn) {
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return PENOMBRA_E_NO_MEMORY;
    } catch (...) {
        return PENOMBRA_E_INTERNAL;
    }
}

}  // namespace

extern "C" {

PENOMBRA_API penombra_status penombra_check_image(const penombra_image *image) {
    return Guarded([&] {
        ImageView view;
        // The layout is checked first; the low bits are looked at only when it passes, so the
        // first failing check is the status returned.
        const penombra_status st = Describe(image, view);
        return st != PENOMBRA_OK ? st : CheckLowBits(image, view);
    });
}

PENOMBRA_API penombra_status penombra_jpeg_traces(const penombra_image *image, int *found,
                                                  double *score) {
    // found is required and score optional; both are cleared before any other check, so every
    // later failure leaves *found at 0 and *score at 0.
    if (found == nullptr) return PENOMBRA_E_ARGUMENT;
    *found = 0;
    if (score != nullptr) *score = 0;
    return Guarded([&] {
        ImageView view;
        const penombra_status st = Describe(image, view);
        if (st != PENOMBRA_OK) return st;
        const double s = JpegGridScore(view);
        *found = s >= PENOMBRA_JPEG_TRACES_THRESHOLD ? 1 : 0;
        if (score != nullptr) *score = s;
        return PENOMBRA_OK;
    });
}

PENOMBRA_API penombra_status penombra_capacity_of(const penombra_image *image,
                                                  penombra_capacity *capacity) {
    if (capacity == nullptr) return PENOMBRA_E_ARGUMENT;
    // Zeroed before any check, so a failing call leaves every count at 0.
    std::memset(capacity, 0, sizeof *capacity);
    return Guarded([&] {
        ImageView view;
        penombra_status st = Describe(image, view);
        if (st == PENOMBRA_OK) st = CheckLowBits(image, view);
        if (st != PENOMBRA_OK) return st;
        // Rates are bits per element as fractions: 1/20 is the 0.05 concealed limit, 2/5 the 0.4
        // most; penombra_hide picks the same two.
        const int64_t concealed = MostDataBytes(view.elements, 1, 20);
        const int64_t most = MostDataBytes(view.elements, 2, 5);
        // Only the larger rate decides whether the image is usable; if the concealed rate cannot
        // carry even empty data, that limit is reported as 0 bytes instead.
        if (most < 0) return PENOMBRA_E_IMAGE_TOO_SMALL;
        capacity->elements = view.elements;
        capacity->concealed_bytes = concealed < 0 ? 0 : static_cast<uint64_t>(concealed);
        capacity->most_bytes = static_cast<uint64_t>(most);
        return PENOMBRA_OK;
    });
}

PENOMBRA_API penombra_status penombra_hide(penombra_image *image, const uint8_t *data,
                                           size_t data_size, const uint8_t *key, size_t key_size,
                                           penombra_policy policy, const penombra_options *options,
                                           penombra_hide_report *report) {
    // Cleared first so a failed hide reports zero counts; the work runs with the moderate Argon2id
    // costs.
    if (report != nullptr) std::memset(report, 0, sizeof *report);
    return Guarded([&] {
        return Hide(image, data, data_size, key, key_size, policy, options, report, DeriveModerate);
    });
}

PENOMBRA_API penombra_status penombra_extract(const penombra_image *image, const uint8_t *key,
                                              size_t key_size, const penombra_options *options,
                                              uint8_t **data, size_t *data_size) {
    // Both outputs are required and are cleared before the work, so every failure returns a null
    // pointer and a zero size.
    if (data == nullptr || data_size == nullptr) return PENOMBRA_E_ARGUMENT;
    *data = nullptr;
    *data_size = 0;
    return Guarded([&] {
        std::vector<uint8_t> out;
        const penombra_status st = Extract(image, key, key_size, options, out, DeriveModerate);
        if (st != PENOMBRA_OK) return st;
        // malloc(0) may give null: keep a byte so success always has a pointer.
        uint8_t *copy = static_cast<uint8_t *>(std::malloc(out.empty() ? 1 : out.size()));
        if (copy == nullptr) {
            // The recovered plain data is wiped on this failure path as well as after the copy.
            WipeVector(out);
            return PENOMBRA_E_NO_MEMORY;
        }
        if (!out.empty()) std::memcpy(copy, out.data(), out.size());
        *data = copy;
        *data_size = out.size();
        WipeVector(out);
        return PENOMBRA_OK;
    });
}

PENOMBRA_API void penombra_free_data(uint8_t *data, size_t data_size) {
    if (data == nullptr) return;
    // data_size must be the size extract returned, so that the whole buffer is overwritten before
    // it is freed.
    sodium_memzero(data, data_size);
    std::free(data);
}

PENOMBRA_API const char *penombra_status_name(penombra_status status) {
    switch (status) {
    case PENOMBRA_OK: return "ok";
    case PENOMBRA_E_ARGUMENT: return "bad argument";
    case PENOMBRA_E_IMAGE_KIND: return "image kind not supported";
    case PENOMBRA_E_IMAGE_TOO_LARGE: return "image too large";
    case PENOMBRA_E_IMAGE_TOO_SMALL: return "image too small";
    case PENOMBRA_E_LOW_BITS_EMPTY: return "the image's low bits carry nothing";
    case PENOMBRA_E_KEY_LENGTH: return "key length";
    case PENOMBRA_E_TOO_MUCH_DATA: return "too much data for this image";
    case PENOMBRA_E_NOT_FOUND: return "not found";
    case PENOMBRA_E_CANCELLED: return "cancelled";
    case PENOMBRA_E_NO_MEMORY: return "out of memory";
    case PENOMBRA_E_CRYPTO: return "cryptography failed";
    case PENOMBRA_E_INTERNAL: return "internal error";
    }
    // A value outside the enumeration matches no case and gets this name.
    return "unknown status";
}

}  // extern "C"
