// End to end, as a user runs it: velta-cli hiding in and extracting from a
// smooth and a noisy 24-megapixel photo (1 MB of data) and a 768 x 512 photo
// (20 KB), against baselines measured in the same run:
//   (a) one decode + encode of the same image by the project's own
//       conversion (bench_core_cli_floor),
//   (b) ImageMagick's `convert in.png out.png`,
//   (c) the peers: stegosuite on the PNG, steghide on the BMP of the small
//       photo (on 24 megapixels steghide needs minutes and gigabytes and
//       crashes at 1 MB: it runs there once, alone, with 10 KB, at the end).
// Every command is a process of its own; the rounds are interleaved (each
// round in another order) and the medians kept, with the peak resident
// memory (wait4) and the size of each output, next to ImageMagick's encoding
// of the same pixels (`convert stego.png same.png`).
//
//   bench_core_cli_bench [--rounds N] [--peer-rounds N] [--no-peers]
//                        [--no-steghide-24mp] [--work DIR]
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// One run of one command: wall time from just before the fork to the reaped exit, the child's peak
// resident memory, and whether it exited normally with status 0.
struct Sample {
    double seconds = 0;
    double peak_mb = 0;
    bool ok = false;
};

// The folder every command runs in; the child chdirs there, so the relative file names in the task
// arguments resolve inside it, while Path gives the absolute form for this process.
std::string g_work;

// Runs a command in the work folder, its output thrown away (the errors kept
// in err.txt), timeout in seconds (0: none).
Sample Run(const Args &argv, int timeout = 0) {
    std::vector<char *> args;
    // execvp wants non-const char pointers; the strings of argv outlive the call, so pointing at
    // their buffers is enough.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    Sample s;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Status 126 for a failed chdir and 127 for a failed exec both count as a failed sample,
        // since only status 0 sets ok.
        if (chdir(g_work.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        // Truncated on each run, so err.txt keeps only the errors of the latest command.
        const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err >= 0 ? err : null, 2);
        // The alarm survives exec; when it fires the default action ends the process by signal,
        // WIFEXITED is false and the sample is not ok.
        if (timeout > 0) alarm(static_cast<unsigned>(timeout));
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 fills usage for this child alone; when fork failed (pid < 0) the sample stays not ok
    // with 0 MB.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
        s.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s;
}

bool Quiet(const Args &argv) { return Run(argv).ok; }

std::string Path(const std::string &name) { return g_work + "/" + name; }

// -1 marks a missing file; the table prints "-" for it.
long long Size(const std::string &name) {
    const QFileInfo info(QString::fromStdString(Path(name)));
    return info.exists() ? info.size() : -1;
}

// The first three fields of /proc/loadavg: the 1, 5 and 15 minute averages.
std::string LoadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Reads key, number and unit triples until MemAvailable, whose kilobytes become megabytes; 0 when
// it is never found.
long long AvailableMb() {
    std::ifstream f("/proc/meminfo");
    std::string key;
    long long value = 0;
    std::string unit;
    while (f >> key >> value >> unit)
        if (key == "MemAvailable:") return value / 1024;
    return 0;
}

// One row of a table; rounds caps how many samples it gets, so peers can run fewer times than
// velta-cli.
struct Task {
    std::string image;  // which photo's table
    std::string label;  // the row
    Args argv;
    int rounds = 0;
    std::string output;  // file written, for its size
    std::vector<Sample> samples;
};

// An odd count takes the middle value ({3, 1, 2} gives 2), an even one the mean of the two middle
// values ({4, 1, 3, 2} gives 2.5); empty gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    int peer_rounds = 3;
    bool peers = true;
    bool steghide_big = true;
    std::string work_arg;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A count atoi cannot read gives 0, which the max raises to 1.
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--peer-rounds" && i + 1 < argc)
            peer_rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--no-peers") peers = false;
        else if (a == "--no-steghide-24mp") steghide_big = false;
        else if (a == "--work" && i + 1 < argc) work_arg = argv[++i];
        else {
            // An unknown flag, or a flag with no value after it, ends the run with status 2.
            std::fprintf(stderr,
                         "usage: %s [--rounds N] [--peer-rounds N] [--no-peers] "
                         "[--no-steghide-24mp] [--work DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    // The temporary folder is removed when main returns; a folder given with --work is kept.
    QTemporaryDir temp;
    g_work = work_arg.empty() ? temp.path().toStdString() : work_arg;
    QDir().mkpath(QString::fromStdString(g_work));
    // velta-cli and the floor tool are expected next to this benchmark's own binary.
    const std::string bin = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath().toStdString();
    const std::string cli = bin + "/velta-cli";
    const std::string floor_tool = bin + "/bench_core_cli_floor";
    const std::string source = VELTA_TEST_DATA_DIR "/kodim03-colour.png";
    const std::string key = "Bench key, sixteen or more";
    // command -v exits 0 only when the program is on PATH; with --no-peers neither is even looked
    // for.
    const bool have_stegosuite = peers && std::system("command -v stegosuite > /dev/null") == 0;
    const bool have_steghide = peers && std::system("command -v steghide > /dev/null") == 0;

    std::printf("load average at the start: %s\n", LoadAverage().c_str());
    std::printf("making the photos in %s ...\n", g_work.c_str());
    std::fflush(stdout);
    {
        std::ofstream(Path("key.txt")) << key << "\n";
        // A fixed seed gives the same 1 MiB (1048576 bytes) every run; the 20 KB and 10 KB files
        // are its prefixes.
        std::mt19937 rng(7);
        std::string bytes(1 << 20, '\0');
        for (char &c : bytes) c = static_cast<char>(rng());
        std::ofstream(Path("data1m"), std::ios::binary) << bytes;
        std::ofstream(Path("data20k"), std::ios::binary) << bytes.substr(0, 20000);
        std::ofstream(Path("data10k"), std::ios::binary) << bytes.substr(0, 10000);
    }
    // The "!" forces exactly 6000 x 4000 (24 megapixels) whatever the source's shape; the chain
    // stops at the first command that fails.
    if (!Quiet({"convert", source, "-resize", "6000x4000!", Path("smooth.png")}) ||
        !Quiet({"convert", source, "-resize", "6000x4000!", "-attenuate", "0.3", "+noise",
                "Gaussian", Path("noisy.png")}) ||
        !Quiet({"cp", source, Path("photo.png")}) ||
        !Quiet({"convert", Path("photo.png"), "BMP3:" + Path("photo.bmp")}) ||
        !Quiet({"convert", Path("noisy.png"), "BMP3:" + Path("noisy.bmp")})) {
        std::fprintf(stderr, "ImageMagick's convert is needed to make the photos\n");
        return 1;
    }

    struct Photo {
        std::string name;
        std::string data;
        std::string shown;
    };
    const Photo photos[] = {{"smooth", "data1m", "smooth photo, 6000 x 4000, 1 MB of data"},
                            {"noisy", "data1m", "noisy photo, 6000 x 4000, 1 MB of data"},
                            {"photo", "data20k", "photo, 768 x 512, 20 KB of data"}};
    const auto hide = [&](const std::string &image, const std::string &data,
                          const std::string &out) {
        // --overwrite lets every round write over the previous round's output, and --key-file
        // names key.txt relative to the work folder.
        return Args{cli,       "hide", "--quiet", "--force", "--overwrite", "--key-file", "key.txt",
                    "--image", image,  "--data",  data,      "--out",       out};
    };
    const auto extract = [&](const std::string &image, const std::string &out) {
        return Args{cli,       "extract", "--quiet", "--overwrite", "--key-file",
                    "key.txt", "--image", image,     "--out",       out};
    };
    // The stego images extraction reads, made once beforehand.
    for (const Photo &p : photos) {
        // Extraction is timed on these files, so hiding must succeed once before any round runs.
        if (!Quiet(hide(p.name + ".png", p.data, "stego-" + p.name + ".png"))) {
            std::fprintf(stderr, "velta-cli cannot hide in %s.png\n", p.name.c_str());
            return 1;
        }
        if (have_stegosuite) {
            QDir().mkpath(QString::fromStdString(Path("ss-" + p.name)));
            // Each photo gets its own stegosuite folder with a copy as in.png; failures here are
            // not checked and show up later as failed samples.
            Quiet({"cp", p.name + ".png", "ss-" + p.name + "/in.png"});
            Quiet({"stegosuite", "embed", "-k", key, "-f", p.data, "-o",
                   "ss-" + p.name + "/stego.png", "ss-" + p.name + "/in.png"});
        }
    }
    if (have_steghide)
        Quiet({"steghide", "embed", "-q", "-f", "-cf", "photo.bmp", "-ef", "data20k", "-sf",
               "sh-stego.bmp", "-p", key});

    std::vector<Task> tasks;
    for (const Photo &p : photos) {
        const std::string in = p.name + ".png";
        // Fields in order: photo, row label, command, rounds, output file for its size, and the
        // samples still to collect.
        tasks.push_back({p.name,
                         "velta-cli hide",
                         hide(in, p.data, "v-" + p.name + ".png"),
                         rounds,
                         "v-" + p.name + ".png",
                         {}});
        tasks.push_back({p.name,
                         "velta-cli extract",
                         extract("stego-" + p.name + ".png", "x-" + p.name),
                         rounds,
                         "",
                         {}});
        // The floor tool gets the input name and the work folder as its arguments.
        tasks.push_back({p.name,
                         "(a) decode + encode, own conversion",
                         {floor_tool, in, g_work},
                         rounds,
                         "",
                         {}});
        tasks.push_back({p.name,
                         "(b) convert in.png out.png",
                         {"convert", in, "im-" + p.name + ".png"},
                         rounds,
                         "im-" + p.name + ".png",
                         {}});
        if (have_stegosuite) {
            // Peer tasks take peer_rounds, not rounds.
            tasks.push_back({p.name,
                             "(c) stegosuite embed (PNG)",
                             {"stegosuite", "embed", "-k", key, "-f", p.data, "-o",
                              "ss-" + p.name + "/out.png", "ss-" + p.name + "/in.png"},
                             peer_rounds,
                             "ss-" + p.name + "/out.png",
                             {}});
            tasks.push_back({p.name,
                             "(c) stegosuite extract (PNG)",
                             {"stegosuite", "extract", "-k", key, "ss-" + p.name + "/stego.png"},
                             peer_rounds,
                             "",
                             {}});
        }
    }
    if (have_steghide) {
        // steghide runs only on the small photo's BMP and with the full round count.
        tasks.push_back({"photo",
                         "(c) steghide embed (BMP)",
                         {"steghide", "embed", "-q", "-f", "-cf", "photo.bmp", "-ef", "data20k",
                          "-sf", "sh-out.bmp", "-p", key},
                         rounds,
                         "sh-out.bmp",
                         {}});
        tasks.push_back(
            {"photo",
             "(c) steghide extract (BMP)",
             {"steghide", "extract", "-q", "-f", "-sf", "sh-stego.bmp", "-xf", "sh-x", "-p", key},
             rounds,
             "",
             {}});
    }
    // The BMP of the noisy photo: the engine's output moved into place.
    tasks.push_back({"noisy-bmp",
                     "velta-cli hide",
                     hide("noisy.bmp", "data1m", "v-noisy.bmp"),
                     rounds,
                     "v-noisy.bmp",
                     {}});
    tasks.push_back(
        {"noisy-bmp", "velta-cli extract", extract("v-noisy.bmp", "x-noisy-bmp"), rounds, "", {}});
    // The cp row is this table's baseline: the label lookup further down treats "cp " like "(a)".
    tasks.push_back(
        {"noisy-bmp", "cp of the BMP", {"cp", "noisy.bmp", "copy.bmp"}, rounds, "", {}});

    // Interleaved: round r runs the tasks from a different one on, each once.
    const int most = std::max(rounds, peer_rounds);
    // The loop runs as many rounds as the larger count; tasks whose own count is smaller skip the
    // rounds past it.
    for (int r = 0; r < most; ++r) {
        std::printf("round %d of %d (load %s)\n", r + 1, most, LoadAverage().c_str());
        std::fflush(stdout);
        const size_t n = tasks.size();
        for (size_t i = 0; i < n; ++i) {
            // Each round starts 5 tasks further on: with 17 tasks, round 0 starts at task 0, round
            // 1 at task 5 and round 4 at task 20 mod 17 = 3.
            Task &t = tasks[(i + static_cast<size_t>(r) * 5) % n];
            if (r >= t.rounds) continue;
            t.samples.push_back(Run(t.argv));
        }
    }
    // ImageMagick's encoding of the same pixels as each PNG written.
    std::map<std::string, long long> same;
    for (const Task &t : tasks) {
        // Only outputs ending in .png are compared; an empty output is shorter than 4 and is
        // skipped.
        if (t.output.size() < 4 || t.output.compare(t.output.size() - 4, 4, ".png") != 0) continue;
        // same.png is rewritten for each output and its size read right away, before the next
        // convert overwrites it.
        Quiet({"convert", t.output, "same.png"});
        same[t.output] = Size("same.png");
    }

    std::printf("\nload average at the end: %s; medians of %d rounds (peers: %d), interleaved\n",
                LoadAverage().c_str(), rounds, peer_rounds);
    std::vector<std::string> images = {"smooth", "noisy", "photo", "noisy-bmp"};
    for (const std::string &image : images) {
        const Task *floor_task = nullptr;
        const Task *magick = nullptr;
        for (const Task &t : tasks) {
            if (t.image != image) continue;
            // rfind at 0 is a prefix test; if several tasks match, the last one in the list
            // becomes the baseline.
            if (t.label.rfind("(a)", 0) == 0 || t.label.rfind("cp ", 0) == 0) floor_task = &t;
            if (t.label.rfind("(b)", 0) == 0) magick = &t;
        }
        const auto median_of = [](const Task *t) {
            std::vector<double> v;
            if (t != nullptr)
                for (const Sample &s : t->samples) v.push_back(s.seconds);
            return Median(v);
        };
        // A missing baseline gives 0, and a 0 baseline leaves its ratio column as "-".
        const double base_a = median_of(floor_task);
        const double base_b = median_of(magick);
        std::string title = image;
        for (const Photo &p : photos)
            if (p.name == image) title = p.shown;
        // noisy-bmp has no entry in photos, so its title is set here.
        if (image == "noisy-bmp") title = "BMP of the noisy photo, 1 MB of data";
        std::printf("\n%s\n", title.c_str());
        std::printf("  %-38s %8s %8s %7s %7s %8s %12s %12s %7s\n", "", "median s", "min s",
                    image == "noisy-bmp" ? "/ cp" : "/ (a)", "/ (b)", "peak MB", "output B",
                    "IM same B", "/ IM");
        for (const Task &t : tasks) {
            if (t.image != image || t.samples.empty()) continue;
            std::vector<double> secs, mem;
            bool ok = true;
            for (const Sample &s : t.samples) {
                secs.push_back(s.seconds);
                mem.push_back(s.peak_mb);
                ok = ok && s.ok;
            }
            const double m = Median(secs);
            const long long out = t.output.empty() ? -1 : Size(t.output);
            // count comes first because operator[] on a missing key would insert a 0.
            const long long im = same.count(t.output) ? same[t.output] : -1;
            char ratio_a[16] = "-", ratio_b[16] = "-", out_s[24] = "-", im_s[24] = "-",
                 size_r[16] = "-";
            if (base_a > 0) std::snprintf(ratio_a, sizeof ratio_a, "%.2f", m / base_a);
            if (base_b > 0) std::snprintf(ratio_b, sizeof ratio_b, "%.2f", m / base_b);
            if (out >= 0) std::snprintf(out_s, sizeof out_s, "%lld", out);
            // The size ratio is this output over ImageMagick's bytes for the same pixels, e.g.
            // 1000000 / 800000 prints 1.2500.
            if (im > 0) {
                std::snprintf(im_s, sizeof im_s, "%lld", im);
                std::snprintf(size_r, sizeof size_r, "%.4f",
                              static_cast<double>(out) / static_cast<double>(im));
            }
            // The time columns are the median and the fastest sample, the memory column the median
            // peak; any failed sample flags the whole row.
            std::printf("  %-38s %8.3f %8.3f %7s %7s %8.1f %12s %12s %7s%s\n", t.label.c_str(), m,
                        *std::min_element(secs.begin(), secs.end()), ratio_a, ratio_b, Median(mem),
                        out_s, im_s, size_r, ok ? "" : "  (a run failed)");
        }
    }

    if (have_steghide && steghide_big) {
        // Alone, once: minutes and gigabytes.
        std::printf("\nsteghide on the BMP of the noisy 24-megapixel photo, 10 KB, once, alone:\n");
        // Below 12000 MB available the run is skipped; the count is read again for the message, so
        // it may differ slightly.
        if (AvailableMb() < 12000) {
            std::printf("  not run: %lld MB of memory available, it needs up to 10 GB\n",
                        AvailableMb());
        } else {
            std::printf("  (load %s)\n", LoadAverage().c_str());
            std::fflush(stdout);
            // 900 seconds caps each of these runs before the alarm ends it.
            const Sample s = Run({"steghide", "embed", "-q", "-f", "-cf", "noisy.bmp", "-ef",
                                  "data10k", "-sf", "sh-big.bmp", "-p", key},
                                 900);
            std::printf("  embed: %.1f s, peak %.0f MB%s\n", s.seconds, s.peak_mb,
                        s.ok ? "" : " (failed)");
            // Extraction needs the stego BMP, so it runs only after a successful embed.
            if (s.ok) {
                const Sample x = Run({"steghide", "extract", "-q", "-f", "-sf", "sh-big.bmp", "-xf",
                                      "sh-big-x", "-p", key},
                                     900);
                std::printf("  extract: %.1f s, peak %.0f MB%s\n", x.seconds, x.peak_mb,
                            x.ok ? "" : " (failed)");
            }
        }
    }
    // The missing peers are named only when peers were asked for.
    if (!have_stegosuite && peers) std::printf("\nstegosuite not installed: not measured\n");
    if (!have_steghide && peers) std::printf("steghide not installed: not measured\n");
    return 0;
}
