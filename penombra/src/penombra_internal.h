// Internals of libpenombra, shared by its sources and reachable by tests, the
// fuzz target, the tool and the benchmark through penombra_static. The layers
// below the key derivation are here, so that tests run them without Argon2id.
#ifndef PENOMBRA_INTERNAL_H
#define PENOMBRA_INTERNAL_H

#include "penombra.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace penombra {

// Arrays of the image's size whose every element is written before it is
// read: not zeroed first. (Huge pages are not asked for: with the kernel's
// usual setting, a fault in such a region may wait for memory compaction.)
template <typename T>
struct NoInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = NoInitAllocator<U>;
    };
    NoInitAllocator() = default;
    template <typename U>
    NoInitAllocator(const NoInitAllocator<U> &) {}
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
};
using Order = std::vector<uint32_t, NoInitAllocator<uint32_t>>;
using Costs = std::vector<float, NoInitAllocator<float>>;
using KeyedBits = std::vector<uint8_t, NoInitAllocator<uint8_t>>;

// Runs fn(i) for i in [0, count) on up to `threads` threads (the caller's
// among them). False when a task threw; the others stop early.
template <typename Fn>
bool ParallelFor(size_t count, unsigned threads, Fn fn) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            for (size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
                fn(i);
            }
        } catch (...) {
            failed.store(true);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < count; ++t) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break;  // fewer threads, same result
        }
    }
    work();
    for (std::thread &t : pool) t.join();
    return !failed.load();
}

// ---- the format's constants (docs/format2.md) ---------------------------------
constexpr int kHeight = 7;  // STC constraint height h
constexpr uint32_t kStates = 1u << kHeight;
constexpr uint32_t kSaltLaneElements = 2048;
constexpr uint32_t kSaltBits = 8 * PENOMBRA_SALT_BYTES;
constexpr uint32_t kLengthLaneElements = 1024;
constexpr uint32_t kLengthBits = 32;
constexpr uint32_t kBlockElements = 1u << 20;  // blocks hold at most this many
constexpr uint32_t kChunkBytes = 65536;        // plaintext per secretstream message
constexpr uint32_t kHeaderBytes = 24;          // secretstream header
constexpr uint32_t kChunkOverhead = 17;        // tag byte and MAC
constexpr uint32_t kPlainHeaderBytes = 5;      // method byte, data length
constexpr uint32_t kMinPlainBytes = 64;
constexpr uint8_t kMethodStored = 0;
constexpr uint64_t kMaxDataBytes = 0x7fffff00u;
constexpr int kKdfSubkeyOrder = 1;
constexpr int kKdfSubkeyLength = 2;
constexpr int kKdfSubkeyCipher = 3;
constexpr char kKdfContext[9] = "penombra";
constexpr char kSaltLaneDomain[] = "penombra salt lane";
constexpr int kMaxTableWidth = 32;

// Submatrix columns: kSubmatrix[v - 1][t] for widths v = 1 .. kMaxTableWidth.
extern const uint8_t kSubmatrix[kMaxTableWidth][kMaxTableWidth];
// Column t of the submatrix of width v (any v >= 1).
uint8_t SubmatrixColumn(uint32_t v, uint32_t t);

// ---- STC ------------------------------------------------------------------------
// One block: n columns carrying k message bits (1 <= k <= n). `cover` and
// `stego` hold one parity (0 or 1) per column, `message` one bit per byte.
enum class StcResult { kOk, kUnreachable, kCancelled, kNoMemory };

struct StcScratch {
    std::vector<uint8_t> decisions;  // kStates / 8 bytes a column
};

// The forward pass's instruction set: the best the processor has, or one
// named (tests compare them; all take the same decisions).
enum class StcPath { kBest, kPortable, kAvx2 };
bool StcPathAvailable(StcPath path);
StcResult StcEmbed(const float *cost, const uint8_t *cover, uint32_t n, const uint8_t *message,
                   uint32_t k, uint8_t *stego, StcScratch &scratch, const std::atomic<bool> *cancel,
                   StcPath path = StcPath::kBest);
void StcExtract(const uint8_t *stego, uint32_t n, uint32_t k, uint8_t *message);

// ---- key stream, shuffle, lanes ---------------------------------------------------
// ChaCha20 (IETF, counter from 0) as 32-bit little-endian words; the nonce is
// the stream number, little-endian, then zero bytes.
class KeyStream {
public:
    explicit KeyStream(const uint8_t key[32], uint32_t stream = 0);
    ~KeyStream();
    KeyStream(const KeyStream &) = delete;
    KeyStream &operator=(const KeyStream &) = delete;
    uint32_t Next();
    // Uniform in [0, bound), bound >= 1: multiply and shift, rejecting the low
    // products that would bias it.
    uint32_t Uniform(uint32_t bound);

private:
    void Refill();
    uint8_t key_[32];
    uint32_t stream_;
    uint32_t counter_ = 0;
    uint32_t words_[256];
    size_t next_ = 256;
};

// The salt lane: kSaltLaneElements distinct element indices in lane order.
std::vector<uint32_t> SaltLane(uint32_t width, uint32_t height, uint32_t elements);
// Buckets of the keyed order for m positions: 2^BucketBits(m).
int BucketBits(uint64_t positions);
// The keyed order of the elements outside the salt lane. `bucket_bits` other
// than -1 replaces the format's bucket count (tests of the method only).
// Returns false when memory is short or `cancel` was set.
bool KeyedOrder(const uint8_t order_key[32], uint32_t elements,
                const std::vector<uint32_t> &salt_lane, Order &order,
                const std::atomic<bool> *cancel, unsigned threads = 1, int bucket_bits = -1);
// The same order, each element given as its parity (from Parities' bits):
// what a reader needs, without the random reads of a gather.
bool KeyedParities(const uint8_t order_key[32], uint32_t elements,
                   const std::vector<uint32_t> &salt_lane, const std::vector<uint8_t> &parity,
                   KeyedBits &keyed, const std::atomic<bool> *cancel, unsigned threads);

// ---- layout of the content -------------------------------------------------------
uint64_t Bucket(uint64_t plain_bytes);  // Padme, at least kMinPlainBytes
bool IsBucket(uint64_t plain_bytes);
uint64_t SealedBytes(uint64_t plain_bytes);
// Bits the image codes for `data_size` bytes of data: lanes and sealed content.
uint64_t MessageBitsFor(uint64_t data_size);
// Whether n content elements can carry k bits in blocks.
bool BlocksFit(uint64_t n, uint64_t k);
struct BlockSpan {
    uint64_t first_position, positions, first_bit, bits;
};
uint32_t BlockCount(uint64_t n);
BlockSpan Block(uint64_t n, uint64_t k, uint32_t b);

// ---- sealing ----------------------------------------------------------------------
// Plaintext (method, length, data, zero padding to its bucket) sealed with
// secretstream under `key`. Returns the sealed bytes, or empty when memory is short.
// `header`, when given, replaces the random secretstream header (tests only).
std::vector<uint8_t> Seal(const uint8_t key[32], const uint8_t *data, size_t data_size,
                          const uint8_t *header = nullptr);
// Opens a sealed stream of a plaintext of `plain_bytes`; false for anything
// that does not authenticate and parse.
bool Open(const uint8_t key[32], const uint8_t *sealed, size_t sealed_size, uint64_t plain_bytes,
          std::vector<uint8_t> &data);
// Parses an opened plaintext (exposed for the fuzz target).
bool ParsePlain(const uint8_t *plain, size_t plain_size, std::vector<uint8_t> &data);
// Wipes, then frees.
void WipeVector(std::vector<uint8_t> &v);

// ---- images -----------------------------------------------------------------------
struct ImageView {
    uint8_t *base = nullptr;
    uint32_t width = 0, height = 0, channels = 0, depth = 0;
    size_t stride = 0;
    uint32_t colours = 0;  // colour channels: 1 or 3
    bool alpha = false;
    uint64_t elements = 0;     // samples of pixels that are not fully transparent
    bool transparent = false;  // some pixel has alpha 0
};
// Checks kind and geometry and counts elements (not the low bits).
penombra_status Describe(const penombra_image *image, ImageView &view);
// For hiding: the low bits carry something.
penombra_status CheckLowBits(const penombra_image *image, const ImageView &view);
// Parities of every element, one bit each, element order (LSB first in bytes).
bool Parities(const ImageView &view, std::vector<uint8_t> &bits);
inline uint8_t BitAt(const std::vector<uint8_t> &bits, uint64_t i) {
    return static_cast<uint8_t>((bits[i >> 3] >> (i & 7)) & 1);
}
// Pixel index of every element's pixel when some pixels are transparent.
bool ElementPixels(const ImageView &view, std::vector<uint32_t> &pixel_of_element);
uint32_t SampleAt(const ImageView &view, uint64_t pixel, uint32_t channel);
void SetSample(const ImageView &view, uint64_t pixel, uint32_t channel, uint32_t value);

// How much likelier near-zero high-frequency DCT coefficients are on the best
// of the 64 8x8 grids than on the median one: about 1, unless an earlier JPEG
// compression left its grid (penombra_jpeg_traces).
double JpegGridScore(const ImageView &view);

// ---- costs (the sender's own) -------------------------------------------------------
// One cost per element, element order; negated for an odd sample when
// `parity_in_sign`. `threads` workers; false when memory is short or `cancel`
// was set. `rows_done` counts finished rows of every channel pass for progress.
bool ComputeCosts(const ImageView &view, unsigned threads, Costs &cost,
                  const std::atomic<bool> *cancel, std::atomic<uint64_t> *rows_done,
                  bool parity_in_sign = false);
uint64_t CostRowsTotal(const ImageView &view);

// ---- the format below the key derivation ----------------------------------------------
// Master key from key bytes and salt: Argon2id in the product, cheaper in tests.
using DeriveFn = std::function<bool(const uint8_t *key, size_t key_size,
                                    const uint8_t salt[PENOMBRA_SALT_BYTES], uint8_t master[32])>;
bool DeriveModerate(const uint8_t *key, size_t key_size, const uint8_t salt[PENOMBRA_SALT_BYTES],
                    uint8_t master[32]);
bool DeriveMinimum(const uint8_t *key, size_t key_size, const uint8_t salt[PENOMBRA_SALT_BYTES],
                   uint8_t master[32]);
void Subkey(const uint8_t master[32], int id, uint8_t out[32]);

// What tests may fix instead of drawing it at random: the salt, the
// secretstream header, and a key for the stream of +1/-1 directions.
struct HideTweaks {
    const uint8_t *salt = nullptr;
    const uint8_t *header = nullptr;
    const uint8_t *direction_key = nullptr;
};

penombra_status Hide(penombra_image *image, const uint8_t *data, size_t data_size,
                     const uint8_t *key, size_t key_size, penombra_policy policy,
                     const penombra_options *options, penombra_hide_report *report,
                     const DeriveFn &derive, const HideTweaks &tweaks = HideTweaks());
penombra_status Extract(const penombra_image *image, const uint8_t *key, size_t key_size,
                        const penombra_options *options, std::vector<uint8_t> &data,
                        const DeriveFn &derive);
// The most data bytes whose message bits stay within `rate_num / rate_den` bits
// per element and fit the content lane; -1 when not even empty data fits.
int64_t MostDataBytes(uint64_t elements, uint64_t rate_num, uint64_t rate_den);

}  // namespace penombra

#endif
