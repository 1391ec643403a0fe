// Hiding and extraction, with the key derivation passed in: the layer that
// tests, the fuzz target and the tool reach below Argon2id.
#include "penombra_internal.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace penombra {

bool DeriveModerate(const uint8_t *key, size_t key_size, const uint8_t salt[PENOMBRA_SALT_BYTES],
                    uint8_t master[32]) {
    // A 32-byte master from the key and salt with Argon2id at libsodium's moderate limits; false
    // when crypto_pwhash fails.
    return crypto_pwhash(master, 32, reinterpret_cast<const char *>(key), key_size, salt,
                         crypto_pwhash_argon2id_OPSLIMIT_MODERATE,
                         crypto_pwhash_argon2id_MEMLIMIT_MODERATE,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

bool DeriveMinimum(const uint8_t *key, size_t key_size, const uint8_t salt[PENOMBRA_SALT_BYTES],
                   uint8_t master[32]) {
    // Argon2id at the minimum limits; since the limits enter the hash, its master differs from
    // DeriveModerate's for the same key and salt.
    return crypto_pwhash(master, 32, reinterpret_cast<const char *>(key), key_size, salt,
                         crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

void Subkey(const uint8_t master[32], int id, uint8_t out[32]) {
    // Each id gives its own 32-byte subkey of the master under the fixed context.
    crypto_kdf_derive_from_key(out, 32, static_cast<uint64_t>(id), kKdfContext, master);
}

// The largest data size whose message bits stay within rate_num / rate_den bits per element and
// whose content fits the blocks; -1 when empty data already fails. The binary search relies on
// fits turning false only once as the size grows.
int64_t MostDataBytes(uint64_t elements, uint64_t rate_num, uint64_t rate_den) {
    // The salt and length lanes must leave room for some content.
    if (elements <= kSaltLaneElements + kLengthLaneElements) return -1;
    const uint64_t content = elements - kSaltLaneElements - kLengthLaneElements;
    auto fits = [&](uint64_t d) {
        const uint64_t bits = MessageBitsFor(d);
        return bits * rate_den <= elements * rate_num &&
               BlocksFit(content, bits - kSaltBits - kLengthBits);
    };
    if (!fits(0)) return -1;
    // Message bits grow with the data size (buckets are steps, never down).
    uint64_t lo = 0, hi = std::min<uint64_t>(kMaxDataBytes, elements / 8 + 1);
    while (lo < hi) {
        // mid rounds up so that lo = mid always moves: lo = 4, hi = 5 tests 5.
        const uint64_t mid = lo + (hi - lo + 1) / 2;
        if (fits(mid)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return static_cast<int64_t>(lo);
}

namespace {

constexpr uint64_t kContentOffset = kLengthLaneElements;  // in the keyed order

unsigned ThreadCount(const penombra_options *options) {
    unsigned t = options != nullptr ? options->threads : 0;
    if (t == 0) t = std::thread::hardware_concurrency();
    // 0 asks for the machine's count; if that is unknown, one thread; never more than 64.
    return t == 0 ? 1 : std::min(t, 64u);
}

// Progress of a call, written by its workers, read by the caller's thread.
// Steps are reported in the order given; each from its start to its end.
class Progress {
public:
    struct Step {
        penombra_step id;
        std::atomic<uint64_t> done{0};
        // A step not yet sized reports 0 of 1 rather than 0 of 0.
        std::atomic<uint64_t> total{1};
        std::atomic<bool> finished{false};
    };
    explicit Progress(std::initializer_list<penombra_step> order) {
        // The order given is the order reporting follows; the array holds six at most.
        for (penombra_step s : order) steps_[count_++].id = s;
    }
    Step &operator[](penombra_step id) {
        for (size_t i = 0; i < count_; ++i) {
            if (steps_[i].id == id) return steps_[i];
        }
        // An id not in the list falls back to the first step.
        return steps_[0];
    }
    void Finish(penombra_step id) {
        Step &s = (*this)[id];
        // The reporting loop moves on to the next step only after this mark.
        s.done.store(s.total.load());
        s.finished.store(true);
    }
    // Set on the caller's thread when the callback returns non-zero; polled by every worker.
    std::atomic<bool> cancel{false};

    // Runs `job` on a thread of its own and reports on this one until it ends.
    template <typename Job>
    penombra_status Run(const penombra_options *options, Job job) {
        penombra_progress_fn fn = options != nullptr ? options->progress : nullptr;
        // Without a callback the job runs directly, interactive_ stays false and Sync never waits.
        if (fn == nullptr) return job();
        void *user = options->progress_user;
        penombra_status result = PENOMBRA_E_INTERNAL;
        interactive_ = true;
        std::thread worker;
        try {
            // The job gets its own thread and catches everything there, since an exception leaving
            // a std::thread ends the program.
            worker = std::thread([&] {
                penombra_status r;
                try {
                    r = job();
                } catch (const std::bad_alloc &) {
                    r = PENOMBRA_E_NO_MEMORY;
                } catch (...) {
                    r = PENOMBRA_E_INTERNAL;
                }
                std::lock_guard<std::mutex> lock(mu_);
                result = r;
                over_ = true;
                cv_.notify_all();
            });
        } catch (...) {
            interactive_ = false;
            // If no thread can be started, the job runs inline and no reports are made.
            return job();  // no thread: no reports, but the work is done
        }
        size_t shown = 0;
        // Reports from the first step not yet shown: a finished step is reported once at its total
        // and then skipped, and reporting stops at the first unfinished one, so a step is never
        // shown before the ones ahead of it end.
        auto report = [&] {
            while (shown < count_) {
                Step &s = steps_[shown];
                const bool fin = s.finished.load();
                if (fn(user, s.id, fin ? s.total.load() : s.done.load(), s.total.load()) != 0) {
                    cancel.store(true);
                }
                if (!fin) break;
                ++shown;
            }
        };
        std::unique_lock<std::mutex> lock(mu_);
        // A report runs at least every 100 ms and at once when a Sync request arrives; the request
        // number read before the report is what sync_done_ acknowledges, so a Sync only returns
        // after a report that began after it asked.
        while (!over_) {
            const uint64_t request = sync_request_;
            lock.unlock();
            report();
            lock.lock();
            sync_done_ = request;
            cv_.notify_all();
            cv_.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return over_ || sync_request_ != sync_done_; });
        }
        lock.unlock();
        worker.join();
        // The last report, on success only, shows every step at its end.
        if (result == PENOMBRA_OK) report();
        // A cancel turns only a failed result into PENOMBRA_E_CANCELLED; a job that succeeded
        // anyway keeps its success.
        return cancel.load() && result != PENOMBRA_OK ? PENOMBRA_E_CANCELLED : result;
    }

    // Waits until the caller's thread has reported every step begun so far, so
    // that a cancel asked for at any of them is seen before the next one.
    void Sync() {
        if (!interactive_) return;
        std::unique_lock<std::mutex> lock(mu_);
        // Each call takes a fresh number and waits until the reporting loop acknowledges it or the
        // job is over.
        const uint64_t mine = ++sync_request_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return sync_done_ >= mine || over_; });
    }

private:
    // At most six steps; the constructor's list must not be longer.
    Step steps_[6];
    size_t count_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    bool interactive_ = false, over_ = false;
    // Request and acknowledgement counters for Sync, guarded by mu_.
    uint64_t sync_request_ = 0, sync_done_ = 0;
};

// Runs task(i) for i in [0, count) on `threads` workers, each with its own
// scratch. False when a task ran out of memory (the others stop early).
template <typename Task>
bool ParallelTasks(size_t count, unsigned threads, Task task) {
    // Tasks are taken one at a time from a shared counter; each worker makes one StcScratch and
    // reuses it for all its tasks.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            StcScratch scratch;
            // After any failure no new task is started.
            for (size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
                task(i, scratch);
            }
        } catch (...) {
            failed.store(true);
        }
    };
    std::vector<std::thread> pool;
    // No more threads are started than there are tasks.
    for (unsigned t = 1; t < threads && t < count; ++t) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break;
        }
    }
    work();
    for (std::thread &t : pool) t.join();
    return !failed.load();
}

void PutBits(const uint8_t *bytes, uint64_t first_bit, uint64_t count, uint8_t *bits) {
    // Bits are read least significant first, one bit per output byte: bit 10 is bit 2 of bytes[1].
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t b = first_bit + i;
        bits[i] = static_cast<uint8_t>((bytes[b >> 3] >> (b & 7)) & 1);
    }
}

// Keys of one call, wiped when it ends.
struct Keys {
    uint8_t master[32], order[32], length[32], cipher[32];
    // Wipes the master and all three subkeys when the call's keys go out of scope, on every
    // return.
    ~Keys() { sodium_memzero(this, sizeof *this); }
    void From(const uint8_t m[32]) {
        std::memcpy(master, m, 32);
        Subkey(master, kKdfSubkeyOrder, order);
        Subkey(master, kKdfSubkeyLength, length);
        Subkey(master, kKdfSubkeyCipher, cipher);
    }
};

// A lane or block of the keyed order: where its positions and bits lie.
struct CodingTask {
    // Element indices of the n positions, in coding order; k message bits are read from `message`
    // starting at first_bit.
    const uint32_t *elements;  // element index of each position
    uint32_t n;
    const uint8_t *message;  // bytes holding the bits
    uint64_t first_bit;
    uint32_t k;
};

}  // namespace

// Validates and checks the size against the policy, then runs a job that derives the keys, seals
// the data and builds the keyed order on one thread while the costs are computed on another, then
// codes each lane and block in parallel and verifies it. Only after the job succeeds are the
// samples changed.
penombra_status Hide(penombra_image *image, const uint8_t *data, size_t data_size,
                     const uint8_t *key, size_t key_size, penombra_policy policy,
                     const penombra_options *options, penombra_hide_report *report,
                     const DeriveFn &derive, const HideTweaks &tweaks) {
    // libsodium must be ready before the random salt, the derivation and the sealing.
    if (sodium_init() < 0) return PENOMBRA_E_CRYPTO;
    if (data == nullptr && data_size != 0) return PENOMBRA_E_ARGUMENT;
    if (policy != PENOMBRA_POLICY_CONCEALED && policy != PENOMBRA_POLICY_MOST) {
        return PENOMBRA_E_ARGUMENT;
    }
    ImageView view;
    penombra_status st = Describe(image, view);
    if (st != PENOMBRA_OK) return st;
    if ((st = CheckLowBits(image, view)) != PENOMBRA_OK) return st;
    // The key is checked after the image, so an unusable image reports its own status first.
    if (key == nullptr || key_size == 0 || key_size > PENOMBRA_MAX_KEY_BYTES) {
        return PENOMBRA_E_KEY_LENGTH;
    }
    const uint64_t n_all = view.elements;
    const int64_t most = policy == PENOMBRA_POLICY_CONCEALED ? MostDataBytes(n_all, 1, 20)
                                                             : MostDataBytes(n_all, 2, 5);
    // Data beyond the policy's capacity is refused before any costly work.
    if (most < 0 || data_size > static_cast<uint64_t>(most)) return PENOMBRA_E_TOO_MUCH_DATA;

    const unsigned threads = ThreadCount(options);
    const uint64_t n_content = n_all - kSaltLaneElements - kLengthLaneElements;
    // plain is the bucketed size of header plus data; k_content is the number of bits of its
    // sealed form.
    const uint64_t plain = Bucket(kPlainHeaderBytes + data_size);
    const uint64_t k_content = 8 * SealedBytes(plain);
    const uint32_t blocks = BlockCount(n_content);

    // Steps in the order they are reported: key, costs, sealing, order, coding.
    Progress progress({PENOMBRA_STEP_KEY, PENOMBRA_STEP_COSTS, PENOMBRA_STEP_SEALING,
                       PENOMBRA_STEP_ORDER, PENOMBRA_STEP_CODING});
    progress[PENOMBRA_STEP_COSTS].total = CostRowsTotal(view);
    // The two lanes plus each content block.
    progress[PENOMBRA_STEP_CODING].total = blocks + 2;
    // One list per coding task, indexed by task number, so the workers fill them without a lock.
    std::vector<std::vector<uint32_t>> changed(blocks + 2);
    uint64_t change_count = 0;

    // The salt lane depends only on the image's size: a reader must read the salt before any key
    // exists.
    const std::vector<uint32_t> lane =
        SaltLane(view.width, view.height, static_cast<uint32_t>(n_all));

    auto job = [&]() -> penombra_status {
        uint8_t salt[PENOMBRA_SALT_BYTES];
        // A tweaked salt fixes the result; otherwise a fresh random salt makes two hides of the
        // same data and key differ.
        if (tweaks.salt != nullptr) {
            std::memcpy(salt, tweaks.salt, sizeof salt);
        } else {
            randombytes_buf(salt, sizeof salt);
        }
        Keys keys;
        std::vector<uint8_t> sealed;
        Order order;
        Costs cost;  // the cover parity rides in the sign: one random read, not two
        bool key_ok = false, order_ok = false, cost_ok = false;
        // Derive, split into subkeys, seal, then build the keyed order; each stage stops at a
        // failure or a cancel.
        auto keyed_work = [&] {
            uint8_t master[32];
            key_ok = derive(key, key_size, salt, master);
            if (key_ok) keys.From(master);
            sodium_memzero(master, sizeof master);
            progress.Finish(PENOMBRA_STEP_KEY);
            if (!key_ok || progress.cancel.load()) return;
            sealed = Seal(keys.cipher, data, data_size, tweaks.header);
            progress.Finish(PENOMBRA_STEP_SEALING);
            // An empty sealed result marks a sealing failure; the order is then not built.
            if (sealed.empty()) return;
            order_ok = KeyedOrder(keys.order, static_cast<uint32_t>(n_all), lane, order,
                                  &progress.cancel, threads);
            progress.Finish(PENOMBRA_STEP_ORDER);
        };
        // Runs on a thread of its own: nothing may escape it.
        auto keyed = [&] {
            try {
                keyed_work();
            } catch (...) {
                // Marks the work as failed (the job then reports PENOMBRA_E_NO_MEMORY) and
                // finishes its steps so reporting does not stall on them.
                order_ok = false;
                sealed.clear();
                progress.Finish(PENOMBRA_STEP_KEY);
                progress.Finish(PENOMBRA_STEP_SEALING);
                progress.Finish(PENOMBRA_STEP_ORDER);
            }
        };
        std::thread kdf_thread;
        // With one thread the keyed work runs first, inline; otherwise it runs beside the costs.
        bool inline_kdf = threads == 1;
        if (!inline_kdf) {
            try {
                kdf_thread = std::thread(keyed);
            } catch (...) {
                inline_kdf = true;
            }
        }
        if (inline_kdf) keyed();
        // Costs come with the cover parity in the sign, read back in the coding below.
        cost_ok = ComputeCosts(view, threads, cost, &progress.cancel,
                               &progress[PENOMBRA_STEP_COSTS].done, true);
        progress.Finish(PENOMBRA_STEP_COSTS);
        if (kdf_thread.joinable()) kdf_thread.join();
        // Lets the callback see every step so far, so a cancel asked for during them stops the
        // call before coding.
        progress.Sync();
        // Statuses are checked in this order: cancel, then the key derivation, then memory.
        if (progress.cancel.load()) return PENOMBRA_E_CANCELLED;
        if (!key_ok) return PENOMBRA_E_CRYPTO;
        if (!cost_ok || sealed.empty() || !order_ok) return PENOMBRA_E_NO_MEMORY;

        uint8_t length_bytes[4];
        for (int b = 0; b < 4; ++b) {
            // The lane carries the low 32 bits of plain, least significant byte first, each XORed
            // with a byte of the length subkey; a plain of 0x140 gives 0x40 ^ k0, 0x01 ^ k1, k2,
            // k3.
            length_bytes[b] = static_cast<uint8_t>((plain >> (8 * b)) ^ keys.length[b]);
        }
        std::vector<CodingTask> tasks;
        // The salt lane takes the unkeyed lane positions and the salt itself; the length lane the
        // first positions of the keyed order; the blocks follow from kContentOffset.
        tasks.push_back({lane.data(), kSaltLaneElements, salt, 0, kSaltBits});
        tasks.push_back({order.data(), kLengthLaneElements, length_bytes, 0, kLengthBits});
        for (uint32_t b = 0; b < blocks; ++b) {
            // Block places block b's positions and bits inside the content range.
            const BlockSpan s = Block(n_content, k_content, b);
            tasks.push_back({order.data() + kContentOffset + s.first_position,
                             static_cast<uint32_t>(s.positions), sealed.data(), s.first_bit,
                             static_cast<uint32_t>(s.bits)});
        }
        std::atomic<int> failure{PENOMBRA_OK};
        const bool ran = ParallelTasks(tasks.size(), threads, [&](size_t t, StcScratch &scratch) {
            // Once a task has failed or a cancel is seen, later tasks return at once.
            if (failure.load() != PENOMBRA_OK || progress.cancel.load()) return;
            const CodingTask &task = tasks[t];
            std::vector<float> c;
            std::vector<uint8_t> cover, stego, msg, back;
            try {
                c.resize(task.n);
                cover.resize(task.n);
                stego.resize(task.n);
                msg.resize(task.k);
                back.resize(task.k);
            } catch (const std::bad_alloc &) {
                failure.store(PENOMBRA_E_NO_MEMORY);
                return;
            }
            // Random reads over the whole image: fetch a few ahead.
            for (uint32_t j = 0; j < task.n; ++j) {
                if (j + 32 < task.n) __builtin_prefetch(&cost[task.elements[j + 32]]);
                const float w = cost[task.elements[j]];
                // The magnitude is the cost; the sign bit is the cover's parity, set for an odd
                // sample.
                c[j] = std::fabs(w);
                cover[j] = std::signbit(w) ? 1 : 0;
            }
            PutBits(task.message, task.first_bit, task.k, msg.data());
            // StcEmbed picks stego parities whose syndrome is the message, at least total cost.
            const StcResult r = StcEmbed(c.data(), cover.data(), task.n, msg.data(), task.k,
                                         stego.data(), scratch, &progress.cancel);
            if (r != StcResult::kOk) {
                // An unreachable message means the block cannot carry its bits; every other non-ok
                // result but memory is taken as a cancel.
                failure.store(r == StcResult::kUnreachable ? PENOMBRA_E_TOO_MUCH_DATA
                              : r == StcResult::kNoMemory  ? PENOMBRA_E_NO_MEMORY
                                                           : PENOMBRA_E_CANCELLED);
                return;
            }
            // What a reader will get must be the message.
            StcExtract(stego.data(), task.n, task.k, back.data());
            if (back != msg) {
                failure.store(PENOMBRA_E_INTERNAL);
                return;
            }
            std::vector<uint32_t> &mine = changed[t];
            for (uint32_t j = 0; j < task.n; ++j) {
                // Only positions whose parity changed are recorded, as element indices.
                if (stego[j] != cover[j]) mine.push_back(task.elements[j]);
            }
            progress[PENOMBRA_STEP_CODING].done.fetch_add(1);
        });
        sodium_memzero(length_bytes, sizeof length_bytes);
        if (progress.cancel.load()) return PENOMBRA_E_CANCELLED;
        if (!ran) return PENOMBRA_E_NO_MEMORY;
        // The first failure stored by a task is the status returned.
        if (failure.load() != PENOMBRA_OK) return static_cast<penombra_status>(failure.load());
        progress.Finish(PENOMBRA_STEP_CODING);
        WipeVector(sealed);
        return PENOMBRA_OK;
    };
    // The job runs on its own thread when a progress callback is given, otherwise on this one.
    st = progress.Run(options, job);
    if (st != PENOMBRA_OK) return st;

    // Nothing has changed the samples so far; from here nothing can fail.
    std::vector<uint32_t> pixel_of_element;
    // With transparency, element numbers skip transparent pixels, so a map from opaque pixel to
    // image pixel is built.
    if (view.transparent && !ElementPixels(view, pixel_of_element)) return PENOMBRA_E_NO_MEMORY;
    // The largest sample value: 255 or 65535.
    const uint32_t top = (1u << view.depth) - 1;
    uint8_t random[64];
    size_t random_bits = 0;
    std::unique_ptr<KeyStream> fixed;
    // A direction key makes the +1 and -1 choices repeatable; otherwise they come from the
    // system's random source.
    if (tweaks.direction_key != nullptr) fixed.reset(new KeyStream(tweaks.direction_key));
    for (const std::vector<uint32_t> &list : changed) {
        for (uint32_t e : list) {
            const uint64_t pixel =
                view.transparent ? pixel_of_element[e / view.colours] : e / view.colours;
            const uint32_t ch = e % view.colours;
            const uint32_t v = SampleAt(view, pixel, ch);
            uint32_t to;
            // At the ends only one direction stays in range: 0 goes to 1, the top value to one
            // below it. Either way the parity flips.
            if (v == 0) {
                to = 1;
            } else if (v == top) {
                to = top - 1;
            } else {
                // Both directions cost the same: always +1 would shift the histogram.
                if (random_bits == 0) {
                    if (fixed) {
                        for (size_t w = 0; w < sizeof random; w += 4) {
                            const uint32_t x = fixed->Next();
                            std::memcpy(random + w, &x, 4);
                        }
                    } else {
                        randombytes_buf(random, sizeof random);
                    }
                    random_bits = 8 * sizeof random;
                }
                --random_bits;
                // A set bit means +1, a clear one -1; both flip the parity that coding chose.
                to = (random[random_bits >> 3] >> (random_bits & 7)) & 1 ? v + 1 : v - 1;
            }
            SetSample(view, pixel, ch, to);
            ++change_count;
        }
    }
    if (report != nullptr) {
        report->elements = n_all;
        // Salt and length lane bits plus every sealed content bit, padding included.
        report->message_bits = kSaltBits + kLengthBits + k_content;
        report->changes = change_count;
    }
    return PENOMBRA_OK;
}

// Reads the salt from the unkeyed lane, derives the keys, gathers the parities in keyed order,
// decodes the length and, if it is a valid bucket that fits, the content blocks, then opens the
// sealed content. A bad length or failed opening gives PENOMBRA_E_NOT_FOUND.
penombra_status Extract(const penombra_image *image, const uint8_t *key, size_t key_size,
                        const penombra_options *options, std::vector<uint8_t> &data,
                        const DeriveFn &derive) {
    // The output is cleared first, so no stale data survives a failure.
    data.clear();
    if (sodium_init() < 0) return PENOMBRA_E_CRYPTO;
    ImageView view;
    penombra_status st = Describe(image, view);
    if (st != PENOMBRA_OK) return st;
    if (key == nullptr || key_size == 0 || key_size > PENOMBRA_MAX_KEY_BYTES) {
        return PENOMBRA_E_KEY_LENGTH;
    }
    const unsigned threads = ThreadCount(options);
    const uint64_t n_all = view.elements;
    const uint64_t n_content = n_all - kSaltLaneElements - kLengthLaneElements;
    Progress progress(
        {PENOMBRA_STEP_KEY, PENOMBRA_STEP_ORDER, PENOMBRA_STEP_CODING, PENOMBRA_STEP_SEALING});

    auto job = [&]() -> penombra_status {
        std::vector<uint8_t> parity;
        bool parity_ok = false;
        const std::vector<uint32_t> lane =
            SaltLane(view.width, view.height, static_cast<uint32_t>(n_all));
        // Decodes k bits from n parities by syndrome and packs them least significant bit first
        // into k / 8 bytes.
        auto read_lane = [](const uint8_t *y, uint32_t n, uint32_t k, uint8_t *bytes) {
            std::vector<uint8_t> m(k);
            StcExtract(y, n, k, m.data());
            std::memset(bytes, 0, k / 8);
            for (uint32_t i = 0; i < k; ++i) bytes[i >> 3] |= static_cast<uint8_t>(m[i] << (i & 7));
        };
        // Without transparent pixels element e is sample e: the salt lane is
        // read straight from the samples, and the parities of the rest are
        // gathered meanwhile, beside the key derivation.
        std::thread parity_thread;
        // Only without transparent pixels and with more than one thread are the parities gathered
        // in the background.
        if (!view.transparent && threads > 1) {
            try {
                parity_thread = std::thread([&] { parity_ok = Parities(view, parity); });
            } catch (...) {
            }
        }
        // Joins the parity thread on every return, because destroying a joinable std::thread ends
        // the program.
        struct Joiner {
            std::thread &t;
            ~Joiner() {
                if (t.joinable()) t.join();
            }
        } joiner{parity_thread};
        // With the parity thread running, the salt lane's bits come straight from the samples' low
        // bits, since element e is sample e.
        const bool direct = parity_thread.joinable();
        // Otherwise the parities are gathered here first and the salt bits are read from them.
        if (!direct && !(parity_ok = Parities(view, parity))) return PENOMBRA_E_NO_MEMORY;
        uint8_t salt[PENOMBRA_SALT_BYTES];
        {
            std::vector<uint8_t> y(kSaltLaneElements);
            for (uint32_t j = 0; j < kSaltLaneElements; ++j) {
                const uint32_t e = lane[j];
                y[j] = direct ? SampleAt(view, e / view.colours, e % view.colours) & 1
                              : BitAt(parity, e);
            }
            read_lane(y.data(), kSaltLaneElements, kSaltBits, salt);
        }

        Keys keys;
        uint8_t master[32];
        // The salt read is used whatever it holds; a wrong key or an image without data still
        // derives, and fails only at the length or the opening.
        const bool key_ok = derive(key, key_size, salt, master);
        if (key_ok) keys.From(master);
        sodium_memzero(master, sizeof master);
        progress.Finish(PENOMBRA_STEP_KEY);
        if (!key_ok) return PENOMBRA_E_CRYPTO;
        if (progress.cancel.load()) return PENOMBRA_E_CANCELLED;
        // The parities must be complete before they are put in keyed order.
        if (parity_thread.joinable()) parity_thread.join();
        if (!parity_ok) return PENOMBRA_E_NO_MEMORY;

        // The parities in keyed order: length lane, then the content lane.
        KeyedBits y;
        // The parities in keyed order, from which the length lane and the content blocks are read.
        if (!KeyedParities(keys.order, static_cast<uint32_t>(n_all), lane, parity, y,
                           &progress.cancel, threads)) {
            return progress.cancel.load() ? PENOMBRA_E_CANCELLED : PENOMBRA_E_NO_MEMORY;
        }
        // The parities in element order are no longer needed and are wiped.
        WipeVector(parity);
        progress.Finish(PENOMBRA_STEP_ORDER);
        // Lets the callback see the key and order steps, so a cancel asked for there stops the
        // call before decoding.
        progress.Sync();
        if (progress.cancel.load()) return PENOMBRA_E_CANCELLED;

        uint8_t length_bytes[4];
        read_lane(y.data(), kLengthLaneElements, kLengthBits, length_bytes);
        uint64_t plain = 0;
        for (int b = 0; b < 4; ++b) {
            plain |= static_cast<uint64_t>(length_bytes[b] ^ keys.length[b]) << (8 * b);
        }
        // A length that is not a bucket size means a wrong key, no format-2 data or damage.
        if (!IsBucket(plain)) return PENOMBRA_E_NOT_FOUND;
        const uint64_t sealed_bytes = SealedBytes(plain);
        const uint64_t k_content = 8 * sealed_bytes;
        // The claimed sealed size must fit this image's blocks, or nothing is read.
        if (!BlocksFit(n_content, k_content)) return PENOMBRA_E_NOT_FOUND;

        std::vector<uint8_t> sealed;
        try {
            sealed.assign(sealed_bytes, 0);
        } catch (const std::bad_alloc &) {
            return PENOMBRA_E_NO_MEMORY;
        }
        const uint32_t blocks = BlockCount(n_content);
        progress[PENOMBRA_STEP_CODING].total = blocks;
        std::mutex mu;
        std::atomic<bool> short_memory{false};
        // Each block decodes its bits into its own buffer.
        const bool ran = ParallelTasks(blocks, threads, [&](size_t b, StcScratch &) {
            if (progress.cancel.load() || short_memory.load()) return;
            const BlockSpan s = Block(n_content, k_content, static_cast<uint32_t>(b));
            std::vector<uint8_t> m;
            try {
                m.resize(s.bits);
            } catch (const std::bad_alloc &) {
                short_memory.store(true);
                return;
            }
            StcExtract(y.data() + kContentOffset + s.first_position,
                       static_cast<uint32_t>(s.positions), static_cast<uint32_t>(s.bits), m.data());
            // Two blocks can set bits of the same byte when a block's first bit is not a multiple
            // of 8; the lock keeps those ORs apart.
            std::lock_guard<std::mutex> lock(mu);
            for (uint64_t i = 0; i < s.bits; ++i) {
                const uint64_t bit = s.first_bit + i;
                // Bits are placed least significant first, as PutBits reads them when hiding.
                sealed[bit >> 3] = static_cast<uint8_t>(sealed[bit >> 3] | m[i] << (bit & 7));
            }
            progress[PENOMBRA_STEP_CODING].done.fetch_add(1);
        });
        if (progress.cancel.load()) return PENOMBRA_E_CANCELLED;
        if (short_memory.load() || !ran) return PENOMBRA_E_NO_MEMORY;
        progress.Finish(PENOMBRA_STEP_CODING);
        // An opening that fails, as with the wrong key, is reported as not found.
        const bool opened = Open(keys.cipher, sealed.data(), sealed.size(), plain, data);
        progress.Finish(PENOMBRA_STEP_SEALING);
        return opened ? PENOMBRA_OK : PENOMBRA_E_NOT_FOUND;
    };
    st = progress.Run(options, job);
    // On any failure, whatever was opened is wiped before returning.
    if (st != PENOMBRA_OK) WipeVector(data);
    return st;
}

}  // namespace penombra
