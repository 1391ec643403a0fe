#pragma once
// Image inspection and PNG/BMP conversion for the operation run and the
// main window.
#include <QString>
#include <cstdint>

#include "driver/bmp_record.h"
#include "driver/png_convert.h"

namespace velta {

// The conversion's success text.
inline const QString kConvertNoError = QStringLiteral("No Error");

// -1 when the file does not exist (an empty path or a folder counts as not
// existing), 1 when it begins with the PNG signature, else 0.
int16_t IsPngFile(const QString &path);

// get_bmp_file_info through the bound engine on record.file_path; copies the
// engine's fields into record.info and returns its code (0 ... -6), or
// kStatusEngineNotBound.
int16_t ReadBmpInfo(BmpRecord &record, int32_t search_signature = 0, int32_t not_found_value = 0);

// Converts `source` into `destination`; the direction follows from the
// source's content: a PNG becomes an uncompressed 8-bit grey or 24-bit BMP,
// a BMP (8-bit grey or 24-bit) becomes a PNG with exactly its pixel values.
// `message` is "No Error" on success (the result is then true), otherwise a
// sentence saying why; on failure the destination is left as it was (the
// result is written beside it and renamed into place only when complete).
bool ConvertImageFile(const QString &source, const QString &destination, QString &message);

// The size of the BMP a PNG converts into (8-bit grey for grey PNGs, else
// 24-bit), from its header; -1 when the file is not a readable PNG.
int64_t ConvertedBmpBytes(const QString &png_path);

// As ConvertImageFile; on success deletes `source` when asked, on failure
// deletes `destination` when asked, ignoring errors of the deletion.
bool ConvertImageFileAndClean(const QString &source, const QString &destination,
                              bool delete_source_on_success, bool delete_destination_on_failure,
                              QString &message);

// A stego PNG converted for extraction: damage that leaves pixels to read
// (checksum errors, a damaged tail, rows that cannot be decoded, which become
// zeros) is noted in `damage` instead of refused, so the blocks before it can
// be recovered. "No Error" and true when a BMP was written.
bool ConvertStegoPngToBmp(const QString &png, const QString &bmp, QString &message,
                          PngDamage &damage, ConvertFailure *failure = nullptr);

// The engine's stego BMP written as the stego PNG of `original_png`: the
// BMP's pixel bytes, the rest (16-bit samples' high bytes, alpha, colour and
// text chunks) from the original. "No Error" and true on success.
bool ConvertStegoBmpToPng(const QString &stego_bmp, const QString &original_png, const QString &png,
                          QString &message);

// What hiding in a PNG makes of it, when the stego image cannot keep the
// original's kind (a palette, fewer than 8 bits, a transparent colour): one
// sentence with the stego image's kind and about how much larger it will be.
// Empty when the kind is kept (or the file is no PNG).
QString StegoKindNotice(const QString &png_path);

}  // namespace velta
