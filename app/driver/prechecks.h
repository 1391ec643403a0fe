#pragma once
// Before an image reaches the engine: is it readable, suitable, and big
// enough for the data file?
#include <QString>
#include <cstdint>

#include "driver/operation.h"

namespace velta {

// The least pixel bytes an image to hide in must have.
constexpr int32_t kMinPixelBytes = 1024;
// The sequence index get_bmp_file_info reports when no signature matches.
constexpr int32_t kSignatureNotFound = OMBRA_MAX_IMAGES;

// Paths in the working folder. Names are folded like the engine folds them
// (A-Z only), so the engine's in-place rewrite lands on the file we read.
QString ConvertedBmpPath(const QString &velta_folder, const QString &png_path);
QString EngineOutputPath(const QString &velta_folder, const QString &bmp_path);
QString CheckCopyPath(const QString &converted_bmp_path);

// Suitability tests on a record that get_bmp_file_info filled with status 0.
void AssessImageSuitability(BmpRecord &record, bool hide, double min_randomness);

// One stage of the capacity estimate.
enum class CapacityVerdict { Fits, Ask, Refuse };
// D data bytes against C colour bytes: more than a quarter asks, more than
// a half refuses.
CapacityVerdict ColourBytesVerdict(int64_t data_bytes, int64_t colour_bytes);
// A PNG's data against the PNG file's own F bytes: more than half asks, more
// than all refuses. Always Fits for a BMP.
CapacityVerdict PngFileVerdict(int64_t data_bytes, int64_t image_file_bytes, ImageFormat format);
// The largest data file the two stages accept, with every question answered
// Yes (`forced`) or No.
int64_t LargestDataAccepted(int64_t colour_bytes, int64_t image_file_bytes, ImageFormat format,
                            bool forced);

enum class CapacityAnswer { Sufficient, Declined, TooSmall };
// The two-stage capacity estimate with its dialogs. `shown` receives the
// text of the box that ended the check.
CapacityAnswer CapacityIsSufficient(int64_t data_bytes, int64_t colour_bytes,
                                    int64_t image_file_bytes, ImageFormat format, UiPort &ui,
                                    QString &shown);

// The engine seeded with the key's engine key; false when the engine refused.
bool SeedEngine(const QString &key_text);

// A BMP chosen as original: inspected and judged. `message` names the
// image (full path or "The image file " + name) and the reason.
struct BmpCheck {
    bool suitable = false;
    QString message;
    BmpRecord record;
};
BmpCheck CheckBmpFile(const QString &path, bool full_path, double min_randomness);

}  // namespace velta
