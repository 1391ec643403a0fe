// The image as elements: which samples they are, their parities, the checks
// that an image can carry format 2.
#include "penombra_internal.h"

#include <new>

namespace penombra {

namespace {

inline const uint8_t *RowOf(const ImageView &v, uint32_t y) { return v.base + v.stride * y; }

inline uint32_t Raw(const ImageView &v, const uint8_t *row, uint32_t x, uint32_t c) {
    const size_t i = static_cast<size_t>(x) * v.channels + c;
    if (v.depth == 8) return row[i];
    return reinterpret_cast<const uint16_t *>(row)[i];
}

inline bool Opaque(const ImageView &v, const uint8_t *row, uint32_t x) {
    return !v.alpha || Raw(v, row, x, v.channels - 1) != 0;
}

}  // namespace

// Checks run cheapest first. The view is filled before elements are counted because the count
// reads samples through it, so on the element-count errors the view is already set.
penombra_status Describe(const penombra_image *image, ImageView &view) {
    if (image == nullptr || image->samples == nullptr) return PENOMBRA_E_ARGUMENT;
    if (image->channels < 1 || image->channels > 4 ||
        (image->bit_depth != 8 && image->bit_depth != 16)) {
        return PENOMBRA_E_IMAGE_KIND;
    }
    if (image->width == 0 || image->height == 0) return PENOMBRA_E_IMAGE_TOO_SMALL;
    // Example: width 100, 3 channels, 16 bits gives row_bytes = 100 * 3 * 2 = 600, so the stride
    // must be at least 600 and even.
    const uint64_t bytes = image->bit_depth / 8;
    const uint64_t row_bytes = static_cast<uint64_t>(image->width) * image->channels * bytes;
    if (image->row_stride < row_bytes) return PENOMBRA_E_ARGUMENT;
    if (bytes == 2 && (image->row_stride % 2 != 0 ||
                       reinterpret_cast<uintptr_t>(image->samples) % alignof(uint16_t) != 0)) {
        return PENOMBRA_E_ARGUMENT;
    }
    const uint64_t pixels = static_cast<uint64_t>(image->width) * image->height;
    // At most 2^31 pixels, which keeps the pixel indices stored by ElementPixels within uint32_t.
    if (pixels > (uint64_t{1} << 31)) return PENOMBRA_E_IMAGE_TOO_LARGE;
    view.base = static_cast<uint8_t *>(image->samples);
    view.width = image->width;
    view.height = image->height;
    view.channels = image->channels;
    view.depth = image->bit_depth;
    view.stride = image->row_stride;
    // Two channels are grey plus alpha and four are colour plus alpha. Only colour channels become
    // elements, so alpha samples are never elements.
    view.colours = image->channels >= 3 ? 3 : 1;
    view.alpha = image->channels == 2 || image->channels == 4;
    uint64_t opaque = pixels;
    if (view.alpha) {
        opaque = 0;
        for (uint32_t y = 0; y < view.height; ++y) {
            const uint8_t *row = RowOf(view, y);
            for (uint32_t x = 0; x < view.width; ++x) opaque += Opaque(view, row, x) ? 1 : 0;
        }
    }
    view.transparent = opaque != pixels;
    // Example: a 10x10 RGBA image with 20 transparent pixels has 80 opaque pixels, so 80 * 3 = 240
    // elements.
    view.elements = opaque * view.colours;
    if (view.elements > PENOMBRA_MAX_ELEMENTS) return PENOMBRA_E_IMAGE_TOO_LARGE;
    if (view.elements < PENOMBRA_MIN_ELEMENTS) return PENOMBRA_E_IMAGE_TOO_SMALL;
    return PENOMBRA_OK;
}

penombra_status CheckLowBits(const penombra_image *image, const ImageView &view) {
    // Zero means full depth. Any value from 1 to bit_depth - 1 is refused.
    if (image->significant_bits > image->bit_depth) return PENOMBRA_E_ARGUMENT;
    if (image->significant_bits != 0 && image->significant_bits < image->bit_depth) {
        return PENOMBRA_E_LOW_BITS_EMPTY;
    }
    // 8-bit images pass without a scan.
    if (view.depth != 16) return PENOMBRA_OK;
    // 16-bit samples widened from 8 bits (v * 257): their low bytes repeat the
    // high ones, and a change there would stand out.
    for (uint32_t y = 0; y < view.height; ++y) {
        const uint8_t *row = RowOf(view, y);
        for (uint32_t x = 0; x < view.width; ++x) {
            if (!Opaque(view, row, x)) continue;
            for (uint32_t c = 0; c < view.colours; ++c) {
                const uint32_t v = Raw(view, row, x, c);
                // One opaque colour sample with unequal bytes is enough. 0x1234 passes, while
                // 0x3434 (0x34 * 257) does not.
                if ((v >> 8) != (v & 0xff)) return PENOMBRA_OK;
            }
        }
    }
    return PENOMBRA_E_LOW_BITS_EMPTY;
}

bool Parities(const ImageView &view, std::vector<uint8_t> &bits) {
    try {
        // One bit per element, rounded up: 240 elements take 30 bytes. The bytes start zeroed so
        // that OR-ing each bit in is enough.
        bits.assign((view.elements + 7) / 8, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    uint64_t e = 0;
    for (uint32_t y = 0; y < view.height; ++y) {
        const uint8_t *row = RowOf(view, y);
        for (uint32_t x = 0; x < view.width; ++x) {
            if (!Opaque(view, row, x)) continue;
            // e advances once per colour sample of an opaque pixel, the same order Describe
            // counted. Element e's parity goes to bit e & 7 of byte e >> 3.
            for (uint32_t c = 0; c < view.colours; ++c, ++e) {
                bits[e >> 3] =
                    static_cast<uint8_t>(bits[e >> 3] | (Raw(view, row, x, c) & 1) << (e & 7));
            }
        }
    }
    return true;
}

bool ElementPixels(const ImageView &view, std::vector<uint32_t> &pixel_of_element) {
    try {
        // One entry per opaque pixel, since elements = opaque pixels * colours.
        pixel_of_element.resize(view.elements / view.colours);
    } catch (const std::bad_alloc &) {
        return false;
    }
    size_t i = 0;
    for (uint32_t y = 0; y < view.height; ++y) {
        const uint8_t *row = RowOf(view, y);
        for (uint32_t x = 0; x < view.width; ++x) {
            if (Opaque(view, row, x)) {
                // The index counts every pixel of the grid, transparent ones included; SampleAt
                // and SetSample take this same index.
                pixel_of_element[i++] = static_cast<uint32_t>(uint64_t{y} * view.width + x);
            }
        }
    }
    return true;
}

// Splits a pixel index into row and column: pixel 205 at width 100 is row 2, column 5.
uint32_t SampleAt(const ImageView &view, uint64_t pixel, uint32_t channel) {
    return Raw(view, RowOf(view, static_cast<uint32_t>(pixel / view.width)),
               static_cast<uint32_t>(pixel % view.width), channel);
}

// Writes in the layout Raw reads: sample index pixel % width * channels + channel, with value
// narrowed to the sample's width.
void SetSample(const ImageView &view, uint64_t pixel, uint32_t channel, uint32_t value) {
    uint8_t *row = view.base + view.stride * (pixel / view.width);
    const size_t i = static_cast<size_t>(pixel % view.width) * view.channels + channel;
    if (view.depth == 8) {
        row[i] = static_cast<uint8_t>(value);
    } else {
        reinterpret_cast<uint16_t *>(row)[i] = static_cast<uint16_t>(value);
    }
}

}  // namespace penombra
