/*
 * Judges an image before the engine gets it: the working-folder paths it will be converted and
 * rewritten under, its suitability as a BMP, and whether the data file fits. Fit is judged two
 * ways. CapacityIsSufficient applies ratio tests in two stages (colour bytes, then for a PNG the
 * file's own size) and shows the dialogs, while LargestDataAccepted replays the same stages
 * silently to find the biggest accepted length. CapacityOfImage derives a key-independent range
 * instead: CarrierBitsOf bounds the carrying bits over every density draw, DataBytesFittingBits
 * turns bits into block-framed data bytes, and the text helpers phrase the result.
 */
#include "driver/prechecks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "driver/engine_binding.h"
#include "driver/image_files.h"
#include "driver/png_convert.h"
#include "driver/status_messages.h"
#include "driver/validation.h"
#include "util/fileutil.h"
#include "util/format.h"
#include "util/keyderivation.h"

namespace velta {

namespace {

const QString kTooSmallTitle = QStringLiteral("Image file too small");
const QString kProbablyTooSmallTitle = QStringLiteral("Image file probably too small");
const QString kTooSmall = QStringLiteral(
    "The image file is too small to hide the data file.\r\n"
    "To hide the data file you must use a larger image file.");
const QString kProbablyTooSmall = QStringLiteral(
    "The image file is probably too small to hide the data file.\r\n"
    "Do you wish to proceed anyway?");

}  // namespace

QString ConvertedBmpPath(const QString &velta_folder, const QString &png_path) {
    // chop(3) drops the last three characters, so "Photo.PNG" becomes "photo." and then
    // "photo.bmp"; the name is assumed to end in a three-letter extension.
    QString name = AsciiLower(NamePart(png_path));
    name.chop(3);
    return velta_folder + name + QStringLiteral("bmp");
}

QString EngineOutputPath(const QString &velta_folder, const QString &bmp_path) {
    return velta_folder + AsciiLower(NamePart(bmp_path));
}

QString CheckCopyPath(const QString &converted_bmp_path) {
    // Replaces the last four characters (".bmp") with "2.bmp", so "photo.bmp" gives "photo2.bmp"
    // beside it in the same folder.
    return converted_bmp_path.left(converted_bmp_path.size() - 4) + QStringLiteral("2.bmp");
}

void AssessImageSuitability(BmpRecord &record, bool hide, double min_randomness,
                            std::optional<double> *measured) {
    BmpFileInfo &info = record.info;
    // Compares the file's real length with the size its header claims.
    info.size_matches = FileLength64(record.file_path) == int64_t{info.file_size} ? 1 : 0;
    UnsuitableReason reason = UnsuitableReason::None;
    // The tests run in this order and the first that fails sets the reason. The randomness read of
    // the whole file comes last and only when hiding, so an image already rejected is never read
    // in full.
    if (info.pixel_bytes < kMinPixelBytes) {
        reason = UnsuitableReason::TooSmall;
    } else if (!((info.bits_per_pixel == 8 && info.is_grayscale == 1) ||
                 info.bits_per_pixel == 24)) {
        reason = UnsuitableReason::BitDepth;
    } else if (info.compression >= 1) {
        reason = UnsuitableReason::Compressed;
    } else if (info.size_matches == 0) {
        reason = UnsuitableReason::SizeWrong;
    } else if (hide) {
        const double m = FileRandomness(record.file_path, 1024);
        if (measured != nullptr) {
            *measured = m;
        }
        if (!(m >= min_randomness)) {  // NaN counts as below
            reason = UnsuitableReason::TooUniform;
        }
    }
    // A reason of None marks the record suitable.
    SetUnsuitable(info, reason);
}

CapacityVerdict ColourBytesVerdict(int64_t d, int64_t c) {
    // With c = 1000 colour bytes: d = 250 gives 1000 <= 1000, Fits; d = 300 gives 1200, which is
    // above c but not above 2000, so Ask; d = 600 gives 2400 > 2000, Refuse.
    if (4 * d <= c) {
        return CapacityVerdict::Fits;
    }
    return 4 * d > 2 * c ? CapacityVerdict::Refuse : CapacityVerdict::Ask;
}

CapacityVerdict PngFileVerdict(int64_t d, int64_t f, ImageFormat format) {
    // Dividing in double keeps an odd file size exact: f = 1001 fits d = 500 (500.5 is not below
    // 500), while d = 501 goes on to Ask, and anything above 1001 is refused.
    if (format != ImageFormat::Png || !(static_cast<double>(f) / 2.0 < static_cast<double>(d))) {
        return CapacityVerdict::Fits;
    }
    return d > f ? CapacityVerdict::Refuse : CapacityVerdict::Ask;
}

int64_t LargestDataAccepted(int64_t c, int64_t f, ImageFormat format, bool forced) {
    // The accepted lengths form intervals that end at the rules' thresholds,
    // so the thresholds are the candidates.
    const auto accepted = [&](int64_t d) {
        const CapacityVerdict first = ColourBytesVerdict(d, c);
        if (first == CapacityVerdict::Refuse || (first == CapacityVerdict::Ask && !forced)) {
            return false;
        }
        if (first == CapacityVerdict::Ask) {
            return true;  // a Yes to the first question skips the second
        }
        const CapacityVerdict second = PngFileVerdict(d, f, format);
        return second == CapacityVerdict::Fits || (second == CapacityVerdict::Ask && forced);
    };
    int64_t best = 0;
    // Example c = 1000, f = 800, PNG, not forced: 250 passes both stages; 500 and 400 make the
    // first stage ask and are dropped; 800 is refused; the result is 250.
    for (int64_t d : {c / 4, c / 2, f / 2, f, kMaxDataFileBytes}) {
        d = std::min(d, kMaxDataFileBytes);
        if (d > best && accepted(d)) {
            best = d;
        }
    }
    return best;
}

namespace {

// The engine's carry decision, `b / 255 < threshold` for a key byte b, holds
// for the bytes below this cut; the threshold is an image's density draw d
// (0-255): d / 255 * 0.1 + base, in the engine's double arithmetic.
int CarryCut(int drawn, bool grey) {
    // The loop compares in doubles, b * (1/255) against the threshold, rather than solving for b,
    // so the cut matches the engine's rounding at the boundary. A colour image with draw 0 has a
    // threshold of 0.6, giving a cut near 153.
    const double one_over_255 = 1.0 / 255.0;
    const double threshold = static_cast<double>(drawn) * one_over_255 * 0.1 + (grey ? 0.8 : 0.6);
    int cut = 0;
    // The 256 bound keeps the carrying share at most 1.
    while (cut < 256 && static_cast<double>(cut) * one_over_255 < threshold) {
        ++cut;
    }
    return cut;
}

// Standard deviations of the count of carrying bytes allowed for: the
// chance of a key beyond them is below one in a million.
constexpr double kChanceMargin = 5.0;
constexpr int64_t kSignatureBytes = 32;
constexpr int64_t kLastSignaturePosition = 31;
constexpr int64_t kBlockHeaderBytes = 4;
constexpr int64_t kEndBlockBytes = 4;

}  // namespace

CarrierBits CarrierBitsOf(int64_t carrier_bytes, bool grey) {
    CarrierBits bits;
    // The 32-byte signature sits at position 0 to 31, so the candidates after it number between
    // carrier − 63 and carrier − 32: for 1000 carrier bytes, 937 to 968.
    const int64_t fewest = carrier_bytes - kLastSignaturePosition - kSignatureBytes;
    const int64_t most = carrier_bytes - kSignatureBytes;
    if (most <= 0) {
        return bits;
    }
    // Draw 0 gives the lowest density and draw 255 the highest, so these two probabilities bound
    // every key.
    const double p_low = CarryCut(0, grey) / 256.0;
    const double p_high = CarryCut(255, grey) / 256.0;
    if (fewest > 0) {
        const double n = static_cast<double>(fewest);
        // Normal approximation of a binomial count: the mean minus five standard deviations,
        // floored and never below zero.
        bits.low =
            std::max<int64_t>(0,
                              static_cast<int64_t>(std::floor(
                                  p_low * n - kChanceMargin * std::sqrt(n * p_low * (1 - p_low)))));
    }
    const double n = static_cast<double>(most);
    // The upper bound adds five standard deviations but can never exceed the candidate count
    // itself.
    bits.high =
        std::min<int64_t>(most,
                          static_cast<int64_t>(std::ceil(
                              p_high * n + kChanceMargin * std::sqrt(n * p_high * (1 - p_high)))));
    return bits;
}

int64_t DataBytesFittingBits(int64_t bits) {
    // One candidate byte must follow the end block's last bit for the engine
    // to see that the data is complete.
    const int64_t bytes = (bits - 1) / 8 - kEndBlockBytes;
    if (bytes <= 0) {
        return 0;
    }
    const int64_t block_overhead = kBlockHeaderBytes + OMBRA_DIGEST_BYTES;
    const int64_t full_block = OMBRA_MESSAGE_BLOCK_BYTES + block_overhead;
    // Each full block carries its data plus header and digest; a partial remainder pays the same
    // overhead. With 20480-byte blocks and 20 bytes of overhead, 50000 bytes hold 2 × 20480 +
    // (8992 − 20) = 49932.
    const int64_t data = bytes / full_block * OMBRA_MESSAGE_BLOCK_BYTES +
                         std::max<int64_t>(0, bytes % full_block - block_overhead);
    // The end block takes the last of the engine's block numbers.
    return std::min<int64_t>(data, int64_t{OMBRA_MAX_BLOCKS - 1} * OMBRA_MESSAGE_BLOCK_BYTES);
}

CapacityRange CapacityOfBits(const CarrierBits &bits) {
    return CapacityRange{DataBytesFittingBits(bits.low), DataBytesFittingBits(bits.high)};
}

CapacityRange CapacityOfRecords(const QList<BmpRecord> &records) {
    CarrierBits total;
    // Bits are summed over the set and converted once, treating the images as one stream of blocks
    // rather than paying a partial block per image.
    for (const BmpRecord &rec : records) {
        const BmpFileInfo &i = rec.info;
        const CarrierBits bits =
            CarrierBitsOf(int64_t{i.file_size} - i.data_offset, i.is_grayscale == 1);
        total.low += bits.low;
        total.high += bits.high;
    }
    return CapacityOfBits(total);
}

bool CapacityOfImage(const QString &path, CapacityRange &range, QString &message) {
    // Reset first so a failure leaves an empty range.
    range = CapacityRange();
    if (IsPngFile(path) == 1) {
        PngLayout layout;
        if (!ReadPngLayout(path, layout, message)) {
            return false;
        }
        // Rows are padded to a multiple of 4 bytes, as in the BMP the PNG becomes: width 101 in
        // colour is 303 bytes, padded to 304.
        const int64_t stride = (int64_t{layout.width} * (layout.grey() ? 1 : 3) + 3) / 4 * 4;
        range = CapacityOfBits(CarrierBitsOf(stride * layout.height, layout.grey()));
        return true;
    }
    BmpRecord rec;
    rec.file_path = path;
    const int16_t s = ReadBmpInfo(rec, 0, kSignatureNotFound);
    if (s != 0) {
        SetUnsuitable(rec.info, ReasonOfInspection(s));
        message = QStringLiteral("The image file ") + NamePart(path) + UnsuitabilityText(rec.info);
        return false;
    }
    // The engine reads the carrier bytes to the end of the file.
    rec.info.file_size = static_cast<int32_t>(
        std::min<int64_t>(FileLength64(path), std::numeric_limits<int32_t>::max()));
    range = CapacityOfRecords({rec});
    return true;
}

QString CapacityRangeText(const CapacityRange &range) {
    if (range.surely == range.at_most) {
        return GroupedNumber(range.surely) + QStringLiteral(" bytes");
    }
    return QStringLiteral("between ") + GroupedNumber(range.surely) + QStringLiteral(" and ") +
           GroupedNumber(range.at_most) + QStringLiteral(" bytes");
}

QString CapacityShortfallText(const CapacityRange &range, int64_t data_bytes, int images) {
    QString text =
        (images > 1 ? QStringLiteral("The images hold ") : QStringLiteral("The image holds ")) +
        CapacityRangeText(range) +
        QStringLiteral(" of data that does not compress; the data file has ") +
        GroupedNumber(data_bytes) + QStringLiteral(" bytes");
    // The least is at least 1 because the hide ran out of room. With a range of 100 to 150 and 200
    // data bytes, the text says between 50 and 100 too many; when the bounds meet or cross, only
    // "about" the least is given.
    const int64_t least = std::max<int64_t>(1, data_bytes - range.at_most);
    const int64_t most = data_bytes - range.surely;
    if (most <= least) {
        text += QStringLiteral(", about ") + GroupedNumber(least) + QStringLiteral(" too many.");
    } else {
        text += QStringLiteral(", between ") + GroupedNumber(least) + QStringLiteral(" and ") +
                GroupedNumber(most) + QStringLiteral(" too many.");
    }
    return text;
}

CapacityAnswer CapacityIsSufficient(int64_t d, int64_t c, int64_t f, ImageFormat format, UiPort &ui,
                                    QString &shown) {
    shown.clear();
    const CapacityVerdict first = ColourBytesVerdict(d, c);
    if (first != CapacityVerdict::Fits) {
        // Only the first stage's messages state both file sizes; the second stage's repeat the
        // bare text.
        const QString p = QStringLiteral("The data file has ") + GroupedNumber(d) +
                          QStringLiteral(" bytes and\r\nthe input image file has ") +
                          GroupedNumber(f) + QStringLiteral(" bytes.\r\n");
        if (first == CapacityVerdict::Refuse) {
            shown = p + kTooSmall;
            ShowOk(ui, shown, MessageIcon::None, kTooSmallTitle);
            return CapacityAnswer::TooSmall;
        }
        shown = p + kProbablyTooSmall;
        return AskYesNo(ui, Question::ProbablyTooSmall, shown, MessageIcon::None,
                        kProbablyTooSmallTitle)
                   ? CapacityAnswer::Sufficient
                   : CapacityAnswer::Declined;  // Yes skips the second stage
    }
    switch (PngFileVerdict(d, f, format)) {
    case CapacityVerdict::Fits: return CapacityAnswer::Sufficient;
    case CapacityVerdict::Refuse:
        shown = kTooSmall;
        ShowOk(ui, shown, MessageIcon::None, kTooSmallTitle);
        return CapacityAnswer::TooSmall;
    case CapacityVerdict::Ask:
        shown = kProbablyTooSmall;
        return AskYesNo(ui, Question::ProbablyTooSmall, shown, MessageIcon::None,
                        kProbablyTooSmallTitle)
                   ? CapacityAnswer::Sufficient
                   : CapacityAnswer::Declined;
    }
    // Reached only by a value outside the three verdicts.
    return CapacityAnswer::Sufficient;
}

bool SeedEngine(const QString &key_text) {
    QByteArray key = EngineKey(key_text);
    const bool ok = Engine().seedPrngs(key);
    // The derived key bytes are wiped whether or not the engine accepted them.
    WipeBytes(key);
    return ok;
}

BmpCheck CheckBmpFile(const QString &path, bool full_path, double min_randomness) {
    BmpCheck out;
    out.record.file_path = path;
    const int16_t s = ReadBmpInfo(out.record, 0, kSignatureNotFound);
    if (s != 0) {
        SetUnsuitable(out.record.info, ReasonOfInspection(s));
    } else {
        // Hide is always true here, so the randomness is always measured for a readable BMP.
        AssessImageSuitability(out.record, true, min_randomness);
    }
    out.suitable = out.record.info.is_suitable == 1;
    if (!out.suitable) {
        // The short form lowercases the name; the full-path form keeps it as given.
        out.message =
            (full_path ? path : QStringLiteral("The image file ") + NamePart(path).toLower()) +
            UnsuitabilityText(out.record.info);
    }
    return out;
}

}  // namespace velta
