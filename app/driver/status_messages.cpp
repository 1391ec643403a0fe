/*
 * Turns the engine's numeric statuses and the stored unsuitability reasons into the text users
 * see, and keeps a BmpFileInfo's reason and is_suitable flag in step. ReasonOfInspection maps an
 * inspection status into the reason enum, SetUnsuitable records it, and UnsuitabilityText phrases
 * it as the tail of a sentence that the caller begins with the image's name.
 */
#include "driver/status_messages.h"

namespace velta {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

UnsuitableReason ReasonOfInspection(int32_t status) {
    // The sign is dropped and 5 is added, so a status of −2 or 2 both give reason value 7;
    // inspection failures thus sit above the first five values of the enum.
    return static_cast<UnsuitableReason>((status < 0 ? -status : status) + 5);
}

void SetUnsuitable(BmpFileInfo &info, UnsuitableReason reason) {
    // Both fields are set together so that is_suitable is 1 exactly when the reason is None.
    info.unsuitable_reason = static_cast<int32_t>(reason);
    info.is_suitable = reason == UnsuitableReason::None ? 1 : 0;
}

UnsuitableReason ReasonOf(const BmpFileInfo &info) {
    return static_cast<UnsuitableReason>(info.unsuitable_reason);
}

QString StatusMessage(int32_t code) {
    // Any code that matches no case, such as −11, falls to "Unknown error".
    switch (code) {
    case -1: return QStringLiteral("Unable to open the data file");
    case -2: return QStringLiteral("Unable to read from the data file");
    case -3: return QStringLiteral("Unable to compress data file block");
    case -4: return QStringLiteral("Unable to open input image file");
    case -5: return QStringLiteral("Unable to read from input image file");
    case -6: return QStringLiteral("The input image file is too small to hold all the data");
    case -7: return QStringLiteral("Unable to open output image file");
    case -8: return QStringLiteral("Unable to write to output image file");
    case -9: return QStringLiteral("Output image filepath is too long (> 512 bytes)");
    case -10: return QStringLiteral("Input image file is damaged");
    case -12: return QStringLiteral("Data buffer overflow");
    case -13: return QStringLiteral("Unable to write to data file");
    case -14: return QStringLiteral("Recovered data block fails message digest test");
    case -15: return QStringLiteral("The data file is too large to be hidden");
    case -16:
        // Two-line messages join their halves with CRLF, like the other dialog texts.
        return QStringLiteral("Unable to extract data. Please check that") + kCrLf +
               QStringLiteral("the input file and the stego key are correct");
    case OMBRA_E_IMAGES_ENDED:
        return QStringLiteral("The image ended before the end of the hidden data") + kCrLf +
               QStringLiteral("(an image of the set is missing, or the image was cut short)");
    case -21: return QStringLiteral("Output buffer overflow on block decompression");
    case -22: return QStringLiteral("Code expansion error on block decompression");
    case -23: return QStringLiteral("Size of decompressed block is zero");
    case kStatusPngUnsuitable: return QStringLiteral("The input PNG image file is unsuitable");
    case kStatusPlacementFailed: return QStringLiteral("Unable to write the result");
    case kStatusNotVerified:
        return QStringLiteral("The stego image written does not carry the hidden data");
    case kStatusConversionFailed: return QStringLiteral("Unable to convert the image");
    case kStatusWorkingFolderFull:
        return QStringLiteral("Not enough free space in the working folder");
    default: return QStringLiteral("Unknown error");
    }
}

QString UnsuitabilityText(const BmpFileInfo &info) {
    QString reason;
    bool own_line = false;
    // None and any unrecognised stored value both give "of an unknown error".
    switch (ReasonOf(info)) {
    case UnsuitableReason::BitDepth:
        reason = QStringLiteral("the image is neither 8-bit grayscale nor 24-bit color.");
        // Long reasons go on a line of their own after "because".
        own_line = true;
        break;
    case UnsuitableReason::TooSmall: reason = QStringLiteral("it is too small."); break;
    case UnsuitableReason::SizeWrong: reason = QStringLiteral("the filesize is incorrect."); break;
    case UnsuitableReason::Compressed: reason = QStringLiteral("the file is compressed."); break;
    case UnsuitableReason::TooUniform: reason = QStringLiteral("it is too uniform."); break;
    case UnsuitableReason::CannotOpen: reason = QStringLiteral("unable to open BMP file."); break;
    case UnsuitableReason::CannotRead: reason = QStringLiteral("unable to read BMP file."); break;
    case UnsuitableReason::NotBm:
        reason = QStringLiteral("'BM' not found at start of file.");
        break;
    case UnsuitableReason::ColourTable:
        reason = QStringLiteral("unable to read color table.");
        break;
    case UnsuitableReason::BadBitsPerPixel:
        reason = QStringLiteral("bits per pixel is not 1, 4, 8 or 24.");
        own_line = true;
        break;
    case UnsuitableReason::BadOffset:
        reason = QStringLiteral("the offset to the bitmap data is invalid.");
        own_line = true;
        break;
    case UnsuitableReason::None:
    default: reason = QStringLiteral("of an unknown error."); break;
    }
    // The leading space lets the caller append this straight after the image's name or path.
    return QStringLiteral(" is not suitable because ") + (own_line ? kCrLf : QString()) + reason;
}

}  // namespace velta
