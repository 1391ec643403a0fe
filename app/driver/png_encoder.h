#pragma once
// The PNG writer. Rows come in top-down; each is filtered with the filter
// that leaves the smallest bytes (libpng's adaptive choice), and the image
// data is deflated in bands of rows on every core, each band a piece of one
// zlib stream (ended by a sync flush), so that the file is one ordinary PNG
// whatever the number of threads, and the same bytes for any number.
//
// Why not libpng's writer: zlib's level 6 with its default strategy for PNG
// runs at about 9 MB/s on photos whose low bits carry data, because every
// lazy match it searches for is broken by the noise; coding the filtered
// bytes as literals alone (LiteralDeflate, literal_deflate.h) is about 30
// times faster on them and the files are smaller. Photos with smooth areas
// and few changed bits still gain from matching: which kind of deflate a band
// gets is decided by trials on samples of the image as it goes
// (PngDeflate::Auto).
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velta {

// How the image data is deflated.
enum class PngDeflate {
    Auto,      // per band, by trials of the others on samples of the rows
    Huffman,   // literals only: noise in the low bits defeats matching
    Runs,      // runs of one byte (zlib's Z_RLE)
    Matches,   // zlib level 4, matches of 6 bytes or more (Z_FILTERED)
    Thorough,  // zlib level 7, Z_FILTERED: as image tools do
};

// Everything about writing a PNG that a caller may tune, in one place.
struct PngWriteOptions {
    PngDeflate deflate = PngDeflate::Auto;
    int threads = 0;  // threads that deflate; 0: one a core (at most 8)
};

// An ancillary chunk copied into the file as it is.
struct PngChunk {
    char type[4] = {};
    QByteArray data;
};

// Takes the file's bytes in order; false stops the writing.
using PngByteSink = std::function<bool(const char *data, int64_t size)>;

class PngEncoder {
public:
    PngEncoder(const PngWriteOptions &options, PngByteSink sink);
    ~PngEncoder();
    PngEncoder(const PngEncoder &) = delete;
    PngEncoder &operator=(const PngEncoder &) = delete;

    // Signature, header and the chunks that precede the image data. Colour
    // type and depth as the format numbers them; never interlaced.
    bool begin(uint32_t width, uint32_t height, int bit_depth, int colour_type,
               const std::vector<PngChunk> &before);
    // The next row to fill (top-down): samples in PNG order, RGB(A), 16-bit
    // samples big-endian.
    uint8_t *row() { return current_; }
    // The row filled; false when the writing failed.
    bool putRow();
    // After the last row: the rest of the image data, `after`, the end.
    bool finish(const std::vector<PngChunk> &after);
    // Why begin, putRow or finish failed.
    const QString &error() const { return error_; }

    // The deflate each band got (for the benchmarks and tests).
    const std::vector<PngDeflate> &bandMethods() const;

private:
    struct Shared;
    bool writeChunk(const char type[4], const char *data, int64_t size);
    // Writes the oldest band not yet written, when it is deflated (or, with
    // `wait`, once it is).
    bool writeNextBand(bool wait);
    bool fail(const QString &why);

    PngByteSink sink_;
    std::unique_ptr<Shared> shared_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t rows_done_ = 0;
    size_t row_bytes_ = 0;
    size_t pixel_bytes_ = 1;
    std::vector<uint8_t> rows_[2];
    uint8_t *current_ = nullptr;
    uint8_t *previous_ = nullptr;
    QString error_;
};

}  // namespace velta
