/*
 * Checks the text the driver gives for each engine status code and for each reason a BMP is
 * unsuitable, case by case through parameterized tests. StatusMessage must return the listed
 * sentence for known codes, including the named driver constants, and "Unknown error" for other
 * values down to the int16 extremes. A separate loop holds every code from -40 to 1 to the rule of
 * no trailing full stop. UnsuitabilityText must give the tail of a sentence that begins with a
 * space, so it can follow a file name, and fall back to an unknown-error ending for reasons
 * outside 1 to 11.
 */
#include "driver/status_messages.h"

#include <gtest/gtest.h>

namespace {

// One expected pairing; texts are compared byte for byte, so the \r\n breaks inside some messages
// are part of the expectation.
struct StatusCase {
    int16_t code;
    const char *text;
};

class StatusMessageTest : public ::testing::TestWithParam<StatusCase> {};

// Comparing as std::string lets gtest print both texts when they differ.
TEST_P(StatusMessageTest, GivesTheTextOfTheCode) {
    EXPECT_EQ(velta::StatusMessage(GetParam().code).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, StatusMessageTest,
    ::testing::Values(
        StatusCase{-1, "Unable to open the data file"},
        StatusCase{-2, "Unable to read from the data file"},
        StatusCase{-3, "Unable to compress data file block"},
        StatusCase{-4, "Unable to open input image file"},
        StatusCase{-5, "Unable to read from input image file"},
        StatusCase{-6, "The input image file is too small to hold all the data"},
        StatusCase{-7, "Unable to open output image file"},
        StatusCase{-8, "Unable to write to output image file"},
        StatusCase{-9, "Output image filepath is too long (> 512 bytes)"},
        StatusCase{-10, "Input image file is damaged"}, StatusCase{-12, "Data buffer overflow"},
        StatusCase{-13, "Unable to write to data file"},
        StatusCase{-14, "Recovered data block fails message digest test"},
        StatusCase{-15, "The data file is too large to be hidden"},
        StatusCase{-16,
                   "Unable to extract data. Please check that\r\n"
                   "the input file and the stego key are correct"},
        StatusCase{-21, "Output buffer overflow on block decompression"},
        StatusCase{-22, "Code expansion error on block decompression"},
        StatusCase{-23, "Size of decompressed block is zero"},
        StatusCase{-30, "The input PNG image file is unsuitable"},
        // Codes without a text of their own.
        StatusCase{0, "Unknown error"}, StatusCase{1, "Unknown error"},
        StatusCase{-11, "Unknown error"},
        StatusCase{-17,
                   "The image ended before the end of the hidden data\r\n(an image of the set is "
                   "missing, or the image was cut short)"},
        StatusCase{-18, "Unknown error"}, StatusCase{-20, "Unknown error"},
        StatusCase{-24, "Unknown error"}, StatusCase{-29, "Unknown error"},
        StatusCase{velta::kStatusPlacementFailed, "Unable to write the result"},
        StatusCase{velta::kStatusNotVerified,
                   "The stego image written does not carry the hidden data"},
        StatusCase{velta::kStatusConversionFailed, "Unable to convert the image"},
        StatusCase{velta::kStatusWorkingFolderFull, "Not enough free space in the working folder"},
        StatusCase{-35, "Unknown error"}, StatusCase{-40, "Unknown error"},
        StatusCase{INT16_MIN, "Unknown error"}, StatusCase{INT16_MAX, "Unknown error"}));

TEST(StatusMessage, NoTextEndsInAFullStop) {
    // The counter is an int so the loop can end after 1; each value is narrowed to int16_t, and
    // streaming the code names the failing value.
    for (int code = -40; code <= 1; ++code)
        EXPECT_FALSE(velta::StatusMessage(static_cast<int16_t>(code)).endsWith(u'.')) << code;
}

struct ReasonCase {
    int32_t reason;
    const char *text;
};

class UnsuitabilityTextTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(UnsuitabilityTextTest, GivesTheEndOfTheSentence) {
    // Value-initialising zeroes every field, so cases differ only in the reason and the two fields
    // set below.
    BmpFileInfo info{};
    info.unsuitable_reason = GetParam().reason;
    // Every other field is noise the text must not depend on.
    info.bits_per_pixel = 24;
    // is_suitable is 1 even though a reason is given, so a text that looked at the flag instead of
    // the reason would fail here.
    info.is_suitable = 1;
    EXPECT_EQ(velta::UnsuitabilityText(info).toStdString(), GetParam().text);
}

// Reasons 0, 12 and -1 lie just below, just above and well outside the 1 to 11 range, and all must
// take the unknown-error ending.
INSTANTIATE_TEST_SUITE_P(
    Reasons, UnsuitabilityTextTest,
    ::testing::Values(
        ReasonCase{
            1,
            " is not suitable because \r\nthe image is neither 8-bit grayscale nor 24-bit color."},
        ReasonCase{2, " is not suitable because it is too small."},
        ReasonCase{3, " is not suitable because the filesize is incorrect."},
        ReasonCase{4, " is not suitable because the file is compressed."},
        ReasonCase{5, " is not suitable because it is too uniform."},
        ReasonCase{6, " is not suitable because unable to open BMP file."},
        ReasonCase{7, " is not suitable because unable to read BMP file."},
        ReasonCase{8, " is not suitable because 'BM' not found at start of file."},
        ReasonCase{9, " is not suitable because unable to read color table."},
        ReasonCase{10, " is not suitable because \r\nbits per pixel is not 1, 4, 8 or 24."},
        ReasonCase{11, " is not suitable because \r\nthe offset to the bitmap data is invalid."},
        ReasonCase{0, " is not suitable because of an unknown error."},
        ReasonCase{12, " is not suitable because of an unknown error."},
        ReasonCase{-1, " is not suitable because of an unknown error."}));

}  // namespace
