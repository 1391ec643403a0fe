#include "driver/prechecks.h"

#include <algorithm>

#include "driver/engine_binding.h"
#include "driver/image_files.h"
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
    QString name = AsciiLower(NamePart(png_path));
    name.chop(3);
    return velta_folder + name + QStringLiteral("bmp");
}

QString EngineOutputPath(const QString &velta_folder, const QString &bmp_path) {
    return velta_folder + AsciiLower(NamePart(bmp_path));
}

QString CheckCopyPath(const QString &converted_bmp_path) {
    return converted_bmp_path.left(converted_bmp_path.size() - 4) + QStringLiteral("2.bmp");
}

void AssessImageSuitability(BmpRecord &record, bool hide, double min_randomness) {
    BmpFileInfo &info = record.info;
    info.size_matches = FileLength64(record.file_path) == int64_t{info.file_size} ? 1 : 0;
    UnsuitableReason reason = UnsuitableReason::None;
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
        if (!(m >= min_randomness)) {  // NaN counts as below
            reason = UnsuitableReason::TooUniform;
        }
    }
    SetUnsuitable(info, reason);
}

CapacityVerdict ColourBytesVerdict(int64_t d, int64_t c) {
    if (4 * d <= c) {
        return CapacityVerdict::Fits;
    }
    return 4 * d > 2 * c ? CapacityVerdict::Refuse : CapacityVerdict::Ask;
}

CapacityVerdict PngFileVerdict(int64_t d, int64_t f, ImageFormat format) {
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
    for (int64_t d : {c / 4, c / 2, f / 2, f, kMaxDataFileBytes}) {
        d = std::min(d, kMaxDataFileBytes);
        if (d > best && accepted(d)) {
            best = d;
        }
    }
    return best;
}

CapacityAnswer CapacityIsSufficient(int64_t d, int64_t c, int64_t f, ImageFormat format,
                                    UiPort &ui, QString &shown) {
    shown.clear();
    const CapacityVerdict first = ColourBytesVerdict(d, c);
    if (first != CapacityVerdict::Fits) {
        const QString p = QStringLiteral("The data file has ") + GroupedNumber(d) +
                          QStringLiteral(" bytes and\r\nthe input image file has ") + GroupedNumber(f) +
                          QStringLiteral(" bytes.\r\n");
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
    return CapacityAnswer::Sufficient;
}

bool SeedEngine(const QString &key_text) {
    QByteArray key = EngineKey(key_text);
    const bool ok = Engine().seedPrngs(key);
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
        AssessImageSuitability(out.record, true, min_randomness);
    }
    out.suitable = out.record.info.is_suitable == 1;
    if (!out.suitable) {
        out.message = (full_path ? path
                                 : QStringLiteral("The image file ") + NamePart(path).toLower()) +
                      UnsuitabilityText(out.record.info);
    }
    return out;
}

}  // namespace velta
