#pragma once
// Before an image reaches the engine: is it readable, suitable, and big
// enough for the data file?
#include <QString>
#include <cstdint>
#include <optional>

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
// The randomness, when it was measured, goes to `measured`: it reads the
// whole image.
void AssessImageSuitability(BmpRecord &record, bool hide, double min_randomness,
                            std::optional<double> *measured = nullptr);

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

// What images can carry of data that does not compress (random or already
// compressed or enciphered data; data that compresses takes less room). Each
// image draws its density from the key: 60-70 % of its candidate bytes carry
// a bit in colour, 80-90 % in grey; the candidates are its carrier bytes after
// the 32 signature bytes at a key-chosen position 0-31. The data travels in
// blocks of up to 20480 bytes, each with a 4-byte header and a 16-byte digest,
// and ends with a 4-byte end block. So a data file of up to `surely` bytes
// fits whatever the key; one of more than `at_most` bytes never fits; in
// between, the key decides.
struct CapacityRange {
    int64_t surely = 0;
    int64_t at_most = 0;
};
// The bits an image carries, over every key, with a margin for chance.
struct CarrierBits {
    int64_t low = 0;
    int64_t high = 0;
};
// `carrier_bytes`: the BMP's bytes from its data offset to its end.
CarrierBits CarrierBitsOf(int64_t carrier_bytes, bool grey);
// The largest data file that does not compress whose blocks fit in `bits`.
int64_t DataBytesFittingBits(int64_t bits);
CapacityRange CapacityOfBits(const CarrierBits &bits);
// Of images inspected by get_bmp_file_info (an image set adds up).
CapacityRange CapacityOfRecords(const QList<BmpRecord> &records);
// Of an image file as chosen (PNG by its header, BMP through the engine);
// false with the reason when the image cannot be read.
bool CapacityOfImage(const QString &path, CapacityRange &range, QString &message);
// "between 88,700 and 104,000 bytes" (or "88,700 bytes" when both are equal).
QString CapacityRangeText(const CapacityRange &range);
// After a hide that ran out of image: what fitted and by how much the data
// was too large.
QString CapacityShortfallText(const CapacityRange &range, int64_t data_bytes, int images = 1);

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
