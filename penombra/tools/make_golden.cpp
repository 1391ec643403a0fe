// Writes the format-2 golden files of tests/data/format2 once, with the real
// key derivation: small PNGs cut from the corpus photos (grey, RGB, RGBA with
// transparent pixels, 16-bit RGB), each with its key as typed, its key bytes
// and its hidden file. Run again only for a new format version:
//
//   build/bin/format2_make_golden tests/data tests/data/format2
#include "penombra_internal.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Holds one raster in 16-bit words so that 16-bit samples are aligned; at depth 8 the same buffer
// is read as bytes through Bytes(), and Stride() is the row length in bytes, e.g. 100 pixels × 4
// channels × 1 byte = 400.
struct Pixels {
    uint32_t width = 0, height = 0, channels = 0, depth = 8;
    std::vector<uint16_t> storage;  // 16-bit aligned; 8-bit samples use its bytes
    uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(storage.data()); }
    size_t Stride() const { return size_t{width} * channels * (depth / 8); }
    void Init(uint32_t w, uint32_t h, uint32_t c, uint32_t d) {
        width = w, height = h, channels = c, depth = d;
        // The size is counted in 16-bit words, rounding up: 128 × 96 grey bytes = 12288 give 6144
        // words, and an odd byte count such as 3 still gets 2 words.
        storage.assign((Stride() * h + 1) / 2, 0);
    }
    void Set(uint32_t x, uint32_t y, uint32_t c, uint32_t v) {
        // The index counts samples, not bytes, so the same formula addresses a byte at depth 8 and
        // a 16-bit word at depth 16.
        const size_t i = (size_t{y} * width + x) * channels + c;
        if (depth == 8) {
            Bytes()[i] = static_cast<uint8_t>(v);
        } else {
            storage[i] = static_cast<uint16_t>(v);
        }
    }
};

// The photo, halved (2x2 means: removes what is left of JPEG-like traces),
// then a window of w x h from (x0, y0).
bool Crop(const std::string &path, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, bool colour,
          std::vector<uint8_t> &out) {
    png_image img;
    // The simplified libpng reader needs the struct zeroed and its version set before begin_read.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    // Setting the format after reading the header makes finish_read convert whatever the file
    // holds into 8-bit RGB or grey, so the buffer below has exactly ch samples per pixel.
    img.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    std::vector<uint8_t> full(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, full.data(), 0, nullptr)) return false;
    const uint32_t ch = colour ? 3 : 1;
    out.assign(size_t{w} * h * ch, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            for (uint32_t c = 0; c < ch; ++c) {
                uint32_t sum = 0;
                for (uint32_t d = 0; d < 4; ++d) {
                    // d picks the four source pixels (0,0), (1,0), (0,1) and (1,1) of the 2x2
                    // block, so the window is placed in halved coordinates: the grey crop at x0 =
                    // 100, w = 128 reads source columns 200 to 455.
                    const uint32_t sx = 2 * (x0 + x) + (d & 1), sy = 2 * (y0 + y) + (d >> 1);
                    sum += full[(size_t{sy} * img.width + sx) * ch + c];
                }
                // Adding 2 before dividing rounds to the nearest value: 10 + 10 + 11 + 11 = 42
                // gives 44 / 4 = 11.
                out[(size_t{y} * w + x) * ch + c] = static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    }
    return true;
}

bool WritePng(const std::string &path, Pixels &p) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(p.height);
    // libpng reports a write error by long-jumping back here, which frees its structs, closes the
    // file and returns false.
    if (setjmp(png_jmpbuf(png))) {  // Guarded: nothing here needs unwinding.
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    // One channel is grey, two grey with alpha, three RGB, and any other count is written as RGBA.
    const int type = p.channels == 1   ? PNG_COLOR_TYPE_GRAY
                     : p.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                     : p.channels == 3 ? PNG_COLOR_TYPE_RGB
                                       : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, p.width, p.height, static_cast<int>(p.depth), type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The lowest-addressed byte of 1 is 1 only on a little-endian machine; only there does
    // png_set_swap make libpng byte-swap each 16-bit sample while writing.
    const uint16_t one = 1;
    // The samples are in this machine's order; PNG's is big-endian.
    if (p.depth == 16 && *reinterpret_cast<const uint8_t *>(&one) == 1) png_set_swap(png);
    // The row pointers aim into p's own storage without a copy, so p must stay unchanged until
    // png_write_image returns.
    for (uint32_t y = 0; y < p.height; ++y) rows[y] = p.Bytes() + p.Stride() * y;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The result of fclose is returned so that a failed final flush also counts as failure.
    return std::fclose(f) == 0;
}

bool WriteFile(const std::string &path, const void *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // A zero size skips fwrite, so the empty payload of the 16-bit case still produces an empty
    // file.
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// name selects the branch in main and prefixes every output file; keybytes is what is actually
// passed to the hiding call.
struct Golden {
    const char *name;
    const char *typed;     // the key as typed
    const char *keybytes;  // after the program's rules (docs/format2.md, section 4)
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: format2_make_golden PHOTO-FOLDER OUT-FOLDER\n");
        return 2;
    }
    const std::string photos = argv[1], out = argv[2];
    const Golden goldens[] = {
        {"grey", "Correct Horse Battery Staple 42", "correcthorsebatterystaple42"},
        {"rgb", "Grüße aus Köln, ΣΊΣΥΦΟΣ ﬁnal!", "grüsseausköln,σίσυφοσfinal!"},
        {"rgba", "  Transparent   Pixels Stay Put  ", "transparentpixelsstayput"},
        {"rgb16", "Sixteen bits per sample, please", "sixteenbitspersample,please"},
    };
    // A fixed seed makes the payloads repeat: "rgb" takes the first 200 draws, "rgba" the next 100
    // and "rgb16" its noise after those, so reordering the goldens changes all three.
    std::mt19937 rng(2026);
    for (const Golden &g : goldens) {
        const std::string name = g.name;
        Pixels p;
        std::vector<uint8_t> data, crop;
        if (name == "grey") {
            if (!Crop(photos + "/kodim01-grey.png", 100, 60, 128, 96, false, crop)) return 1;
            p.Init(128, 96, 1, 8);
            // A grey 8-bit crop already has the raster's layout (stride 128 bytes), so a plain
            // copy fills p.
            std::memcpy(p.Bytes(), crop.data(), crop.size());
            const char text[] =
                "Format 2 golden file.\nThe parities carry a syndrome; the salt lane is public;\n"
                "everything else needs the key.\n";
            // Subtracting 1 drops the terminating NUL from the payload.
            data.assign(text, text + sizeof text - 1);
        } else if (name == "rgb") {
            if (!Crop(photos + "/kodim03-colour.png", 150, 40, 96, 64, true, crop)) return 1;
            p.Init(96, 64, 3, 8);
            std::memcpy(p.Bytes(), crop.data(), crop.size());
            data.resize(200);
            for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
        } else if (name == "rgba") {
            if (!Crop(photos + "/kodim07-colour.png", 120, 80, 100, 64, true, crop)) return 1;
            p.Init(100, 64, 4, 8);
            // The crop has three samples per pixel while p has four, so each pixel is copied
            // channel by channel and alpha is added. Alpha is 0 for x below 12, 128 at x = 20, 30,
            // …, 90 (x = 10 already falls in the transparent band) and 255 elsewhere.
            for (uint32_t y = 0; y < 64; ++y) {
                for (uint32_t x = 0; x < 100; ++x) {
                    for (uint32_t c = 0; c < 3; ++c) p.Set(x, y, c, crop[(y * 100u + x) * 3 + c]);
                    // Left band transparent, a column of half-transparent ones.
                    p.Set(x, y, 3, x < 12 ? 0 : x % 10 == 0 ? 128 : 255);
                }
            }
            data.resize(100);
            for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
        } else {
            if (!Crop(photos + "/kodim07-colour.png", 20, 150, 80, 48, true, crop)) return 1;
            p.Init(80, 48, 3, 16);
            for (size_t i = 0; i < crop.size(); ++i) {
                // A deep scan: the low byte holds detail of its own.
                const int64_t v = int64_t{crop[i]} * 257 + static_cast<int64_t>(rng() % 256) - 128;
                p.storage[i] =
                    static_cast<uint16_t>(std::min<int64_t>(65535, std::max<int64_t>(0, v)));
            }
            // data stays empty: an empty file is data too.
        }
        // The cover is saved before hiding because img below points at p's storage, not a copy, so
        // whatever penombra_hide writes lands in p, which is written again afterwards as the
        // golden image.
        if (!WritePng(out + "/" + name + "-cover.png", p)) return 1;
        penombra_image img{};
        img.samples = p.storage.data();
        img.width = p.width;
        img.height = p.height;
        img.channels = p.channels;
        img.bit_depth = p.depth;
        // row_stride is in bytes: 80 × 3 × 2 = 480 for the 16-bit case.
        img.row_stride = p.Stride();
        penombra_hide_report report{};
        const penombra_status st =
            penombra_hide(&img, data.data(), data.size(),
                          reinterpret_cast<const uint8_t *>(g.keybytes), std::strlen(g.keybytes),
                          PENOMBRA_POLICY_MOST, nullptr, &report);
        if (st != PENOMBRA_OK) {
            std::fprintf(stderr, "%s: %s\n", g.name, penombra_status_name(st));
            return 1;
        }
        // The .key file holds the key as typed plus a newline; the reduced bytes go to .keybytes
        // with no newline.
        const std::string typed = std::string(g.typed) + "\n";
        if (!WritePng(out + "/" + name + ".png", p) ||
            !WriteFile(out + "/" + name + ".key", typed.data(), typed.size()) ||
            !WriteFile(out + "/" + name + ".keybytes", g.keybytes, std::strlen(g.keybytes)) ||
            !WriteFile(out + "/" + name + ".data", data.data(), data.size())) {
            return 1;
        }
        // The report figures are printed only as a check of each run and are not stored in the
        // output folder.
        std::printf("%s: %llu elements, %llu bits coded, %llu changes\n", g.name,
                    static_cast<unsigned long long>(report.elements),
                    static_cast<unsigned long long>(report.message_bits),
                    static_cast<unsigned long long>(report.changes));
    }
    return 0;
}
