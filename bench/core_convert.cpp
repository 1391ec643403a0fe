// PNG -> BMP and BMP -> PNG of a 24-megapixel photo-like image, against
// ImageMagick's `convert in.png out.png` (a plain decode + encode) measured in
// the same run. Each conversion runs in a child process so its peak memory
// (ru_maxrss from wait4) is its own.
//
//   bench_core_convert [repeats]      (default 3; the best time is kept)
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "driver/png_convert.h"

namespace {

// Results of one conversion over all its repeats. seconds starts at 1e30 so the first run always
// replaces it. cpu belongs to the same repeat as the best wall time, not the cheapest CPU repeat.
// peak_kb is the maximum over all repeats, and ok stays false once any repeat fails.
struct Measure {
    double seconds = 1e30;  // best wall time
    double cpu = 1e30;      // user + system of that run
    long peak_kb = 0;       // largest peak seen
    bool ok = true;
};

// Converts a timeval to seconds: tv_sec 2 with tv_usec 500000 gives 2.5.
double Seconds(const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs `work` in a child (exit status 0 = success) `repeats` times.
Measure InChild(int repeats, const std::function<bool()> &work) {
    Measure m;
    for (int i = 0; i < repeats; ++i) {
        // The clock starts before the fork, so the wall time includes forking and reaping the
        // child.
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        // The child leaves with _exit, so the inherited copy of stdout's buffer is not flushed a
        // second time when output goes to a pipe or file.
        if (pid == 0) _exit(work() ? 0 : 1);
        int status = 0;
        rusage usage{};
        // A failed fork, a failed wait, a signal or a nonzero exit marks the whole measure failed.
        // The wall time of that repeat is still compared below.
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            m.ok = false;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (wall < m.seconds) {
            m.seconds = wall;
            m.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        }
        // wait4's usage is this child's own, so each repeat's peak is read separately before
        // taking the largest.
        m.peak_kb = std::max(m.peak_kb, usage.ru_maxrss);
    }
    return m;
}

// Starts argv[0], looked up in PATH, without a shell and waits for it. It returns true only on a
// normal exit with status 0. A failed exec exits 127, so a missing convert counts as a failure.
bool Run(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// QFile::encodeName gives the path in the local 8-bit encoding that the command line and system
// calls expect.
std::string Local(const QString &path) { return QFile::encodeName(path).toStdString(); }

// Ratios are this conversion over the baseline. For example, 0.6 s against a 1.2 s baseline prints
// t/base 0.50. The baseline row passes itself as base, so it prints 1.00 twice. The peak is
// converted from KiB to MiB.
void Row(const char *name, const Measure &m, const Measure &base, qint64 bytes) {
    std::printf("%-34s %8.3f %8.3f %9.1f %7.2f %7.2f %11lld\n", name, m.seconds, m.cpu,
                static_cast<double>(m.peak_kb) / 1024.0, m.seconds / base.seconds,
                static_cast<double>(m.peak_kb) / static_cast<double>(base.peak_kb),
                static_cast<long long>(bytes));
}

}  // namespace

int main(int argc, char **argv) {
    // atoi of a non-number gives 0, which is clamped to 1 repeat.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // VELTA_TEST_DATA_DIR is a string macro, pasted onto the literal at compile time.
    const QString source = QStringLiteral(VELTA_TEST_DATA_DIR "/kodim03-colour.png");
    const QString big = dir.filePath("big.png");
    const QString grey = dir.filePath("big-grey.png");
    const QString rgba16 = dir.filePath("big-rgba16.png");
    std::printf("Making a 6000x4000 photo-like PNG from %s ...\n", Local(source).c_str());
    // Builds three inputs from one photo. The first is resized to exactly 6000x4000 ("!" drops the
    // aspect ratio) with Gaussian noise. The second is 8-bit grey (colour type 0). The third is
    // 16-bit RGBA with alpha at 80%. The || chain stops at the first failed command.
    if (!Run({"convert", Local(source), "-resize", "6000x4000!", "-attenuate", "0.3", "+noise",
              "Gaussian", Local(big)}) ||
        !Run({"convert", Local(big), "-colorspace", "Gray", "-depth", "8", "-define",
              "png:color-type=0", Local(grey)}) ||
        !Run({"convert", Local(big), "-alpha", "set", "-channel", "A", "-evaluate", "set", "80%",
              "+channel", "-depth", "16", "PNG64:" + Local(rgba16)})) {
        std::fprintf(stderr, "ImageMagick's convert is needed to make the image\n");
        return 1;
    }

    struct Image {
        const char *label;
        QString png;
        // When levels is false, the deflate settings loop is skipped and only the stego row is
        // measured.
        bool levels;  // compare the zlib settings on it
    };
    for (const Image &image : {Image{"24-bit colour", big, true}, Image{"8-bit grey", grey, true},
                               Image{"16-bit RGBA", rgba16, false}}) {
        // The same three output paths are reused for every image, so each image overwrites the
        // previous one's files.
        const QString magick_out = dir.filePath("magick.png");
        const QString bmp = dir.filePath("ours.bmp");
        const QString back = dir.filePath("ours.png");
        std::printf("\n%s, %s: %lld bytes, best of %d\n", image.label, "6000x4000",
                    static_cast<long long>(QFileInfo(image.png).size()), repeats);
        std::printf("%-34s %8s %8s %9s %7s %7s %11s\n", "conversion", "wall s", "cpu s", "peak MiB",
                    "t/base", "m/base", "out bytes");

        // Each baseline repeat forks a child that in turn forks convert and waits for it.
        const Measure base = InChild(repeats, [&] {
            return Run({"convert", Local(image.png), Local(magick_out)});
        });
        Row("convert in.png out.png (baseline)", base, base, QFileInfo(magick_out).size());

        QString message;
        const Measure to_bmp =
            InChild(repeats, [&] { return velta::PngToBmp(image.png, bmp, message); });
        // The size shown is of the file left by the last repeat.
        Row("PNG -> BMP", to_bmp, base, QFileInfo(bmp).size());

        struct Setting {
            const char *name;
            velta::PngWriteOptions options;
        };
        using velta::PngDeflate;
        // Each row differs only in the PngDeflate mode and the second option value. The labels
        // give the one-thread case.
        const Setting settings[] = {
            {"BMP -> PNG auto (the default)", {PngDeflate::Auto, 0}},
            {"BMP -> PNG auto, one thread", {PngDeflate::Auto, 1}},
            {"BMP -> PNG Huffman only", {PngDeflate::Huffman, 0}},
            {"BMP -> PNG runs (Z_RLE)", {PngDeflate::Runs, 0}},
            {"BMP -> PNG matches (level 4)", {PngDeflate::Matches, 0}},
            {"BMP -> PNG thorough (level 7)", {PngDeflate::Thorough, 0}},
        };
        // The stego PNG: the BMP's bytes, the rest (high bytes, alpha, chunks)
        // from the original, read again row by row.
        const Measure stego =
            InChild(repeats, [&] { return velta::WriteStegoPng(bmp, image.png, back, message); });
        // The stego size is read here because each setting below overwrites back.
        Row("BMP + original -> stego PNG", stego, base, QFileInfo(back).size());
        for (const Setting &s : settings) {
            // break, not continue: with levels false the loop ends at once.
            if (!image.levels) break;
            const Measure m =
                InChild(repeats, [&] { return velta::BmpToPng(bmp, back, message, s.options); });
            Row(s.name, m, base, QFileInfo(back).size());
            if (!m.ok) std::printf("  (failed)\n");
        }
        if (!base.ok || !to_bmp.ok) std::printf("  (a conversion failed)\n");
    }
    std::printf("\nt/base and m/base: wall time and peak memory over the baseline's.\n");
    return 0;
}
