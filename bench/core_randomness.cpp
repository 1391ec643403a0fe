// The randomness measure (FileRandomness, 1024-byte blocks) on 72 MB BMPs
// (6000 x 4000, 24-bit: a corpus photo tiled, and a flat grey one) against
// the formula it replaced (a log2 per byte value and block, read 1 KB at a
// time through QFile: kept here as the baseline) and against reading the
// file alone, in interleaved rounds. Prints medians of wall and CPU time,
// the ratios to the read, the process's peak memory, and both values, which
// must be equal to the last bit.
//
//   cmake --build build --target bench_core_randomness
//   build/bin/bench_core_randomness [--rounds N] [work-folder]
#include <QFile>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_images.h"
#include "util/fileutil.h"

namespace {

constexpr int32_t kBlock = 1024;

// The measure before the table.
double Formula(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1.0;
    QByteArray block(kBlock, Qt::Uninitialized);
    double sum = 0.0;
    qint64 blocks = 0;
    for (;;) {
        const qint64 got = file.read(block.data(), kBlock);
        if (got <= 0) break;
        uint32_t freq[256] = {};
        for (qint64 i = 0; i < got; ++i) ++freq[static_cast<uint8_t>(block[i])];
        double h = 0.0;
        const double n = static_cast<double>(got);
        for (const uint32_t f : freq) {
            if (f != 0) {
                const double p = f / n;
                h -= p * std::log2(p);
            }
        }
        sum += h / 8.0;
        ++blocks;
        if (got < kBlock) break;
    }
    return blocks == 0 ? -1.0 : sum / static_cast<double>(blocks);
}

// The floor: the same bytes read, nothing computed (the sum keeps the reads).
double ReadAlone(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return -1.0;
    std::vector<char> buf(1 << 16);
    double sum = 0.0;
    qint64 got = 0;
    while ((got = file.read(buf.data(), static_cast<qint64>(buf.size()))) > 0) sum += buf[0];
    return sum;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    std::vector<double> wall, cpu, ratio;
    double value = 0;
};

}  // namespace

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    int rounds = 7;
    fs::path work = fs::temp_directory_path() / "velta-randomness-bench";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (!a.empty() && a[0] != '-') {
            work = a;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [work-folder]\n", argv[0]);
            return 2;
        }
    }
    fs::create_directories(work);
    const std::string corpus = std::string(VELTA_TEST_DATA_DIR) + "/kodim03-colour.png";
    struct Image {
        const char *label;
        std::string path;
        bool flat;
    };
    const std::vector<Image> images = {{"photo 6000x4000", (work / "photo.bmp").string(), false},
                                       {"flat 6000x4000", (work / "flat.bmp").string(), true}};
    for (const Image &im : images) {
        if (!bench::make_carrier(corpus, im.path, 6000, 4000, im.flat)) {
            std::fprintf(stderr, "cannot build %s from %s\n", im.path.c_str(), corpus.c_str());
            return 1;
        }
    }
    using Clock = std::chrono::steady_clock;
    enum { kRead, kBefore, kAfter, kMethods };
    const char *const names[kMethods] = {"read alone (floor)", "formula (before)", "table (after)"};
    bool same = true;
    std::printf("medians of %d rounds; x read = method / reading the file in the same round\n",
                rounds);
    std::printf("%-16s %-20s %9s %8s %9s %21s\n", "image", "method", "seconds", "x read", "cpu s",
                "value");
    for (const Image &im : images) {
        const QString path = QString::fromStdString(im.path);
        Series s[kMethods];
        ReadAlone(path);  // warm the page cache
        for (int r = 0; r < rounds; ++r) {
            double floor = 0;
            for (int m = 0; m < kMethods; ++m) {
                const auto start = Clock::now();
                const double cpu = CpuSeconds();
                s[m].value = m == kRead     ? 0
                             : m == kBefore ? Formula(path)
                                            : velta::FileRandomness(path, kBlock);
                if (m == kRead) ReadAlone(path);
                s[m].cpu.push_back(CpuSeconds() - cpu);
                s[m].wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                if (m == kRead) floor = s[m].wall.back();
                s[m].ratio.push_back(s[m].wall.back() / floor);
            }
        }
        same = same && std::memcmp(&s[kBefore].value, &s[kAfter].value, sizeof(double)) == 0;
        for (int m = 0; m < kMethods; ++m) {
            char value[32] = "-";
            if (m != kRead) std::snprintf(value, sizeof value, "%.17g", s[m].value);
            std::printf("%-16s %-20s %9.3f %8.2f %9.3f %21s\n", m == 0 ? im.label : "", names[m],
                        Median(s[m].wall), Median(s[m].ratio), Median(s[m].cpu), value);
        }
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("peak RSS of the whole benchmark: %ld KB\n", u.ru_maxrss);
    std::printf("values %s\n", same ? "equal to the last bit" : "DIFFER");
    fs::remove_all(work);
    return same ? 0 : 1;
}
