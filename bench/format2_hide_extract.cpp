// Format 2 on a 24-megapixel photo-like image (a corpus photo enlarged to
// 6000 x 4000 with sensor-like noise), at the concealed limit: hiding,
// extraction, a wrong key, Argon2id alone, and two baselines in the same
// rounds: a plain copy of the samples (read, copy, write) and the format-1
// engine hiding the same payload in the same pixels as a BMP.
//
//   cmake --build build --target bench_format2_hide_extract
//   build/bin/bench_format2_hide_extract [--rounds N] [work-folder]
//
// Every run is a process of its own, interleaved round by round, so that a
// ratio compares runs made under the same load. The table shows medians of
// the wall-clock seconds (whole process, and the call itself), the CPU
// seconds (user + system, steadier on a shared machine), the ratio of the
// whole run to the copy of the same round, and the largest peak resident
// memory (VmHWM at exit), also per megapixel.
//
// Internally: bench_format2_hide_extract --task NAME WORK-FOLDER
#include "bench_images.h"
#include "penombra_internal.h"
#include "ombra.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every buffer, the BMP header and ImageOf assume this size, so cover.rgb must hold exactly
// 6000*4000*3 = 72,000,000 bytes.
constexpr uint32_t kWidth = 6000, kHeight = 4000;
// Used without its terminating NUL (sizeof - 1), so the key is 27 bytes.
const char kKeyText[] = "correcthorsebatterystaple42";

// Returns the whole file, or an empty vector if it cannot be opened.
std::vector<uint8_t> ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// True only if every byte was written and fclose succeeded. fclose is checked because buffered
// data is flushed there and can still fail.
bool WriteAll(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The high-water mark of this process's resident memory so far, in KB, from its own /proc status.
// Returns -1 if the line is missing.
long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The image borrows rgb's storage. rgb must outlive img and must not be resized while img is used.
// Rows are packed with no padding, 18000 bytes each.
penombra_image ImageOf(std::vector<uint8_t> &rgb) {
    penombra_image img{};
    img.samples = rgb.data();
    img.width = kWidth;
    img.height = kHeight;
    img.channels = 3;
    img.bit_depth = 8;
    img.row_stride = size_t{kWidth} * 3;
    return img;
}

// The photo enlarged bilinearly, with Gaussian noise of 1.2 levels: smooth
// areas stay smooth, as in a camera's image.
bool MakeCover(const std::string &png, const std::string &out) {
    // The simplified libpng API needs the struct zeroed and its version set before begin_read.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return false;
    // Asking for PNG_FORMAT_RGB makes libpng convert any input (grey, alpha, 16-bit) to 8-bit RGB
    // before the finish call.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> src(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, src.data(), 0, nullptr)) return false;
    const uint32_t sw = image.width, sh = image.height;
    std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.2f);
    for (uint32_t y = 0; y < kHeight; ++y) {
        // Maps output pixel centres onto source pixel centres. With sh 500, y 0 gives
        // 0.5*0.125-0.5 = -0.4375, so y0 is 0 and the weight is clamped to 0. y 3999 gives
        // 499.4375: y0 and y1 are both 499, so the edge row repeats.
        const float fy =
            (static_cast<float>(y) + 0.5f) * static_cast<float>(sh) / static_cast<float>(kHeight) -
            0.5f;
        const uint32_t y0 = static_cast<uint32_t>(std::max(0.0f, fy));
        const uint32_t y1 = std::min(sh - 1, y0 + 1);
        const float wy = std::max(0.0f, fy - static_cast<float>(y0));
        for (uint32_t x = 0; x < kWidth; ++x) {
            const float fx = (static_cast<float>(x) + 0.5f) * static_cast<float>(sw) /
                                 static_cast<float>(kWidth) -
                             0.5f;
            const uint32_t x0 = static_cast<uint32_t>(std::max(0.0f, fx));
            const uint32_t x1 = std::min(sw - 1, x0 + 1);
            const float wx = std::max(0.0f, fx - static_cast<float>(x0));
            // Noise is drawn for every sample from a generator with a fixed seed, so repeated
            // builds of the cover follow the same sequence.
            for (uint32_t c = 0; c < 3; ++c) {
                auto at = [&](uint32_t xx, uint32_t yy) {
                    return static_cast<float>(src[(size_t{yy} * sw + xx) * 3 + c]);
                };
                const float v = (1 - wy) * ((1 - wx) * at(x0, y0) + wx * at(x1, y0)) +
                                wy * ((1 - wx) * at(x0, y1) + wx * at(x1, y1)) + noise(rng);
                // The value is clamped to 0..255 before rounding, so noise at black or white
                // cannot wrap around in the uint8_t.
                rgb[(size_t{y} * kWidth + x) * 3 + c] =
                    static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
            }
        }
    }
    // Raw RGB with no header, top row first. The tasks and main read it back by the fixed size
    // alone.
    return WriteAll(out, rgb.data(), rgb.size());
}

bool WriteBmp(const std::string &path, const std::vector<uint8_t> &rgb) {
    // Rows are padded to a multiple of 4 bytes. (18000+3)/4*4 = 18000, so at this width there is
    // no padding.
    const uint32_t stride = (3 * kWidth + 3) / 4 * 4;
    // A 14-byte file header plus a 40-byte info header. Offset 2 holds the file size, 10 the pixel
    // data offset, 14 the info size, 18 and 22 the width and height, 26 the plane count and 28 the
    // bit count. The zeroed rest means no compression. A positive height means the rows are stored
    // bottom-up.
    unsigned char header[54] = {'B', 'M'};
    bench::put32(header + 2, 54 + stride * kHeight);
    bench::put32(header + 10, 54);
    bench::put32(header + 14, 40);
    bench::put32(header + 18, kWidth);
    bench::put32(header + 22, kHeight);
    header[26] = 1;
    header[28] = 24;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(header, 1, sizeof header, f);
    std::vector<uint8_t> row(stride, 0);
    // The loop writes the bottom row first, as a positive BMP height requires, and swaps R and B
    // because BMP stores BGR.
    for (uint32_t y = kHeight; y-- > 0;) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint8_t *p = &rgb[(size_t{y} * kWidth + x) * 3];
            row[3 * x] = p[2];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[0];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

// ---- one task per process: prints "call=SECONDS peak=KB" ----------------------

int Task(const std::string &what, const std::string &dir) {
    // Runs in a fresh process, so the printed peak covers this task alone. Spawn parses the stdout
    // line, and the exit status carries success.
    const std::vector<uint8_t> key(kKeyText, kKeyText + sizeof kKeyText - 1);
    const std::vector<uint8_t> payload = ReadAll(dir + "/payload.bin");
    double call = 0;
    bool ok = false;
    if (what == "copy") {
        std::vector<uint8_t> rgb = ReadAll(dir + "/cover.rgb");
        // Only the in-memory copy is timed as the call. Reading and writing count in the
        // whole-process wall time.
        const auto t0 = Clock::now();
        std::vector<uint8_t> copy(rgb);
        call = std::chrono::duration<double>(Clock::now() - t0).count();
        ok = WriteAll(dir + "/copy.rgb", copy.data(), copy.size());
    } else if (what == "hide") {
        std::vector<uint8_t> rgb = ReadAll(dir + "/cover.rgb");
        penombra_image img = ImageOf(rgb);
        const auto t0 = Clock::now();
        // The stego samples are then written from rgb, the buffer img points into.
        const penombra_status st =
            penombra_hide(&img, payload.data(), payload.size(), key.data(), key.size(),
                          PENOMBRA_POLICY_CONCEALED, nullptr, nullptr);
        call = std::chrono::duration<double>(Clock::now() - t0).count();
        ok = st == PENOMBRA_OK && WriteAll(dir + "/stego.rgb", rgb.data(), rgb.size());
    } else if (what == "extract" || what == "wrong_key") {
        // These tasks read the stego.rgb written by hide, which runs before them in every round.
        std::vector<uint8_t> rgb = ReadAll(dir + "/stego.rgb");
        penombra_image img = ImageOf(rgb);
        std::vector<uint8_t> k = key;
        // Flips the lowest bit of the first key byte. The wrong key counts as a success only if
        // the image reports PENOMBRA_E_NOT_FOUND.
        if (what == "wrong_key") k[0] ^= 1;
        uint8_t *data = nullptr;
        size_t size = 0;
        const auto t0 = Clock::now();
        const penombra_status st =
            penombra_extract(&img, k.data(), k.size(), nullptr, &data, &size);
        call = std::chrono::duration<double>(Clock::now() - t0).count();
        ok = what == "extract" ? st == PENOMBRA_OK && size == payload.size() &&
                                     std::memcmp(data, payload.data(), size) == 0
                               : st == PENOMBRA_E_NOT_FOUND;
        penombra_free_data(data, size);
    } else if (what == "argon2id") {
        // The salt is 1 followed by fifteen zeros, and the 32-byte master output is discarded.
        // This times the key derivation alone.
        uint8_t salt[16] = {1}, master[32];
        const auto t0 = Clock::now();
        ok = penombra::DeriveModerate(key.data(), key.size(), salt, master);
        call = std::chrono::duration<double>(Clock::now() - t0).count();
    } else if (what == "format1_hide") {
        // Format 1 needs its buffers allocated, the BMP inspected and its info passed on before
        // initialization and seeding. Only hide_message is timed.
        if (allocate_buffers() != 1) return 1;
        const std::string bmp = dir + "/cover.bmp", out = dir + "/f1/";
        fs::create_directories(out);
        BmpFileInfo info{};
        info.file_path = bmp.c_str();
        if (get_bmp_file_info(&info, 0, 800) != 0) return 1;
        pass_bmp_file_info(0, &info);
        const std::string message = dir + "/payload.bin";
        operation_initialization(1, message.c_str(), 1, out.c_str());
        unsigned char k64[OMBRA_KEY_BYTES];
        // The 27 key bytes are repeated to fill OMBRA_KEY_BYTES.
        for (int i = 0; i < OMBRA_KEY_BYTES; ++i) k64[i] = key[i % key.size()];
        seed_prngs(k64);
        const auto t0 = Clock::now();
        ok = hide_message() == 1;
        call = std::chrono::duration<double>(Clock::now() - t0).count();
        deallocate_buffers();
    } else {
        // An unknown task returns 2 without printing, so Spawn's fields stay -1.
        return 2;
    }
    std::printf("call=%.4f peak=%ld\n", call, PeakKb());
    return ok ? 0 : 1;
}

// ---- the measuring side -----------------------------------------------------------

struct Run {
    // -1 marks a value that was never filled, for example when the child printed nothing.
    double wall = -1, call = -1, cpu = -1;
    long peak_kb = -1;
    bool ok = false;
};

Run Spawn(const std::string &self, const std::string &what, const std::string &dir) {
    int fds[2];
    Run run;
    // The child's stdout goes into the pipe. The parent closes its write end, so read sees
    // end-of-file once the child exits. The pipe is drained before wait4, so the child never
    // blocks on a full pipe.
    if (pipe(fds) != 0) return run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        // Runs this same executable in task mode; main dispatches on --task first.
        execl(self.c_str(), self.c_str(), "--task", what.c_str(), dir.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    // CPU time comes from the child's wait4 usage. The peak is taken from the task's own VmHWM
    // line instead.
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // If the child printed nothing (exec failure exits 127), call and peak stay at -1.
    std::sscanf(out.c_str(), "call=%lf peak=%ld", &run.call, &run.peak_kb);
    return run;
}

// Sorts a copy. An even count averages the middle two: {3,1,2,4} gives 2.5. An empty vector gives
// -1.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? -1
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    // Task mode is checked before anything else, so child processes never build the cover.
    if (argc >= 4 && std::strcmp(argv[1], "--task") == 0) return Task(argv[2], argv[3]);
    int rounds = 5;
    std::string dir = (fs::temp_directory_path() / "penombra-bench").string();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            // Not clamped. With 0 or fewer rounds no task runs and every median prints -1.
            rounds = std::atoi(argv[++i]);
        } else {
            // Any other argument, including an unknown option, becomes the work folder.
            dir = argv[i];
        }
    }
    fs::create_directories(dir);
    // The absolute path of this executable, which Spawn re-executes for each task.
    const std::string self = fs::canonical("/proc/self/exe").string();
    // An existing cover.rgb is reused. The BMP and payload are rewritten on every run.
    if (!fs::exists(dir + "/cover.rgb")) {
        std::printf("making the 24 MP cover in %s ...\n", dir.c_str());
        if (!MakeCover(std::string(VELTA_TEST_DATA_DIR) + "/kodim03-colour.png",
                       dir + "/cover.rgb")) {
            std::fprintf(stderr, "cannot make the cover\n");
            return 1;
        }
    }
    std::vector<uint8_t> rgb = ReadAll(dir + "/cover.rgb");
    if (!WriteBmp(dir + "/cover.bmp", rgb)) return 1;
    penombra_image img = ImageOf(rgb);
    penombra_capacity cap{};
    // Fills in the element count and the concealed limit, which sizes the payload exactly.
    if (penombra_capacity_of(&img, &cap) != PENOMBRA_OK) return 1;
    std::vector<uint8_t> payload(cap.concealed_bytes);
    // Bytes from a generator with a fixed seed, the same on every run, written for the tasks to
    // read.
    std::mt19937 rng(1);
    for (uint8_t &b : payload) b = static_cast<uint8_t>(rng());
    WriteAll(dir + "/payload.bin", payload.data(), payload.size());
    std::printf(
        "%u x %u RGB, %llu elements; concealed limit %llu bytes (%.3f bits/element "
        "coded); %d rounds\n",
        kWidth, kHeight, static_cast<unsigned long long>(cap.elements),
        static_cast<unsigned long long>(cap.concealed_bytes),
        static_cast<double>(penombra::MessageBitsFor(payload.size())) /
            static_cast<double>(cap.elements),
        rounds);

    // Order matters: hide writes stego.rgb before extract and wrong_key in the same round, and
    // copy runs first in every round.
    const std::vector<std::string> tasks = {"copy",      "hide",     "extract",
                                            "wrong_key", "argon2id", "format1_hide"};
    std::map<std::string, std::vector<Run>> runs;
    for (int r = 0; r < rounds; ++r) {
        for (const std::string &t : tasks) {
            runs[t].push_back(Spawn(self, t, dir));
            // Any failed run ends the benchmark at once with status 1 and no table.
            if (!runs[t].back().ok) {
                std::fprintf(stderr, "round %d: %s failed\n", r, t.c_str());
                return 1;
            }
        }
    }
    // 6000 * 4000 / 1e6 = 24 megapixels.
    const double mp = kWidth * static_cast<double>(kHeight) / 1e6;
    std::printf("\n%-13s %9s %9s %9s %9s %9s %9s\n", "task", "wall s", "call s", "cpu s", "x copy",
                "peak MB", "MB/MP");
    for (const std::string &t : tasks) {
        std::vector<double> wall, call, cpu, ratio;
        long peak = 0;
        for (int r = 0; r < rounds; ++r) {
            wall.push_back(runs[t][r].wall);
            call.push_back(runs[t][r].call);
            cpu.push_back(runs[t][r].cpu);
            // Each run is divided by the copy of its own round, so the copy row always shows 1.00.
            ratio.push_back(runs[t][r].wall / runs["copy"][r].wall);
            // The largest peak over the rounds. A task that never reported a peak leaves 0.
            peak = std::max(peak, runs[t][r].peak_kb);
        }
        std::printf("%-13s %9.3f %9.3f %9.3f %9.2f %9.1f %9.2f\n", t.c_str(), Median(wall),
                    Median(call), Median(cpu), Median(ratio), static_cast<double>(peak) / 1024.0,
                    static_cast<double>(peak) / 1024.0 / mp);
    }
    // 72,000,000 / 1,048,576 is about 68.7, printed as 69 MB.
    std::printf(
        "\nA key guess costs at least the wrong_key call; the copy holds the image "
        "twice (%.0f MB each).\n",
        static_cast<double>(rgb.size()) / 1048576.0);
    return 0;
}
