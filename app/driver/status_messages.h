#pragma once
// Texts of engine status codes and of image unsuitability reasons. Pure
// functions; no text ends in a full stop, the caller adds one.
#include <QString>
#include <cstdint>

#include "ombra.h"

namespace velta {

// The program's own code: a stego PNG that did not read back as the very
// BMP the engine wrote.
constexpr int16_t kStatusPngUnsuitable = -30;
// A result that was produced but could not be put where the person asked.
constexpr int32_t kStatusPlacementFailed = -31;
// The image written does not carry what the engine hid (its signature under
// the key is missing): no success is reported for it.
constexpr int32_t kStatusNotVerified = -32;
// A PNG could not be converted for the engine (the text says why).
constexpr int32_t kStatusConversionFailed = -33;
// The working folder has no room for the run's temporary images.
constexpr int32_t kStatusWorkingFolderFull = -34;

// Why an image cannot carry data: the value of BmpFileInfo.unsuitable_reason.
enum class UnsuitableReason : int32_t {
    None = 0,
    BitDepth = 1,   // neither 8-bit grey nor 24-bit colour
    TooSmall = 2,   // fewer than 1024 pixel bytes
    SizeWrong = 3,  // the header's file size is not the file's length
    Compressed = 4,
    TooUniform = 5,
    // The inspection failed: |status of get_bmp_file_info| + 5.
    CannotOpen = 6,
    CannotRead = 7,
    NotBm = 8,
    ColourTable = 9,
    BadBitsPerPixel = 10,
    BadOffset = 11,
};

// The reason recorded for a failing get_bmp_file_info status (-1 ... -6).
UnsuitableReason ReasonOfInspection(int32_t status);
void SetUnsuitable(BmpFileInfo &info, UnsuitableReason reason);
UnsuitableReason ReasonOf(const BmpFileInfo &info);

// Text of a failed hide or extract; "Unknown error" for codes without one.
// -16 is two lines joined by a carriage return and line feed.
QString StatusMessage(int32_t code);

// " is not suitable because " + (CR LF for reasons 1, 10, 11) + the reason's
// text; reads only info.unsuitable_reason.
QString UnsuitabilityText(const BmpFileInfo &info);

}  // namespace velta
