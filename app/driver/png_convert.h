#pragma once
// PNG <-> BMP conversion, streaming by rows: PNGs are read with libpng and
// written with PngEncoder (png_encoder.h). The BMP side is our own code and
// writes only what the engine accepts: uncompressed, bottom-up,
// rows padded to 4 bytes, 8-bit with a 256-entry grey ramp (data offset 1078)
// or 24-bit (data offset 54).
//
// The engine sees one byte per colour or grey sample, nothing else:
//   8-bit samples          -> the sample itself
//   16-bit samples         -> the low byte. Its lowest bit moves the sample by
//                             1/65535, 256 times less than the high byte's
//                             would, and the high byte is written back
//                             unchanged, so the sample comes back exactly.
//   1/2/4-bit grey         -> expanded to 8 bits (0..255 scale)
//   palette                -> expanded to 8-bit RGB
//   alpha channel, tRNS    -> not seen: every pixel carries data, transparent
//                             ones too (their colour does not show)
//   interlaced             -> decoded whole (bounded by kMaxInterlacedBytes)
//
// The stego PNG is the engine's stego BMP plus what the BMP does not hold,
// taken from the original PNG: the high byte of 16-bit samples, the alpha
// channel (or the alpha that tRNS gave), and the colour, resolution, text and
// time chunks (kKeptChunks in png_convert.cpp). It keeps the original's
// colour type and bit depth, except:
//   palette                -> 8-bit RGB (RGBA with tRNS)
//   1/2/4-bit grey         -> 8-bit grey (grey + alpha with tRNS)
//   grey or RGB with tRNS  -> grey + alpha or RGBA at the same depth: a pixel
//                             that changes must not become, or stop being, the
//                             transparent colour
// and it is never interlaced.
#include <QString>
#include <cstdint>

#include "driver/png_encoder.h"

namespace velta {

// Largest decoded interlaced image held in memory (interlaced rows cannot be
// streamed).
constexpr int64_t kMaxInterlacedBytes = int64_t{256} * 1024 * 1024;

// PNG colour types, as the format numbers them.
enum PngColourType : int {
    kPngGrey = 0,
    kPngRgb = 2,
    kPngPalette = 3,
    kPngGreyAlpha = 4,
    kPngRgba = 6,
};

// What a PNG's header says, and what the engine and the stego image make of it.
struct PngLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    int colour_type = kPngGrey;  // as stored
    int bit_depth = 8;           // as stored: 1, 2, 4, 8 or 16
    bool interlaced = false;
    bool trns = false;  // a tRNS chunk: one colour or palette entries transparent

    bool grey() const { return (colour_type & 2) == 0; }           // the engine sees 8-bit grey
    bool alpha() const { return (colour_type & 4) != 0 || trns; }  // the stego image has alpha
    int stegoColourType() const;
    int stegoBitDepth() const { return bit_depth == 16 ? 16 : 8; }
    // The stego image has the original's colour type and bit depth.
    bool keepsKind() const;
    // The stego image needs the original's pixels besides the BMP's (the
    // high bytes of 16-bit samples, alpha).
    bool needsOriginalPixels() const { return bit_depth == 16 || alpha(); }
    // Bytes of the stego image's pixels before compression.
    int64_t stegoPixelBytes() const;
};

// "8-bit grey", "16-bit RGBA", "4-bit palette", ...
QString PngKindText(int colour_type, int bit_depth);

// Reads the header of a PNG (and whether tRNS is present); false with a reason.
bool ReadPngLayout(const QString &png_path, PngLayout &layout, QString &message);

// How PngToBmp treats a damaged file. Strict refuses any damage. Lenient is
// for a stego image being extracted: checksum errors are noted and the data
// used, a damaged or missing tail after the pixels is noted, and rows that
// cannot be decoded become zeros, so that the blocks before the damage can
// still be recovered. A header that cannot be read is refused in both.
enum class PngRead { Strict, Lenient };

struct PngDamage {
    QString reason;             // the decoder's words; empty when nothing was wrong
    bool pixels_intact = true;  // every row came from image data that checked out
    uint32_t rows_read = 0;     // rows decoded, from the top, before the damage

    bool any() const { return !reason.isEmpty(); }
};

// Which side a failed conversion failed on: the image read, or the file
// written (a full or unusable working folder is not the image's fault).
enum class ConvertFailure { None, Source, Destination };

// All return true on success; otherwise `message` says why and the
// destination is untouched.
bool PngToBmp(const QString &png_path, const QString &bmp_path, QString &message,
              PngRead mode = PngRead::Strict, PngDamage *damage = nullptr,
              ConvertFailure *failure = nullptr);
// A plain PNG of the BMP's pixels: 8-bit grey or RGB.
bool BmpToPng(const QString &bmp_path, const QString &png_path, QString &message,
              const PngWriteOptions &options = PngWriteOptions());
// The stego PNG of `original_png` whose engine bytes are those of `stego_bmp`
// (a BMP that PngToBmp made of the original, then changed in its pixel bytes).
bool WriteStegoPng(const QString &stego_bmp, const QString &original_png, const QString &png_path,
                   QString &message, const PngWriteOptions &options = PngWriteOptions());

// Whether a PNG reads back as exactly the BMP it was made of: decoded (every
// checksum and the end of the file too) and its rows compared with the BMP's
// as they come, the BMP's header, padding and length with those the
// conversion of the PNG would write. The same answer as converting the PNG
// to a BMP and comparing the files, without the file.
enum class StegoPngCheck {
    Kept,            // the PNG reads back as the BMP
    Differs,         // it does not, or cannot be decoded (`message` says where)
    ReadBackFailed,  // a file could not be opened or read
    WriteFailed,     // the PNG could not be written
};
StegoPngCheck CheckPngAgainstBmp(const QString &png_path, const QString &bmp_path,
                                 QString &message);

// WriteStegoPng straight into `png_path`, a file the caller has prepared (it
// is truncated and written, not replaced: the temporary file beside a
// destination), checked as CheckPngAgainstBmp does while it is written: the
// check reads the file through a descriptor of its own as far as the writer
// has come, on a thread of its own.
StegoPngCheck WriteCheckedStegoPng(const QString &stego_bmp, const QString &original_png,
                                   const QString &png_path, QString &message,
                                   const PngWriteOptions &options = PngWriteOptions());

}  // namespace velta
