// get_bmp_file_info on tiny BMP files built for each case.
#include "support.h"

#include <random>

using namespace enginetest;

namespace {

// One row of the parameterised suite, in order: a name, the header fields to build, the exact
// return expected, then optional record values that are checked only on success and only when not
// -999, and a length to cut the file to.
struct InspectCase {
    const char *name;
    BmpFileFields fields;
    // Compared exactly with the return, so a failing case must name the one error code expected,
    // not just any failure.
    int32_t status;
    // Expected record fields when status is 0 (-999: not checked).
    int32_t image_size = -999;
    int32_t colors_used = -999;
    int32_t is_grayscale = -999;
    int32_t row_stride = -999;
    int32_t pixel_bytes = -999;
    // A negative value keeps the whole file; 0 leaves an empty file.
    int64_t truncate_to = -1;  // cut the file after building it
};

// EngineTest supplies the temporary folder used as tmp below; the parameter interface supplies the
// InspectCase.
class Inspection : public EngineTest, public ::testing::WithParamInterface<InspectCase> {};

// Each case builds a file, optionally shortens it, writes it and inspects it with the signature
// search off.
TEST_P(Inspection, FillsTheRecordOrNamesTheFault) {
    const InspectCase &c = GetParam();
    Bytes file = make_bmp(c.fields);
    // Cutting happens after make_bmp, so the header still states the original sizes while the
    // bytes behind them are gone.
    if (c.truncate_to >= 0) file.resize(static_cast<size_t>(c.truncate_to));
    const std::string path = tmp.path("image.bmp");
    write_file(path, file);
    BmpFileInfo info{};
    info.file_path = path.c_str();
    // Sentinels in size_matches and unsuitable_reason: whatever the status, the call must leave
    // both alone.
    info.size_matches = 77;  // program fields stay untouched
    info.unsuitable_reason = 78;
    // ASSERT, not EXPECT, so a wrong status stops the case before field checks that would only add
    // noise; the second argument 0 turns the signature search off.
    ASSERT_EQ(get_bmp_file_info(&info, 0, 800), c.status);
    EXPECT_EQ(info.size_matches, 77);
    EXPECT_EQ(info.unsuitable_reason, 78);
    // Failing cases check only the status and the sentinels; the other record fields are not
    // specified then.
    if (c.status != 0) return;
    if (c.image_size != -999) {
        EXPECT_EQ(info.image_size, c.image_size);
    }
    if (c.colors_used != -999) {
        EXPECT_EQ(info.colors_used, c.colors_used);
    }
    if (c.is_grayscale != -999) {
        EXPECT_EQ(info.is_grayscale, c.is_grayscale);
    }
    if (c.row_stride != -999) {
        EXPECT_EQ(info.row_stride, c.row_stride);
    }
    if (c.pixel_bytes != -999) {
        EXPECT_EQ(info.pixel_bytes, c.pixel_bytes);
    }
}

// Starts from BmpFileFields' defaults and sets only size and bit depth.
BmpFileFields bmp(int32_t w, int32_t h, uint16_t bits) {
    BmpFileFields s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    return s;
}
// Takes s by value, so each table entry edits its own copy; lambdas without captures convert to
// this function pointer, which lets them sit inside the constant table.
BmpFileFields with(BmpFileFields s, void (*f)(BmpFileFields &)) {
    f(s);
    return s;
}

// pixel_bytes is the unpadded row times the height, and row_stride is that row rounded up to four
// bytes: width 10 at 24 bits gives a 30-byte row, stride 32 and 30 × 2 = 60 bytes; width 33 at one
// bit gives 5 bytes, stride 8, 10 bytes; height -4 gives 12 × -4 = -48. A zero colour count reads
// as 2, 16, 256 or 1 << 24 by depth. 5120 table entries × 4 bytes = 20480 fill the buffer exactly;
// 5121 do not.
const InspectCase kCases[] = {
    {"colour_image_size_zero", with(bmp(10, 2, 24), [](BmpFileFields &s) { s.file_size = 1000; }),
     0, 1000 - 54, 1 << 24, 0, 32, 60},
    {"grey_zero_colours_means_256", bmp(8, 8, 8), 0, -999, 256, 1, 8, 64},
    {"one_coloured_entry", with(bmp(8, 8, 8), [](BmpFileFields &s) { s.coloured_entry = 255; }), 0,
     -999, 256, 0},
    {"stated_image_size_kept", with(bmp(4, 4, 24), [](BmpFileFields &s) { s.image_size = 5; }), 0,
     5},
    {"width_1001", with(bmp(1001, 3, 24), [](BmpFileFields &s) { s.pixel_bytes = 0; }), 0, -999,
     -999, 0, 3004, 3003 * 3},
    {"one_bit_is_grey", with(bmp(33, 2, 1), [](BmpFileFields &s) { s.data_offset = 62; }), 0, -999,
     2, 1, 8, 10},
    {"four_bit", bmp(5, 3, 4), 0, -999, 16, 1, 4, 9},
    {"top_down_height", with(bmp(4, -4, 24), [](BmpFileFields &s) { s.pixel_bytes = 0; }), 0, -999,
     -999, 0, 12, -48},
    {"huge_dimensions_clamped",
     with(bmp(0x7FFFFFFF, 0x7FFFFFFF, 24), [](BmpFileFields &s) { s.pixel_bytes = 0; }), 0, -999,
     -999, 0, INT32_MAX, INT32_MAX},
    {"negative_huge_width",
     with(bmp(INT32_MIN, 3, 24), [](BmpFileFields &s) { s.pixel_bytes = 0; }), 0, -999, -999, 0,
     INT32_MIN, INT32_MIN},
    {"no_pixel_bytes_without_search",
     with(bmp(4, 4, 24), [](BmpFileFields &s) { s.pixel_bytes = 0; }), 0},
    {"truncated_header", bmp(4, 4, 24), OMBRA_BMP_SHORT_READ, -999, -999, -999, -999, -999, 53},
    {"empty_file", bmp(4, 4, 24), OMBRA_BMP_SHORT_READ, -999, -999, -999, -999, -999, 0},
    {"sixteen_bits", with(bmp(4, 4, 16), [](BmpFileFields &s) { s.data_offset = 54; }),
     OMBRA_BMP_BAD_BIT_DEPTH},
    {"thirty_two_bits", with(bmp(4, 4, 32), [](BmpFileFields &s) { s.data_offset = 54; }),
     OMBRA_BMP_BAD_BIT_DEPTH},
    {"colour_offset_1078", with(bmp(4, 4, 24), [](BmpFileFields &s) { s.data_offset = 1078; }),
     OMBRA_BMP_BAD_OFFSET},
    {"grey_offset_54", with(bmp(4, 4, 8), [](BmpFileFields &s) { s.data_offset = 54; }),
     OMBRA_BMP_BAD_OFFSET},
    // 54 + 4 * 0x40000000 wraps to 54 in 32 bits; it must not pass as 54.
    {"colour_count_wrapping_the_offset",
     with(bmp(4, 4, 8),
          [](BmpFileFields &s) {
              s.colours = 0x40000000u;
              s.palette_entries = 0;
              // The offset equals exactly the wrapped sum, so only a check done without 32-bit
              // wrap-around refuses this file.
              s.data_offset = 54;
          }),
     OMBRA_BMP_BAD_OFFSET},
    {"colour_table_short", with(bmp(4, 4, 8), [](BmpFileFields &s) { s.pixel_bytes = 0; }),
     OMBRA_BMP_COLOR_TABLE, -999, -999, -999, -999, -999, 54 + 1000},
    // Longer than the 20480-byte image buffer holds.
    {"colour_table_too_long", with(bmp(4, 4, 8), [](BmpFileFields &s) { s.colours = 5121; }),
     OMBRA_BMP_COLOR_TABLE},
    {"colour_table_longest_that_fits",
     with(bmp(4, 4, 8), [](BmpFileFields &s) { s.colours = 5120; }), 0, -999, 5120, 1},
};

// The case name becomes the test name, so every name in kCases must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, Inspection, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.name); });

// Four refusals with one record: a wrong signature, a missing file, a folder and a null record,
// each mapped to its own code.
TEST_F(EngineTest, InspectionRefusesWhatIsNotABitmap) {
    const std::string path = tmp.path("not.bmp");
    Bytes file = make_bmp(bmp(4, 4, 24));
    // Only the first signature byte changes; the rest of the header stays valid, so the signature
    // check alone must cause the refusal.
    file[0] = 'P';
    write_file(path, file);
    BmpFileInfo info{};
    info.file_path = path.c_str();
    EXPECT_EQ(get_bmp_file_info(&info, 0, 800), OMBRA_BMP_NOT_BM);
    const std::string missing = tmp.path("missing.bmp");
    info.file_path = missing.c_str();
    EXPECT_EQ(get_bmp_file_info(&info, 0, 800), OMBRA_BMP_CANNOT_OPEN);
    info.file_path = tmp.dir().c_str();  // a folder opens but does not read
    EXPECT_EQ(get_bmp_file_info(&info, 0, 800), OMBRA_BMP_SHORT_READ);
    // A null record gets the same code as a file that cannot be opened.
    EXPECT_EQ(get_bmp_file_info(nullptr, 0, 800), OMBRA_BMP_CANNOT_OPEN);
}

// Asking for the search on an image with 63 pixel bytes fails, while the same file inspects
// cleanly with the search off.
TEST_F(EngineTest, SignatureSearchNeedsSixtyFourPixelBytes) {
    Bytes key = test_key(4);
    // Seeding derives the key state whose signatures the search compares against; without it there
    // is nothing to search for.
    seed_prngs(key.data());
    BmpFileFields s = bmp(4, 4, 24);
    s.pixel_bytes = 63;
    const std::string path = tmp.path("short.bmp");
    write_file(path, make_bmp(s));
    BmpFileInfo info{};
    info.file_path = path.c_str();
    EXPECT_EQ(get_bmp_file_info(&info, 1, 800), OMBRA_BMP_SHORT_READ);
    EXPECT_EQ(get_bmp_file_info(&info, 0, 800), 0);
}

// Plants one signature of the key state into the low bits of 32 pixel bytes and expects the search
// to report its index.
TEST_F(EngineTest, SignatureSearchFindsAPlantedSignature) {
    Bytes key = test_key(5);
    seed_prngs(key.data());
    const ombra::KeyState &ks = ombra::g_state.ks;
    // The first, second and last of the 800 entries.
    for (int j : {0, 1, 799}) {
        Bytes file = make_bmp(bmp(8, 8, 8));
        // 1078 = 54 + 256 × 4, where the pixel data of this 8-bit image begins, the offset refused
        // for colour images above.
        const size_t at = 1078 + 7;  // any offset 0-31 is searched, not only the table's
        for (int k = 0; k < 32; ++k) {
            // Keeps the upper seven bits of each byte and puts bit k of the signature, low bit
            // first, into byte k's lowest bit.
            file[at + k] =
                static_cast<uint8_t>((file[at + k] & 0xFE) | ((ks.signature[j] >> k) & 1));
        }
        const std::string path = tmp.path("signed.bmp");
        write_file(path, file);
        BmpFileInfo info{};
        info.file_path = path.c_str();
        ASSERT_EQ(get_bmp_file_info(&info, 1, 800), 0);
        // A repeated signature reports its lowest entry.
        int lowest = j;
        for (int i = 0; i < j; ++i) {
            if (ks.signature[i] == ks.signature[j]) lowest = i;
        }
        EXPECT_EQ(info.sequence_index, lowest);
        // The bits were planted at offset 7; a reported offset no later than that is accepted.
        EXPECT_LE(info.signature_offset, 7);
    }
    // Without the search, pixel data is not read and sequence_index stays.
    const std::string path = tmp.path("signed.bmp");
    BmpFileInfo info{};
    info.file_path = path.c_str();
    // A sentinel: with the search off, the call must not touch sequence_index.
    info.sequence_index = 42;
    ASSERT_EQ(get_bmp_file_info(&info, 0, 800), 0);
    EXPECT_EQ(info.sequence_index, 42);
}

}  // namespace

namespace {

// Four hundred files of random length below 2000 bytes, random except for the signature; some also
// get a valid depth or a bounded colour count so that parsing gets past the early checks.
TEST_F(EngineTest, ArbitraryHeadersNeverEscapeTheBuffers) {
    // Random field values behind "BM", random lengths: a code, never a crash.
    std::mt19937 rng(21);
    const std::string path = tmp.path("fuzz.bmp");
    for (int i = 0; i < 400; ++i) {
        Bytes file = random_bytes(rng() % 2000, static_cast<uint32_t>(i));
        if (file.size() >= 2) {
            file[0] = 'B';
            file[1] = 'M';
        }
        // Every even file gets 1, 4, 8 or 24 in the header's little-endian bit-depth field at
        // bytes 28 and 29.
        if (file.size() >= 30 && i % 2 == 0) {
            const uint16_t depths[] = {1, 4, 8, 24};
            file[28] = static_cast<uint8_t>(depths[rng() % 4]);
            file[29] = 0;
        }
        // Every fourth file gets a colour count of at most 31 × 256 + 255 = 8191, so some counts
        // fit the 5120-entry limit and some do not.
        if (file.size() >= 50 && i % 4 == 0) {
            file[46] = static_cast<uint8_t>(rng());
            file[47] = static_cast<uint8_t>(rng() % 32);
            file[48] = file[49] = 0;
        }
        write_file(path, file);
        BmpFileInfo info{};
        info.file_path = path.c_str();
        // i % 3 also passes 2 as the search flag, a value the other tests never use.
        const int32_t r = get_bmp_file_info(&info, static_cast<int32_t>(i % 3), 800);
        // Any of the seven codes from 0 to -6 is accepted; the test asks only that the call
        // returns one.
        ASSERT_TRUE(r <= 0 && r >= -6) << r;
    }
}

}  // namespace
