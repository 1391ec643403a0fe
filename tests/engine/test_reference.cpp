// Hiding compared byte for byte with a plain, byte-at-a-time rendering of the
// layout written here from its description (walk, signature, density, carry
// decision in doubles, blocks, compression, cipher, masks, balancing); the
// images it wrote then extract back to what the rendering says they carry.
#include "support.h"

#include <cstring>
#include <filesystem>
#include <utility>

using namespace enginetest;

namespace {

struct Reference {
    ombra::KeyState ks;
    ombra::Lcg lcg;
    ombra::Minstd ms;
    const Bytes &message;
    size_t read_at = 0;
    Bytes block;
    size_t bit = 0;  // next bit of `block`
    bool end_produced = false, complete = false;
    uint32_t counter = 0;
    // Where the message ended up: data blocks carried in full, and the image
    // and file offset of the byte that took the end block's last bit.
    size_t blocks_carried = 0;
    int32_t end_image = -1;
    size_t end_at = 0;

    Reference(const Bytes &key, const Bytes &msg) : message(msg) {
        ombra::derive_key_state(key.data(), &ks);
        lcg = ks.lcg;
        ms = ks.minstd;
    }

    void produce() {
        const size_t n = std::min<size_t>(20480, message.size() - read_at);
        Bytes payload(message.begin() + static_cast<long>(read_at),
                      message.begin() + static_cast<long>(read_at + n));
        read_at += n;
        uint32_t width = 0, kind = 0;
        if (n == 0) {
            if (end_produced) {
                complete = true;
                return;
            }
            end_produced = true;
            width = 255;
            kind = 2;
        } else {
            payload = with_digest(payload);
            if (payload.size() >= 256) {
                // The shortest stream wins; ties keep the smaller width.
                Bytes best;
                int best_width = 0;
                for (int w = 9; w <= 12; ++w) {
                    Bytes stream = lzw_model_stream(payload, w);
                    if (stream.size() < (best_width ? best.size() : payload.size())) {
                        best = std::move(stream);
                        best_width = w;
                    }
                }
                if (best_width) {
                    // Stored rotated by a third of its length.
                    const long k = static_cast<long>(best.size() / 3);
                    payload.assign(best.begin() + k, best.end());
                    payload.insert(payload.end(), best.begin(), best.begin() + k);
                    width = static_cast<uint32_t>(best_width);
                    kind = 1;
                }
            }
            for (auto &x : payload) {
                const int k = ombra::next_minstd_byte(ms) % 64;
                x = static_cast<uint8_t>(static_cast<uint8_t>(x + ks.key[k]) ^
                                         ombra::next_minstd_byte(ms));
            }
        }
        const uint32_t header =
            ((width << 24) | (kind << 16) | static_cast<uint32_t>(payload.size())) +
            ks.block_masks[counter++];
        block = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                 static_cast<uint8_t>(header >> 16), static_cast<uint8_t>(header >> 24)};
        block.insert(block.end(), payload.begin(), payload.end());
        bit = 0;
    }

    // Returns the count of images opened or a negative status.
    int32_t hide(std::vector<Bytes> &images, const std::vector<Carrier> &meta) {
        bool pending = false;
        int pending_bit = 0;
        for (size_t i = 0;; ++i) {
            if (i == images.size()) return OMBRA_E_IMAGES_USED_UP;
            Bytes &img = images[i];
            const size_t base = static_cast<size_t>(meta[i].data_offset);
            const bool grey = meta[i].is_grayscale != 0;
            int debt[256] = {};
            const double threshold =
                ombra::next_lcg_byte(lcg) * (1.0 / 255.0) * 0.1 + (grey ? 0.8 : 0.6);
            const size_t p = ks.signature_position[i];
            for (size_t k = 0; k < 32 && base + p + k < img.size(); ++k) {
                img[base + p + k] =
                    static_cast<uint8_t>((img[base + p + k] & 0xFE) | ((ks.signature[i] >> k) & 1));
            }
            for (size_t at = base + p + 32; at < img.size(); ++at) {
                uint8_t &x = img[at];
                if (complete) {
                    const size_t q = (at - base) % 20480;
                    if (debt[x] > 0) {
                        --debt[x];
                        x ^= 1;
                    } else if (q > (grey ? 1u : 3u) && (ombra::next_lcg_byte(lcg) & 1)) {
                        x ^= 1;
                        ++debt[x];
                    }
                    continue;
                }
                if (!pending) {
                    if (block.empty() || bit == block.size() * 8) {
                        produce();
                        if (counter > OMBRA_MAX_BLOCKS) return OMBRA_E_TOO_MANY_BLOCKS;
                        if (complete) continue;  // noticed here: no draw, no balancing
                    }
                    pending_bit = (block[bit / 8] >> (bit % 8)) & 1;
                    ++bit;
                    pending = true;
                }
                if (ombra::next_lcg_byte(lcg) * (1.0 / 255.0) < threshold) {
                    const uint8_t nx = static_cast<uint8_t>((x & 0xFE) | pending_bit);
                    if (nx != x) ++debt[nx];
                    x = nx;
                    pending = false;
                    if (bit == block.size() * 8) {
                        if (end_produced) {
                            end_image = static_cast<int32_t>(i);
                            end_at = at;
                        } else {
                            ++blocks_carried;
                        }
                    }
                }
            }
            if (complete) return static_cast<int32_t>(i + 1);
        }
    }
};

enum Content { kRandom, kText, kTextThenRandom };

struct ReferenceCase {
    const char *name;
    std::vector<bool> grey;  // one entry per image
    int32_t side;
    size_t size;
    Content content;
    // Image 0 cut right after the byte that takes the end block's last bit.
    bool ends_with_image_0;
    int32_t result;
};

void PrintTo(const ReferenceCase &c, std::ostream *os) { *os << c.name; }

class MatchesReference : public EngineTest, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(MatchesReference, ByteForByteAndExtractsBack) {
    const ReferenceCase &c = GetParam();
    const Bytes key = test_key(static_cast<uint32_t>(c.size) + 1000);
    Bytes message = c.content == kRandom ? random_bytes(c.size, 12) : text_bytes(c.size, 11);
    if (c.content == kTextThenRandom) {
        // Compressed blocks, then stored ones, and one that is some of each.
        const Bytes tail = random_bytes(c.size / 2, 13);
        std::copy(tail.begin(), tail.end(),
                  message.begin() + static_cast<long>(c.size - tail.size()));
    }
    write_file(tmp.path("m"), message);
    std::vector<Bytes> images;
    std::vector<Carrier> meta;
    for (size_t i = 0; i < c.grey.size(); ++i) {
        images.push_back(c.grey[i]
                             ? make_grey_bmp(c.side, c.side, 20 + static_cast<uint32_t>(i))
                             : make_colour_bmp(c.side, c.side, 30 + static_cast<uint32_t>(i)));
        const std::string path = tmp.path("img" + std::to_string(i) + ".bmp");
        write_file(path, images.back());
        meta.push_back(inspect(path));
    }
    if (c.ends_with_image_0) {
        std::vector<Bytes> scratch = images;
        Reference scout(key, message);
        scout.hide(scratch, meta);
        ASSERT_EQ(scout.end_image, 0);
        images[0].resize(scout.end_at + 1);
        write_file(meta[0].path, images[0]);
    }
    const std::string out = tmp.path("out");
    std::filesystem::create_directories(out);
    const int32_t engine = run_hide(key, tmp.path("m"), meta, out + "/");

    std::vector<Bytes> expected = images;
    Reference ref(key, message);
    const int32_t reference = ref.hide(expected, meta);
    ASSERT_EQ(reference, c.result);
    ASSERT_EQ(engine, reference);
    // Running out of images fails only after the last one was written in full.
    const size_t used =
        reference == OMBRA_E_IMAGES_USED_UP ? images.size() : static_cast<size_t>(reference);
    std::vector<Carrier> stego;
    for (size_t i = 0; i < used; ++i) {
        stego.push_back(
            {out + "/img" + std::to_string(i) + ".bmp", meta[i].data_offset, meta[i].is_grayscale});
        const Bytes got = read_file(stego.back().path);
        ASSERT_EQ(got.size(), expected[i].size());
        size_t first_difference = got.size();
        for (size_t k = 0; k < got.size() && first_difference == got.size(); ++k) {
            if (got[k] != expected[i][k]) first_difference = k;
        }
        EXPECT_EQ(first_difference, got.size()) << "image " << i;
    }

    // Extraction stops in the image that holds the end block, with every
    // block carried in full; nothing at all is -16.
    const size_t kept = std::min(ref.blocks_carried * OMBRA_MESSAGE_BLOCK_BYTES, message.size());
    const int32_t extracted = kept == 0            ? OMBRA_E_NOTHING_EXTRACTED
                              : ref.end_image >= 0 ? ref.end_image + 1
                                                   : static_cast<int32_t>(used);
    EXPECT_EQ(run_extract(key, tmp.path("x"), stego), extracted);
    EXPECT_TRUE(read_file(tmp.path("x")) ==
                Bytes(message.begin(), message.begin() + static_cast<long>(kept)));
}

INSTANTIATE_TEST_SUITE_P(
    Layout, MatchesReference,
    ::testing::Values(
        ReferenceCase{"colour_empty", {false}, 150, 0, kRandom, false, 1},
        ReferenceCase{"grey_one_byte", {true}, 150, 1, kRandom, false, 1},
        ReferenceCase{"colour_text_3000", {false}, 200, 3000, kText, false, 1},
        ReferenceCase{"grey_text_60000", {true}, 500, 60000, kText, false, 1},
        ReferenceCase{"colour_random_20481", {false}, 420, 20481, kRandom, false, 1},
        ReferenceCase{
            "colour_text_then_random_70000", {false}, 700, 70000, kTextThenRandom, false, 1},
        ReferenceCase{"grey_random_nearly_full", {true}, 400, 16000, kRandom, false, 1},
        ReferenceCase{"spans_two_odd_width_images", {false, true}, 151, 7000, kRandom, false, 2},
        ReferenceCase{"spans_three_images", {true, false, true}, 300, 32000, kRandom, false, 3},
        ReferenceCase{"ends_with_image_0_of_two", {false, true}, 101, 100, kRandom, true, 2},
        ReferenceCase{
            "ends_with_the_only_image", {false}, 101, 100, kRandom, true, OMBRA_E_IMAGES_USED_UP},
        ReferenceCase{"too_large", {false}, 100, 5000, kRandom, false, OMBRA_E_IMAGES_USED_UP}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
