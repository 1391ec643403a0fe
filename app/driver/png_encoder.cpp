#include "driver/png_encoder.h"

#include "driver/literal_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace velta {

namespace {

// Filtered bytes a band holds (whole rows, at least one): an eighth of the
// image, so that two cores share even a small photo, within bounds: large
// enough that a band's end (a sync flush, a new Huffman block) costs nothing
// measurable, small enough that the bands in flight take little memory.
constexpr size_t kMinBandBytes = size_t{64} * 1024;
constexpr size_t kMaxBandBytes = size_t{256} * 1024;
// How far back deflate may reach: matches cross into the band before.
constexpr size_t kWindowBytes = 32768;
// The kinds of deflate are tried on a sample of kTrialBytes from the middle
// of a band, at least every kTrialSpan bytes and eight times an image; the
// bands up to the next trial follow its choice. Photos change from region
// to region (a sky, a noisy foreground): a choice for the whole image from
// one sample missed a gain of 2.4 % on a corpus photo. 16 KB samples chose
// as well as 64 KB ones on the corpus and the 24-megapixel photos.
constexpr size_t kTrialBytes = size_t{16} * 1024;
constexpr size_t kTrialSpan = size_t{2} * 1024 * 1024;
// Larger blocks (memLevel 9) give literal-only coding tables that fit the
// image better; the cost is a few hundred kilobytes a thread.
constexpr int kMemLevel = 9;
// At most this many deflating threads: each adds a band or two in flight
// (half a megabyte each), and the check reading the file follows at the
// speed of one decoder.
constexpr int kMaxThreads = 8;
// Chunks of image data are at most this long.
constexpr int64_t kMaxChunkBytes = int64_t{1} << 20;

constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// CMF: deflate with a 32 KB window; FLG: default level, no dictionary.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x9c};

void PutBe32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// ---- Filters ----
// Written so that the compiler vectorises them (this file is built with -O3):
// no branch depends on the data.

// A filtered byte's size as libpng judges it: its value read as signed.
inline uint32_t Magnitude(uint8_t v) {
    const auto negative = static_cast<uint8_t>(-v);
    return v < negative ? v : negative;
}

inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    const auto pa =
        static_cast<int16_t>(std::abs(static_cast<int16_t>(b) - static_cast<int16_t>(c)));
    const auto pb =
        static_cast<int16_t>(std::abs(static_cast<int16_t>(a) - static_cast<int16_t>(c)));
    const auto pc = static_cast<int16_t>(
        std::abs(static_cast<int16_t>(a) + static_cast<int16_t>(b) - 2 * static_cast<int16_t>(c)));
    const uint8_t bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

inline uint8_t Average(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((static_cast<unsigned>(a) + b) >> 1);
}

// The filter libpng's adaptive choice takes (the smallest sum of magnitudes;
// ties to the simpler filter), then the filtered row after its type byte.
// `prev` is the row above (zeros for the first).
void FilterRow(const uint8_t *row, const uint8_t *prev, size_t n, size_t bpp, uint8_t *out) {
    uint32_t sum[5] = {};
    const size_t lead = std::min(bpp, n);
    for (size_t i = 0; i < lead; ++i) {
        const uint8_t x = row[i];
        const uint8_t b = prev[i];
        sum[0] += Magnitude(x);
        sum[1] += Magnitude(x);
        sum[2] += Magnitude(static_cast<uint8_t>(x - b));
        sum[3] += Magnitude(static_cast<uint8_t>(x - (b >> 1)));
        sum[4] += Magnitude(static_cast<uint8_t>(x - b));
    }
    const uint8_t *x = row + lead;
    const uint8_t *a = row;
    const uint8_t *b = prev + lead;
    const uint8_t *c = prev;
    const size_t rest = n - lead;
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (size_t i = 0; i < rest; ++i) {
        s0 += Magnitude(x[i]);
        s1 += Magnitude(static_cast<uint8_t>(x[i] - a[i]));
        s2 += Magnitude(static_cast<uint8_t>(x[i] - b[i]));
        s3 += Magnitude(static_cast<uint8_t>(x[i] - Average(a[i], b[i])));
        s4 += Magnitude(static_cast<uint8_t>(x[i] - Paeth(a[i], b[i], c[i])));
    }
    sum[0] += s0;
    sum[1] += s1;
    sum[2] += s2;
    sum[3] += s3;
    sum[4] += s4;
    int type = 0;
    for (int t = 1; t < 5; ++t)
        if (sum[t] < sum[type]) type = t;

    out[0] = static_cast<uint8_t>(type);
    uint8_t *o = out + 1;
    for (size_t i = 0; i < lead; ++i) {
        const uint8_t up = prev[i];
        const uint8_t predicted = type == 2 || type == 4 ? up
                                  : type == 3            ? static_cast<uint8_t>(up >> 1)
                                                         : 0;
        o[i] = static_cast<uint8_t>(row[i] - predicted);
    }
    o += lead;
    switch (type) {
    case 0: std::memcpy(o, x, rest); break;
    case 1:
        for (size_t i = 0; i < rest; ++i) o[i] = static_cast<uint8_t>(x[i] - a[i]);
        break;
    case 2:
        for (size_t i = 0; i < rest; ++i) o[i] = static_cast<uint8_t>(x[i] - b[i]);
        break;
    case 3:
        for (size_t i = 0; i < rest; ++i) o[i] = static_cast<uint8_t>(x[i] - Average(a[i], b[i]));
        break;
    default:
        for (size_t i = 0; i < rest; ++i)
            o[i] = static_cast<uint8_t>(x[i] - Paeth(a[i], b[i], c[i]));
        break;
    }
}

// ---- Deflate ----

struct Method {
    int level;
    int strategy;
};

// zlib's settings for the kinds it codes (literals alone are LiteralDeflate's).
Method MethodOf(PngDeflate d) {
    switch (d) {
    case PngDeflate::Huffman: break;
    case PngDeflate::Runs: return {6, Z_RLE};
    case PngDeflate::Matches: return {4, Z_FILTERED};
    case PngDeflate::Thorough:
    case PngDeflate::Auto: break;
    }
    return {7, Z_FILTERED};
}

bool UsesMatches(PngDeflate d) { return d == PngDeflate::Matches || d == PngDeflate::Thorough; }

// Room enough for `n` bytes deflated by any kind here, ended by a sync flush
// (zlib's bound for streams of other than default parameters, and a margin
// for the flush's empty block).
size_t DeflatedBound(size_t n) { return n + ((n + 7) >> 3) + ((n + 63) >> 6) + 5 + 64; }

// One raw deflate stream, reset for each band or trial.
class Deflater {
public:
    Deflater() {
        ok_ = deflateInit2(&z_, 6, Z_DEFLATED, -15, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Deflates `data` into `out` (at least DeflatedBound(size) long: no
    // allocation here, the threads must not throw), ending with a sync
    // flush, or with the stream's final block when `last`. Returns the bytes
    // written, or -1.
    int64_t run(PngDeflate d, const uint8_t *dictionary, size_t dictionary_bytes,
                const uint8_t *data, size_t size, bool last, std::vector<uint8_t> &out) {
        if (!ok_) return -1;
        if (d == PngDeflate::Huffman) {
            if (out.size() < LiteralDeflateBound(size)) return -1;
            return static_cast<int64_t>(LiteralDeflate(data, size, last, out.data()));
        }
        const Method m = MethodOf(d);
        if (deflateReset(&z_) != Z_OK || deflateParams(&z_, m.level, m.strategy) != Z_OK) return -1;
        if (UsesMatches(d) && dictionary_bytes > 0 &&
            deflateSetDictionary(&z_, dictionary, static_cast<uInt>(dictionary_bytes)) != Z_OK)
            return -1;
        if (out.size() < DeflatedBound(size)) return -1;
        z_.next_in = const_cast<Bytef *>(data);
        z_.avail_in = static_cast<uInt>(size);
        z_.next_out = out.data();
        z_.avail_out = static_cast<uInt>(out.size());
        const int status = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool complete = last ? status == Z_STREAM_END : status == Z_OK && z_.avail_out > 0;
        if (!complete || z_.avail_in != 0) return -1;
        return static_cast<int64_t>(out.size() - z_.avail_out);
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

// Tries the kinds of deflate on a sample and takes the cheapest whose
// output is within 0.3 % of the smallest. The thorough kind costs several
// times the others: it is tried only when matching already pays (when
// runs or short matches beat literals alone by 1.5 % or more).
PngDeflate Choose(Deflater &deflater, const uint8_t *data, size_t size,
                  std::vector<uint8_t> &scratch) {
    const PngDeflate kinds[] = {PngDeflate::Huffman, PngDeflate::Runs, PngDeflate::Matches,
                                PngDeflate::Thorough};
    int64_t bytes[4] = {-1, -1, -1, -1};
    for (int i = 0; i < 3; ++i)
        bytes[i] = deflater.run(kinds[i], nullptr, 0, data, size, true, scratch);
    if (bytes[0] < 0 || bytes[1] < 0 || bytes[2] < 0) return PngDeflate::Huffman;
    int64_t best = std::min({bytes[0], bytes[1], bytes[2]});
    if (best * 1000 <= bytes[0] * 985) {
        bytes[3] = deflater.run(kinds[3], nullptr, 0, data, size, true, scratch);
        if (bytes[3] >= 0) best = std::min(best, bytes[3]);
    }
    for (int i = 0; i < 4; ++i)
        if (bytes[i] >= 0 && bytes[i] * 1000 <= best * 1003) return kinds[i];
    return PngDeflate::Huffman;
}

struct Band {
    int64_t index = 0;
    bool last = false;
    std::vector<uint8_t> filtered;  // whole rows, each after its filter type
    size_t used = 0;
    std::vector<uint8_t> dictionary;  // the filtered bytes just before the band
    std::vector<uint8_t> out;
    int64_t out_bytes = 0;
    PngDeflate method = PngDeflate::Huffman;
    uint32_t adler = 1;
    uint32_t crc = 0;   // of "IDAT", the zlib header in the first band, the deflated bytes
    bool busy = false;  // from filling until written
    bool done = false;
    bool failed = false;
};

}  // namespace

struct PngEncoder::Shared {
    PngWriteOptions options;
    std::mutex mutex;
    std::condition_variable work;  // a band is queued, a trial decided, or stop
    std::condition_variable done;  // a band is deflated
    std::deque<Band *> queue;
    std::vector<std::unique_ptr<Band>> ring;  // the bands in flight, reused in turn
    std::vector<std::thread> workers;
    // The choice of each trial (every trial_every-th band), once made.
    std::vector<PngDeflate> choices;
    std::vector<bool> decided;
    bool stop = false;
    std::vector<PngDeflate> methods;  // each band's, as written
    int64_t trial_every = 1;          // bands
    int64_t bands_begun = 0;
    int64_t bands_written = 0;
    size_t band_capacity = 0;
    uint32_t adler = 1;
    std::vector<uint8_t> window;  // the last filtered bytes so far (for the next dictionary)
    Band *filling = nullptr;
    std::unique_ptr<Deflater> own;  // without worker threads
    // The trials' output, one for each thread that may make them (the last
    // one for `own`).
    std::vector<std::vector<uint8_t>> trial_buffers;

    // Deflates a band with the kind its trial chose (making the trial when
    // it is the band's own). Takes the lock only to read or post a choice.
    void deflateBand(Band &band, Deflater &deflater, std::vector<uint8_t> &trial_out) {
        PngDeflate method = options.deflate;
        if (method == PngDeflate::Auto) {
            const size_t trial = static_cast<size_t>(band.index / trial_every);
            if (band.index % trial_every == 0) {
                const size_t sample = std::min(kTrialBytes, band.used);
                method = Choose(deflater, band.filtered.data() + (band.used - sample) / 2, sample,
                                trial_out);
                std::lock_guard<std::mutex> lock(mutex);
                choices[trial] = method;
                decided[trial] = true;
                work.notify_all();
            } else {
                std::unique_lock<std::mutex> lock(mutex);
                work.wait(lock, [&] { return decided[trial] || stop; });
                method = choices[trial];
            }
        }
        band.method = method;
        band.out_bytes = deflater.run(method, band.dictionary.data(), band.dictionary.size(),
                                      band.filtered.data(), band.used, band.last, band.out);
        band.adler =
            static_cast<uint32_t>(adler32(1, band.filtered.data(), static_cast<uInt>(band.used)));
        uLong crc = crc32(0, reinterpret_cast<const Bytef *>("IDAT"), 4);
        if (band.index == 0) crc = crc32(crc, kZlibHeader, 2);
        if (band.out_bytes > 0)
            crc = crc32(crc, band.out.data(), static_cast<uInt>(band.out_bytes));
        band.crc = static_cast<uint32_t>(crc);
        band.failed = band.out_bytes < 0;
    }

    void workerLoop(std::vector<uint8_t> &trial_out) {
        Deflater deflater;
        for (;;) {
            Band *band = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                work.wait(lock, [&] { return stop || !queue.empty(); });
                if (stop) return;
                band = queue.front();
                queue.pop_front();
            }
            deflateBand(*band, deflater, trial_out);
            {
                std::lock_guard<std::mutex> lock(mutex);
                band->done = true;
            }
            done.notify_all();
        }
    }

    void stopWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        work.notify_all();
        for (std::thread &t : workers)
            if (t.joinable()) t.join();
        workers.clear();
    }
};

PngEncoder::PngEncoder(const PngWriteOptions &options, PngByteSink sink)
    : sink_(std::move(sink)), shared_(std::make_unique<Shared>()) {
    shared_->options = options;
}

PngEncoder::~PngEncoder() { shared_->stopWorkers(); }

const std::vector<PngDeflate> &PngEncoder::bandMethods() const { return shared_->methods; }

bool PngEncoder::fail(const QString &why) {
    if (error_.isEmpty()) error_ = why;
    shared_->stopWorkers();
    return false;
}

bool PngEncoder::writeChunk(const char type[4], const char *data, int64_t size) {
    unsigned char head[8];
    PutBe32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    if (size > 0) crc = crc32(crc, reinterpret_cast<const Bytef *>(data), static_cast<uInt>(size));
    unsigned char tail[4];
    PutBe32(tail, static_cast<uint32_t>(crc));
    if (!sink_(reinterpret_cast<const char *>(head), 8) || (size > 0 && !sink_(data, size)) ||
        !sink_(reinterpret_cast<const char *>(tail), 4))
        return fail(QStringLiteral("writing the file failed"));
    return true;
}

bool PngEncoder::begin(uint32_t width, uint32_t height, int bit_depth, int colour_type,
                       const std::vector<PngChunk> &before) {
    const int channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 4;
    width_ = width;
    height_ = height;
    pixel_bytes_ = static_cast<size_t>(channels) * (bit_depth == 16 ? 2 : 1);
    row_bytes_ = static_cast<size_t>(width) * pixel_bytes_;
    Shared &s = *shared_;
    const size_t stored_row = row_bytes_ + 1;
    const auto image_bytes = static_cast<uint64_t>(stored_row) * height;
    const auto eighth = static_cast<size_t>(std::min<uint64_t>(image_bytes / 8, kMaxBandBytes));
    const size_t rows_per_band = std::max<size_t>(1, std::max(kMinBandBytes, eighth) / stored_row);
    s.band_capacity = rows_per_band * stored_row;
    s.trial_every =
        static_cast<int64_t>(std::max<size_t>(1, std::min(kTrialSpan, eighth) / s.band_capacity));
    const int64_t bands = (static_cast<int64_t>(height) + static_cast<int64_t>(rows_per_band) - 1) /
                          static_cast<int64_t>(rows_per_band);
    int threads = s.options.threads > 0
                      ? s.options.threads
                      : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = static_cast<int>(std::min<int64_t>(std::min(threads, kMaxThreads), bands));
    try {
        rows_[0].assign(row_bytes_, 0);
        rows_[1].assign(row_bytes_, 0);
        // A band being filled, one per thread being deflated, one waiting to be written.
        const int in_flight = threads > 1 ? threads + 2 : 1;
        for (int i = 0; i < in_flight; ++i) {
            s.ring.push_back(std::make_unique<Band>());
            s.ring.back()->filtered.resize(s.band_capacity);
            s.ring.back()->out.resize(DeflatedBound(s.band_capacity));
            s.ring.back()->dictionary.reserve(kWindowBytes);
        }
        s.window.reserve(kWindowBytes * 2);
        s.trial_buffers.resize(static_cast<size_t>(threads) + 1);
        for (std::vector<uint8_t> &t : s.trial_buffers) t.resize(DeflatedBound(kTrialBytes));
        if (threads > 1) {
            for (int i = 0; i < threads; ++i)
                s.workers.emplace_back(
                    [&s, i] { s.workerLoop(s.trial_buffers[static_cast<size_t>(i)]); });
        } else {
            s.own = std::make_unique<Deflater>();
        }
    } catch (const std::exception &) {
        return fail(QStringLiteral("not enough memory to write the image"));
    }
    current_ = rows_[0].data();
    previous_ = rows_[1].data();

    if (!sink_(reinterpret_cast<const char *>(kSignature), 8))
        return fail(QStringLiteral("writing the file failed"));
    unsigned char ihdr[13];
    PutBe32(ihdr, width);
    PutBe32(ihdr + 4, height);
    ihdr[8] = static_cast<unsigned char>(bit_depth);
    ihdr[9] = static_cast<unsigned char>(colour_type);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, not interlaced
    if (!writeChunk("IHDR", reinterpret_cast<const char *>(ihdr), 13)) return false;
    for (const PngChunk &c : before)
        if (!writeChunk(c.type, c.data.constData(), c.data.size())) return false;
    return true;
}

namespace {

// Writes one band as one or more IDAT chunks (the zlib header before the
// first, the checksum of the whole after the last).
bool WriteBand(const PngByteSink &sink, const Band &band, uint32_t adler) {
    unsigned char checksum[4];
    PutBe32(checksum, adler);
    const int64_t header = band.index == 0 ? 2 : 0;
    const int64_t trailer = band.last ? 4 : 0;
    const int64_t total = header + band.out_bytes + trailer;
    // The checksum of a chunk covers its type and data: the worker's covers
    // the band as one chunk, which it is unless it is long.
    if (total <= kMaxChunkBytes) {
        unsigned char head[10];
        PutBe32(head, static_cast<uint32_t>(total));
        std::memcpy(head + 4, "IDAT", 4);
        std::memcpy(head + 8, kZlibHeader, 2);
        uLong crc = band.crc;
        if (band.last) crc = crc32(crc, checksum, 4);
        unsigned char tail[8];
        std::memcpy(tail, checksum, 4);
        PutBe32(tail + trailer, static_cast<uint32_t>(crc));
        return sink(reinterpret_cast<const char *>(head), 8 + header) &&
               (band.out_bytes == 0 ||
                sink(reinterpret_cast<const char *>(band.out.data()), band.out_bytes)) &&
               sink(reinterpret_cast<const char *>(tail), trailer + 4);
    }
    // Long: the bytes in pieces, each with its own checksum.
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(total));
    bytes.insert(bytes.end(), kZlibHeader, kZlibHeader + header);
    bytes.insert(bytes.end(), band.out.begin(), band.out.begin() + band.out_bytes);
    bytes.insert(bytes.end(), checksum, checksum + trailer);
    for (int64_t at = 0; at < total; at += kMaxChunkBytes) {
        const int64_t n = std::min(kMaxChunkBytes, total - at);
        unsigned char head[8];
        PutBe32(head, static_cast<uint32_t>(n));
        std::memcpy(head + 4, "IDAT", 4);
        uLong crc = crc32(0, head + 4, 4);
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(n));
        unsigned char tail[4];
        PutBe32(tail, static_cast<uint32_t>(crc));
        if (!sink(reinterpret_cast<const char *>(head), 8) ||
            !sink(reinterpret_cast<const char *>(bytes.data() + at), n) ||
            !sink(reinterpret_cast<const char *>(tail), 4))
            return false;
    }
    return true;
}

}  // namespace

bool PngEncoder::writeNextBand(bool wait) {
    Shared &s = *shared_;
    Band &next =
        *s.ring[static_cast<size_t>(s.bands_written % static_cast<int64_t>(s.ring.size()))];
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!next.done && !wait) return true;
        s.done.wait(lock, [&] { return next.done; });
    }
    if (next.failed) return fail(QStringLiteral("the image data could not be compressed"));
    s.adler = static_cast<uint32_t>(
        adler32_combine(s.adler, next.adler, static_cast<z_off_t>(next.used)));
    if (!WriteBand(sink_, next, s.adler)) return fail(QStringLiteral("writing the file failed"));
    s.methods.push_back(next.method);
    next.busy = false;
    next.done = false;
    ++s.bands_written;
    return true;
}

bool PngEncoder::putRow() {
    if (!error_.isEmpty() || rows_done_ >= height_) return false;
    Shared &s = *shared_;
    const size_t stored_row = row_bytes_ + 1;
    if (s.filling == nullptr) {
        Band *band =
            s.ring[static_cast<size_t>(s.bands_begun % static_cast<int64_t>(s.ring.size()))].get();
        // Its slot is free once the band it held is written.
        while (band->busy)
            if (!writeNextBand(true)) return false;
        try {
            band->dictionary.assign(s.window.begin(), s.window.end());
            if (s.bands_begun % s.trial_every == 0) {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.choices.push_back(PngDeflate::Huffman);
                s.decided.push_back(false);
            }
        } catch (const std::exception &) {
            return fail(QStringLiteral("not enough memory to write the image"));
        }
        band->index = s.bands_begun;
        band->used = 0;
        band->last = false;
        band->busy = true;
        band->done = false;
        s.filling = band;
    }
    Band *band = s.filling;
    FilterRow(current_, previous_, row_bytes_, pixel_bytes_, band->filtered.data() + band->used);
    band->used += stored_row;
    std::swap(current_, previous_);
    ++rows_done_;
    if (band->used + stored_row <= s.band_capacity && rows_done_ < height_) return true;

    // The band is complete: the window for the next, then to be deflated.
    band->last = rows_done_ == height_;
    const size_t keep = std::min(kWindowBytes, band->used);
    if (keep == kWindowBytes) s.window.clear();
    s.window.insert(s.window.end(),
                    band->filtered.begin() + static_cast<std::ptrdiff_t>(band->used - keep),
                    band->filtered.begin() + static_cast<std::ptrdiff_t>(band->used));
    if (s.window.size() > kWindowBytes)
        s.window.erase(s.window.begin(),
                       s.window.end() - static_cast<std::ptrdiff_t>(kWindowBytes));
    s.filling = nullptr;
    ++s.bands_begun;
    if (s.workers.empty()) {
        s.deflateBand(*band, *s.own, s.trial_buffers.back());
        band->done = true;
    } else {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.queue.push_back(band);
        }
        s.work.notify_one();
    }
    // What is done goes out now: the file grows as the image is made (a
    // reader may be following it).
    while (s.bands_written < s.bands_begun) {
        const Band &next =
            *s.ring[static_cast<size_t>(s.bands_written % static_cast<int64_t>(s.ring.size()))];
        bool ready = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            ready = next.done;
        }
        if (!ready) break;
        if (!writeNextBand(false)) return false;
    }
    return true;
}

bool PngEncoder::finish(const std::vector<PngChunk> &after) {
    if (!error_.isEmpty()) return false;
    if (rows_done_ != height_)
        return fail(QStringLiteral("the image has fewer rows than its header says"));
    Shared &s = *shared_;
    while (s.bands_written < s.bands_begun)
        if (!writeNextBand(true)) return false;
    s.stopWorkers();
    for (const PngChunk &c : after)
        if (!writeChunk(c.type, c.data.constData(), c.data.size())) return false;
    return writeChunk("IEND", nullptr, 0);
}

}  // namespace velta
