// ombra_fixtures OUT PHOTOS: writes into OUT the inputs of cases.txt, made
// once on Linux and copied to both sides of the comparison: BMPs made from the
// test photographs in PHOTOS (grey and colour, whole and cropped to odd
// widths), small palette and malformed BMPs, payloads and 64-byte keys.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string &why) {
    std::fprintf(stderr, "ombra_fixtures: %s\n", why.c_str());
    std::exit(1);
}

std::string g_out;

void write(const std::string &name, const Bytes &data) {
    const std::string path = g_out + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr ||
        (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) ||
        std::fclose(f) != 0) {
        fail("cannot write " + path);
    }
}

// splitmix64: the same bytes on every run.
struct Random {
    uint64_t s;
    uint8_t byte() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint8_t>((z ^ (z >> 31)) >> 56);
    }
};

struct Photo {
    int width = 0, height = 0, channels = 0;  // rows top-down, RGB or grey
    Bytes pixels;
};

Photo load(const std::string &path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) fail("cannot read " + path);
    Photo p;
    const bool grey = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_BGR;  // BMP order
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.channels = grey ? 1 : 3;
    p.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) fail(path);
    return p;
}

void put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

// Header and palette of an uncompressed BMP; pixel rows are appended after.
Bytes header(int width, int height, int bits, const Bytes &palette) {
    Bytes b(54 + palette.size(), 0);
    std::copy(palette.begin(), palette.end(), b.begin() + 54);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 10, static_cast<uint32_t>(54 + palette.size()));
    put32(b, 14, 40);
    put32(b, 18, static_cast<uint32_t>(width));
    put32(b, 22, static_cast<uint32_t>(height));
    put16(b, 26, 1);
    put16(b, 28, static_cast<uint32_t>(bits));
    put32(b, 46, static_cast<uint32_t>(palette.size() / 4));
    return b;
}

void finish(Bytes &b) { put32(b, 2, static_cast<uint32_t>(b.size())); }

Bytes grey_palette(int entries) {
    Bytes p;
    for (int i = 0; i < entries; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 255 / (entries - 1));
        p.insert(p.end(), {v, v, v, 0});
    }
    return p;
}

// A region of a photograph as an 8-bit grey or 24-bit BMP, bottom-up rows
// padded to four bytes.
Bytes crop(const Photo &p, int x, int y, int width, int height) {
    if (x + width > p.width || y + height > p.height) fail("crop outside the photograph");
    Bytes b = header(width, height, p.channels == 1 ? 8 : 24,
                     p.channels == 1 ? grey_palette(256) : Bytes{});
    const size_t row = static_cast<size_t>(width * p.channels);
    const size_t stride = (row + 3) / 4 * 4;
    for (int r = height - 1; r >= 0; --r) {
        const uint8_t *src =
            p.pixels.data() +
            (static_cast<size_t>(y + r) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) *
                static_cast<size_t>(p.channels);
        b.insert(b.end(), src, src + row);
        b.resize(b.size() + stride - row, 0);
    }
    finish(b);
    return b;
}

Bytes whole(const Photo &p) { return crop(p, 0, 0, p.width, p.height); }

// A 1- or 4-bit image with noisy pixel bytes.
Bytes low_depth(int width, int height, int bits, const Bytes &palette, uint64_t seed) {
    Bytes b = header(width, height, bits, palette);
    const size_t stride = static_cast<size_t>((width * bits + 31) / 32 * 4);
    Random r{seed};
    for (size_t i = 0; i < stride * static_cast<size_t>(height); ++i) b.push_back(r.byte());
    finish(b);
    return b;
}

Bytes random_bytes(size_t n, uint64_t seed) {
    Random r{seed};
    Bytes b(n);
    for (uint8_t &v : b) v = r.byte();
    return b;
}

// Word-like text in lines ending in CR LF or LF, with a 0x1A now and then:
// what text mode on Windows would change.
Bytes text(size_t n, uint64_t seed) {
    static const char *const kWords[] = {"the",   "engine", "hides", "a",   "file",  "in",
                                         "image", "bytes",  "and",   "key", "block", "of"};
    Random r{seed};
    Bytes b;
    while (b.size() < n) {
        const char *w = kWords[r.byte() % 12];
        b.insert(b.end(), w, w + std::strlen(w));
        const uint8_t pick = r.byte();
        if (pick < 20) {
            b.insert(b.end(), {'\r', '\n'});
        } else if (pick < 40) {
            b.push_back('\n');
        } else if (pick < 42) {
            b.push_back(0x1A);
        } else {
            b.push_back(' ');
        }
    }
    b.resize(n);
    return b;
}

// Only the bytes text mode translates or stops at.
Bytes line_ends(size_t n, uint64_t seed) {
    static const uint8_t kBytes[] = {0x0A, 0x0D, 0x1A, 0x00};
    Random r{seed};
    Bytes b(n);
    for (uint8_t &v : b) v = kBytes[r.byte() % 4];
    return b;
}

// A key as the program forms it: the reduced key repeated to 64 bytes.
Bytes key_of(const std::string &reduced) {
    Bytes k;
    while (k.size() < 64) k.insert(k.end(), reduced.begin(), reduced.end());
    k.resize(64);
    return k;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) fail("usage: ombra_fixtures OUT PHOTOS");
    g_out = argv[1];
    const std::string photos = argv[2];
    const Photo grey = load(photos + "/kodim01-grey.png");
    const Photo grey2 = load(photos + "/kodim05-grey.png");
    const Photo colour = load(photos + "/kodim03-colour.png");
    const Photo colour2 = load(photos + "/kodim07-colour.png");

    write("grey.bmp", whole(grey));
    write("colour.bmp", whole(colour));
    // A set of images of odd widths (padded rows), colour and grey.
    write("set-a.bmp", crop(colour2, 17, 40, 301, 211));
    write("set-b.bmp", crop(grey2, 100, 200, 257, 190));
    write("set-c.bmp", crop(colour2, 400, 300, 240, 160));
    write("small.bmp", crop(colour, 200, 200, 40, 30));

    Bytes colour_palette;
    for (int i = 0; i < 16; ++i) {
        colour_palette.insert(colour_palette.end(),
                              {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 9),
                               static_cast<uint8_t>(i * 5), 0});
    }
    write("pal4-grey.bmp", low_depth(33, 20, 4, grey_palette(16), 4));
    write("pal4-colour.bmp", low_depth(33, 20, 4, colour_palette, 5));
    write("mono.bmp", low_depth(45, 17, 1, {0, 0, 0, 0, 255, 255, 255, 0}, 6));

    // Malformed: each stops inspection at another check.
    Bytes bad = crop(colour, 0, 0, 16, 16);
    bad[1] = 'N';
    write("not-bm.bmp", bad);
    bad = crop(colour, 0, 0, 16, 16);
    bad.resize(30);
    write("short.bmp", bad);
    bad = crop(colour, 0, 0, 16, 16);
    put16(bad, 28, 16);
    write("bpp16.bmp", bad);
    bad = crop(colour, 0, 0, 16, 16);
    put32(bad, 10, 1078);
    write("bad-offset.bmp", bad);
    bad = crop(grey, 0, 0, 16, 16);
    bad.resize(54 + 4 * 100);
    write("table-short.bmp", bad);

    write("empty.bin", {});
    write("one.bin", {0x1A});
    write("text.txt", text(30000, 7));
    write("random.bin", random_bytes(60000, 8));
    write("block.bin", random_bytes(20480, 9));
    write("set.bin", random_bytes(24000, 10));
    write("line-ends.bin", line_ends(25000, 11));

    write("ascii.key", key_of("CORRECTHORSEBATTERYSTAPLE"));
    // Windows-1252 letters, as the program's key text becomes on Windows.
    write("latin.key", key_of("\xC9T\xC9\xC0LAPLAGE\xDF\xD8\xC6\xA4\x80"));
    Bytes binary = random_bytes(64, 12);
    binary[0] = 0x00;
    binary[1] = 0x1A;
    binary[2] = 0x0A;
    write("binary.key", binary);
    return 0;
}
