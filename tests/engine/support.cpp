/*
 * Builds inputs for the engine tests and drives the engine through its exported calls. Byte
 * generators are seeded so each test sees the same data on every run; the BMP builders write the
 * header little-endian field by field, append pixel rows, and rewrite the file-size field last.
 * run_hide and run_extract register the images, initialise the operation and seed from the key
 * before the run starts. Walk and Forge recompute from the derived key state which bytes carry
 * bits and how blocks are enciphered, so tests can forge stego images apart from the engine's own
 * loops.
 */
#include "support.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace enginetest {

// A path that cannot be opened gives an empty vector, not a failure.
Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // An ASSERT in a void helper fails the test but returns only from this function; the caller
    // carries on unless it checks for a fatal failure.
    ASSERT_TRUE(out.good()) << path;
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    // std::mt19937 is fully specified, so a seed gives the same bytes on every platform; each byte
    // keeps the low 8 bits of one draw.
    for (auto &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

Bytes text_bytes(size_t n, uint32_t seed) {
    static const char *const words[] = {"the ",  "quick ", "brown ", "fox ",  "jumps ", "over ",
                                        "lazy ", "dog ",   "and ",   "runs ", "far ",   "away\n"};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(n + 8);
    // Whole words are appended until the length reaches n, then the surplus of the last word is
    // cut; no word exceeds six bytes, so reserving n+8 avoids regrowth. n of 0 gives an empty
    // vector.
    while (out.size() < n) {
        const char *w = words[rng() % 12];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

Bytes test_key(uint32_t seed) {
    // The seed is remapped so a key differs from random_bytes with the same seed; each byte is
    // folded into '!'..'z', e.g. 200 % 90 = 20 gives '!' + 20 = '5'.
    Bytes key = random_bytes(OMBRA_KEY_BYTES, seed * 7919u + 13u);
    for (auto &b : key) b = static_cast<uint8_t>('!' + b % 90);  // printable, like a reduced key
    return key;
}

namespace {
// Little-endian, as BMP header fields are stored; only the low 16 bits of v are kept.
void put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

Bytes make_bmp(const BmpFileFields &fields) {
    uint32_t colours_implied = fields.colours;
    // A zero colour count means a full palette for depths up to 8 bits, e.g. 4 bits implies 16
    // entries.
    if (colours_implied == 0 && fields.bits <= 8) colours_implied = 1u << fields.bits;
    // Unless overridden, 4- and 8-bit images get the implied palette, 1-bit images 2 entries and
    // other depths none.
    int64_t entries = fields.palette_entries >= 0              ? fields.palette_entries
                      : (fields.bits == 4 || fields.bits == 8) ? colours_implied
                      : fields.bits == 1                       ? 2
                                                               : 0;
    // 54 is the 14-byte file header plus the 40-byte info header, and each palette entry takes 4
    // bytes: 8 bits with 256 entries gives 1078.
    int64_t offset = fields.data_offset >= 0 ? fields.data_offset : 54 + 4 * entries;
    // Rows are padded to 4 bytes: width 5 at 24 bits gives (120+31)/32*4 = 16 bytes. The absolute
    // height covers top-down images with a negative height.
    int64_t stride = ((static_cast<int64_t>(fields.width) * fields.bits + 31) / 32) * 4;
    int64_t pixels =
        fields.pixel_bytes >= 0 ? fields.pixel_bytes : stride * std::abs(fields.height);
    Bytes b(static_cast<size_t>(54 + 4 * entries), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 10, static_cast<uint32_t>(offset));
    put32(b, 14, 40);
    put32(b, 18, static_cast<uint32_t>(fields.width));
    put32(b, 22, static_cast<uint32_t>(fields.height));
    put16(b, 26, 1);
    put16(b, 28, fields.bits);
    put32(b, 30, fields.compression);
    put32(b, 34, fields.image_size);
    put32(b, 46, fields.colours);
    for (int64_t i = 0; i < entries; ++i) {
        // Entries form a ramp from 0 to 255: with 16 entries, entry 1 gets 17; the guard keeps a
        // single entry from dividing by zero.
        uint8_t v = static_cast<uint8_t>(i * 255 / (entries > 1 ? entries - 1 : 1));
        size_t at = static_cast<size_t>(54 + 4 * i);
        b[at] = v;
        // Bytes are blue, green, red; green is inverted for the coloured entry, or for all entries
        // when grey_palette is false, making those entries non-grey. The fourth byte stays 0.
        b[at + 1] =
            fields.grey_palette && i != fields.coloured_entry ? v : static_cast<uint8_t>(255 - v);
        b[at + 2] = v;
    }
    // An offset beyond header and palette is reached by zero fill; a smaller one removes nothing,
    // so the header then points inside those bytes.
    b.resize(static_cast<size_t>(offset > static_cast<int64_t>(b.size()) ? offset : b.size()), 0);
    Bytes px = random_bytes(static_cast<size_t>(pixels), fields.pixel_seed);
    b.insert(b.end(), px.begin(), px.end());
    // Written last so the default records the length including the pixels.
    put32(b, 2, static_cast<uint32_t>(fields.file_size >= 0 ? fields.file_size : b.size()));
    return b;
}

namespace {
// Smooth gradients with noise: like a photo, not like white noise.
Bytes photo_like(size_t n, size_t row, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        // Values ramp 3 per column and 2 per row, wrap below 200 and shift up by 20, and the noise
        // adds 0 to 8, so every byte lies in 20..227; e.g. position 5 of row 1 gives 37 plus
        // noise.
        int base = static_cast<int>(((i % row) * 3 + (i / row) * 2) % 200) + 20;
        out[i] = static_cast<uint8_t>(base + static_cast<int>(rng() % 9));
    }
    return out;
}
}  // namespace

Bytes make_colour_bmp(int32_t width, int32_t height, uint32_t seed) {
    BmpFileFields fields;
    fields.width = width;
    fields.height = height;
    // pixel_bytes of 0 makes make_bmp write only the header, so the rows appended here form the
    // whole pixel area and the size field is rewritten after them.
    fields.pixel_bytes = 0;
    Bytes b = make_bmp(fields);
    // 24-bit row padding: width 5 gives 15 bytes, rounded up to 16.
    size_t stride = static_cast<size_t>((3 * width + 3) / 4 * 4);
    Bytes px = photo_like(stride * static_cast<size_t>(height), stride, seed);
    b.insert(b.end(), px.begin(), px.end());
    put32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
}

Bytes make_grey_bmp(int32_t width, int32_t height, uint32_t seed) {
    BmpFileFields fields;
    fields.width = width;
    fields.height = height;
    // 8 bits brings the 256-entry grey ramp palette, so pixels start at offset 1078.
    fields.bits = 8;
    fields.pixel_bytes = 0;
    Bytes b = make_bmp(fields);
    size_t stride = static_cast<size_t>((width + 3) / 4 * 4);
    Bytes px = photo_like(stride * static_cast<size_t>(height), stride, seed);
    b.insert(b.end(), px.begin(), px.end());
    put32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
}

Bytes corpus_bmp(const std::string &png_name) {
    std::string path = std::string(VELTA_TEST_DATA_DIR) + "/" + png_name;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // Any libpng failure gives an empty vector, which tests can detect.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    const bool grey = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
    // Requesting GRAY or BGR makes libpng convert to the 1- or 3-byte layout the BMP rows need;
    // colour is decided by the PNG's colour flag alone.
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_BGR;
    const int32_t w = static_cast<int32_t>(image.width), h = static_cast<int32_t>(image.height);
    const int channels = grey ? 1 : 3;
    Bytes raw(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for packed rows of width times channels bytes, which the row indexing
    // below relies on.
    if (!png_image_finish_read(&image, nullptr, raw.data(), 0, nullptr)) return {};
    BmpFileFields fields;
    fields.width = w;
    fields.height = h;
    fields.bits = grey ? 8 : 24;
    fields.pixel_bytes = 0;
    Bytes b = make_bmp(fields);
    const size_t stride = static_cast<size_t>((channels * w + 3) / 4 * 4);
    // BMP rows with a positive height run bottom-up, so the last PNG row is written first, each
    // padded with zeros to the stride.
    for (int32_t y = h - 1; y >= 0; --y) {  // bottom-up rows
        const uint8_t *row =
            raw.data() + static_cast<size_t>(y) * static_cast<size_t>(channels * w);
        b.insert(b.end(), row, row + channels * w);
        b.resize(b.size() + stride - static_cast<size_t>(channels * w), 0);
    }
    put32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ombra-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place and creates the directory, so it needs a writable,
    // terminated buffer; a constructor cannot use ASSERT, hence abort on failure.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    dir_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(dir_, ec);
}

Carrier inspect(const std::string &path) {
    BmpFileInfo info{};
    info.file_path = path.c_str();
    // The call must return 0; only the data offset and grey flag are kept, alongside a copy of the
    // path.
    EXPECT_EQ(get_bmp_file_info(&info, 0, 800), 0) << path;
    return Carrier{path, info.data_offset, info.is_grayscale};
}

namespace {
void register_images(const std::vector<Carrier> &images) {
    for (size_t i = 0; i < images.size(); ++i) {
        BmpFileInfo info{};
        info.file_path = images[i].path.c_str();
        info.data_offset = images[i].data_offset;
        info.is_grayscale = images[i].is_grayscale;
        // Each image is registered under its index in the list; a non-zero return ends
        // registration with a fatal failure.
        ASSERT_EQ(pass_bmp_file_info(static_cast<int32_t>(i), &info), 0);
    }
}
}  // namespace

int32_t run_hide(const Bytes &key, const std::string &message, const std::vector<Carrier> &images,
                 const std::string &output_folder) {
    // The order is fixed: images are registered, the operation is initialised with flag 1 and the
    // output folder, the generators are seeded from the key, and only then does hiding start; the
    // engine's status is returned unchanged.
    register_images(images);
    EXPECT_EQ(operation_initialization(1, message.c_str(), static_cast<int32_t>(images.size()),
                                       output_folder.c_str()),
              0);
    seed_prngs(key.data());
    return hide_message();
}

int32_t run_extract(const Bytes &key, const std::string &message,
                    const std::vector<Carrier> &images) {
    // Same order as run_hide, with flag 0 and an empty output folder.
    register_images(images);
    EXPECT_EQ(operation_initialization(0, message.c_str(), static_cast<int32_t>(images.size()), ""),
              0);
    seed_prngs(key.data());
    return extract_message();
}

Walk::Walk(const Bytes &key) { ombra::derive_key_state(key.data(), &ks); }

std::vector<std::vector<size_t>> Walk::carrying(const std::vector<Bytes> &images,
                                                const std::vector<Carrier> &meta, size_t bits) {
    std::vector<std::vector<size_t>> out(images.size());
    // A copy of the generator, so each call walks from the same start; the sequence runs on across
    // images without resetting.
    ombra::Lcg lcg = ks.lcg;
    size_t found = 0;
    for (size_t i = 0; i < images.size() && found < bits; ++i) {
        const double u0 = ombra::next_lcg_byte(lcg) * (1.0 / 255.0);
        // One draw per image sets the chance a byte carries: 0.6 to 0.7 for colour, 0.8 to 0.9 for
        // grey. A draw of 255 on a colour image gives 0.7, so a later byte draw of 178 (0.698)
        // carries and 179 (0.702) does not.
        const double threshold = u0 * 0.1 + (meta[i].is_grayscale ? 0.8 : 0.6);
        const size_t first =
            static_cast<size_t>(meta[i].data_offset) + ks.signature_position[i] + 32;
        // Each candidate byte consumes one draw whether it carries or not; images after the last
        // needed bit get empty lists.
        for (size_t at = first; at < images[i].size() && found < bits; ++at) {
            const double u = ombra::next_lcg_byte(lcg) * (1.0 / 255.0);
            if (u < threshold) {
                out[i].push_back(at);
                ++found;
            }
        }
    }
    return out;
}

Forge::Forge(const Bytes &key) { ombra::derive_key_state(key.data(), &ks); }

void Forge::raw_block(uint32_t width, uint32_t kind, uint32_t length, const Bytes &payload) {
    // Width fills the top byte, kind the next, length the low 16 bits; the per-block mask is added
    // with 32-bit wraparound and the block counter advances, so blocks must be forged in stream
    // order.
    const uint32_t header =
        ((width << 24) | (kind << 16) | (length & 0xFFFFu)) + ks.block_masks[block++];
    // Header bytes go out least significant first.
    for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(header >> (8 * i)));
    for (uint8_t x : payload) {
        // Each payload byte takes two draws in order: one picks a key byte 0..63 to add modulo
        // 256, the next is XORed in.
        const int k = ombra::next_minstd_byte(ks.minstd) % 64;
        const uint8_t y = static_cast<uint8_t>(x + ks.key[k]);
        stream.push_back(static_cast<uint8_t>(y ^ ombra::next_minstd_byte(ks.minstd)));
    }
}

void Forge::stored_block(const Bytes &plain) {
    Bytes payload = with_digest(plain);
    raw_block(0, 0, static_cast<uint32_t>(payload.size()), payload);
}

void Forge::write(std::vector<Bytes> &images, const std::vector<Carrier> &meta) const {
    // The walk is rebuilt from the same key bytes, so it picks the positions hiding would.
    Walk walk(Bytes(ks.key, ks.key + OMBRA_KEY_BYTES));
    auto where = walk.carrying(images, meta, stream.size() * 8);
    size_t bit = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        const size_t p = static_cast<size_t>(meta[i].data_offset) + ks.signature_position[i];
        // The 32 signature bits go LSB first into the low bits of the bytes at the signature
        // position, stopping at the end of the file.
        for (size_t k = 0; k < 32 && p + k < images[i].size(); ++k) {
            images[i][p + k] =
                static_cast<uint8_t>((images[i][p + k] & 0xFE) | ((ks.signature[i] >> k) & 1u));
        }
        for (size_t at : where[i]) {
            // Stream bits are taken least significant first from each byte; only bit 0 of a
            // carrier changes, and bits beyond the positions found are not written.
            const uint8_t b = (stream[bit / 8] >> (bit % 8)) & 1u;
            images[i][at] = static_cast<uint8_t>((images[i][at] & 0xFE) | b);
            ++bit;
        }
    }
}

Bytes with_digest(const Bytes &plain) {
    Bytes out = plain;
    out.resize(plain.size() + OMBRA_DIGEST_BYTES);
    ombra::md5(plain.data(), plain.size(), out.data() + plain.size());
    return out;
}

Bytes pack_codes(const std::vector<uint32_t> &codes, int width) {
    Bytes out;
    uint64_t acc = 0;
    int held = 0;
    for (uint32_t c : codes) {
        // Codes enter the accumulator most significant bit first; fewer than 8 bits remain held
        // after each code, and the cast keeps only the byte being emitted. Width 9 with codes 256
        // and 1 gives 0x80 0x00 0x40.
        acc = (acc << width) | c;
        held += width;
        while (held >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (held - 8)));
            held -= 8;
        }
    }
    // The last partial byte is padded with zero bits on the right.
    if (held > 0) out.push_back(static_cast<uint8_t>(acc << (8 - held)));
    return out;
}

Bytes lzw_model_stream(const Bytes &input, int width) {
    // Greedy longest match against the strings defined so far; a new string
    // (the match plus the next byte) gets the next code while codes last.
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> strings;
    // The top code marks the end, so new strings get codes 256 up to end_code - 1 and the
    // dictionary stops growing there.
    const uint32_t end_code = (1u << width) - 1;
    uint32_t next = 256;
    std::vector<uint32_t> codes;
    // The first byte seeds the match, so input must hold at least one byte.
    uint32_t match = input[0];
    for (size_t i = 1; i < input.size(); ++i) {
        const auto found = strings.find({match, input[i]});
        if (found != strings.end()) {
            match = found->second;
            continue;
        }
        // For "abab" at width 9: (a,b) becomes 256 and a is emitted, (b,a) becomes 257 and b is
        // emitted, then "ab" matches 256.
        if (next < end_code) strings[{match, input[i]}] = next++;
        codes.push_back(match);
        match = input[i];
    }
    // The last match, the end code and a 0 code close the stream: "abab" gives 97, 98, 256, 511,
    // 0.
    codes.push_back(match);
    codes.push_back(end_code);
    codes.push_back(0);
    Bytes stream = pack_codes(codes, width);
    // Five 9-bit codes make 45 bits, so 5 bytes are kept and the final code is cut short.
    stream.resize(codes.size() * static_cast<size_t>(width) / 8);  // no partial last byte
    return stream;
}

}  // namespace enginetest
