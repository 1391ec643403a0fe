// The engine on a ~100 MB 24-bit carrier (a corpus photo tiled to 5760 x
// 5800) against a plain `cp` of the same file, measured in the same rounds:
// hiding 1 KB, 6 MB of random data and 6 MB of text, and extracting the
// 6 MB of random data.
//
//   cmake --build build --target bench_engine_hide_extract
//   build/bin/bench_engine_hide_extract [--rounds N] [--baseline OTHER] [--instructions]
//   [work-folder] bench/engine_before_after [REV]      (the same, with REV's engine as the
//   baseline)
//
// Every measured run is a process of its own, started without a shell (fork
// and exec): `cp` (the floor), then each task of this build (and of the
// baseline build, when given). Each task runs right after its own `cp`, so
// a ratio compares runs made under the same load. The table shows medians
// over the rounds of the wall-clock seconds, of the per-round ratios task /
// cp, and of the CPU seconds (user + system, steadier on a shared machine),
// and the largest peak resident memory of the process (VmHWM at its exit).
//
// --baseline OTHER: another build of this benchmark (for example one made
//   from an older commit by bench/engine_before_after), whose engine is
//   timed in the same rounds; its stego images must equal this build's.
// --instructions: one run of each task under valgrind's callgrind, which
//   counts user-space instructions repeatably even on a loaded machine.
// The extracted message must equal the hidden one, or the run fails.
//
// Internally the benchmark runs one task per process as
//   bench_engine_hide_extract --task hide CARRIER MESSAGE OUT-FOLDER/
//   bench_engine_hide_extract --task extract STEGO MESSAGE
// which is also the command to profile (perf record, callgrind).
#include "bench_images.h"
#include "ombra.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool make_message(const std::string &path, size_t size, bool text) {
    static const char *const words[] = {"carrier ", "message ", "block ", "digest ", "the ",
                                        "of ",      "and ",     "image ", "bits ",   "key\n"};
    std::mt19937 rng(42);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::vector<unsigned char> buf;
    buf.reserve(65536 + 16);
    size_t done = 0;
    while (done < size) {
        buf.clear();
        while (buf.size() < 65536) {
            if (text) {
                const char *w = words[rng() % 10];
                buf.insert(buf.end(), w, w + std::strlen(w));
            } else {
                buf.push_back(static_cast<unsigned char>(rng()));
            }
        }
        const size_t n = std::min(buf.size(), size - done);
        std::fwrite(buf.data(), 1, n, f);
        done += n;
    }
    return std::fclose(f) == 0;
}

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- one task per process ---------------------------------------------------

const unsigned char *key() {
    static unsigned char k[OMBRA_KEY_BYTES + 1];
    const char *text = "CORRECTHORSEBATTERYSTAPLE42";
    for (int i = 0; i < OMBRA_KEY_BYTES; ++i) k[i] = static_cast<unsigned char>(text[i % 27]);
    return k;
}

int run_task(int argc, char **argv) {
    const std::string what = argc > 2 ? argv[2] : "";
    const bool hide = what == "hide";
    if (!((hide && argc == 6) || (what == "extract" && argc == 5))) {
        std::fprintf(
            stderr,
            "usage: --task hide CARRIER MESSAGE OUT-FOLDER/ | --task extract STEGO MESSAGE\n");
        return 2;
    }
    if (allocate_buffers() != 1) return 1;
    BmpFileInfo info{};
    info.file_path = argv[3];
    if (get_bmp_file_info(&info, 0, 800) != 0) {
        std::fprintf(stderr, "cannot inspect %s\n", argv[3]);
        return 1;
    }
    pass_bmp_file_info(0, &info);
    operation_initialization(hide ? 1 : 0, argv[4], 1, hide ? argv[5] : "");
    seed_prngs(key());
    const int32_t r = hide ? hide_message() : extract_message();
    deallocate_buffers();
    if (r != 1) std::fprintf(stderr, "%s: %d\n", what.c_str(), r);
    return r == 1 ? 0 : 1;
}

// ---- measuring processes ----------------------------------------------------

struct Run {
    double seconds = -1;
    double cpu = -1;  // user + system
    long peak_kb = 0;
    bool ok = false;
    std::string err;  // captured standard error (instruction counts)
};

// Its own peak, from /proc: ru_maxrss after an exec still holds the peak of
// the process that forked it, so the rusage of wait4 would report this
// benchmark's own size for every small child.
long peak_kb_of(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Runs argv without a shell (fork and exec), traced only to stop it once at
// its exit, where its memory can still be read. With `capture`, its standard
// error goes to that file.
Run spawn(const std::vector<std::string> &args, const std::string &capture = "") {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        if (!capture.empty()) dup2(open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return run;  // stopped at the exec
    // Later execs (valgrind starts its tool) stop as events, not as SIGTRAPs.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    rusage usage{};
    for (;;) {
        if (wait4(pid, &status, 0, &usage) != pid) return run;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        long signal = WSTOPSIG(status);
        const int event = status >> 16;
        if (event == PTRACE_EVENT_EXIT) run.peak_kb = peak_kb_of(pid);
        if (event != 0) signal = 0;
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(signal));
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!capture.empty()) run.err = file_bytes(capture);
    return run;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Instructions callgrind counted ("Collected : N"), or -1.
long long collected(const std::string &err) {
    const size_t at = err.rfind("Collected :");
    if (at == std::string::npos) return -1;
    return std::atoll(err.c_str() + at + std::strlen("Collected :"));
}

struct Task {
    const char *label;
    const char *name;  // output folder
    bool hide;
    std::string message;
};

struct Series {
    std::vector<double> seconds, ratio, cpu;
    long peak_kb = 0;
    long long instructions = -1;
    bool ok = true;
};

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

std::vector<std::string> task_args(const std::string &program, const Task &t,
                                   const std::string &carrier, const std::string &out,
                                   const std::string &back) {
    if (t.hide) return {program, "--task", "hide", carrier, t.message, out + t.name + "/"};
    return {program, "--task", "extract", out + "random/carrier.bmp", back};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--task") == 0) return run_task(argc, argv);

    int rounds = 7;
    std::string baseline;
    bool instructions = false;
    fs::path work = fs::temp_directory_path() / "ombra-bench";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--baseline" && i + 1 < argc) {
            baseline = fs::absolute(argv[++i]).string();
        } else if (a == "--instructions") {
            instructions = true;
        } else if (!a.empty() && a[0] != '-') {
            work = a;
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--rounds N] [--baseline OTHER] [--instructions] [work-folder]\n",
                argv[0]);
            return 2;
        }
    }
    const std::string cp = "/bin/cp";
    const std::string valgrind = "/usr/bin/valgrind";
    if (instructions && access(valgrind.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "--instructions needs valgrind (apt-get install valgrind)\n");
        return 2;
    }
    struct Build {
        const char *label;
        std::string program;
        std::string out;
    };
    std::vector<Build> builds;
    if (!baseline.empty())
        builds.push_back({"baseline", baseline, (work / "baseline").string() + "/"});
    builds.push_back({"this build", self_path(), (work / "this").string() + "/"});

    const std::string carrier = (work / "carrier.bmp").string();
    const std::string copy = (work / "copy.bmp").string();
    const std::string corpus = std::string(VELTA_TEST_DATA_DIR) + "/kodim03-colour.png";
    const std::string small = (work / "small.bin").string(),
                      random = (work / "random.bin").string();
    const std::string text = (work / "text.bin").string();
    const std::vector<Task> tasks = {{"hide 1 KB", "small", true, small},
                                     {"hide 6 MB random", "random", true, random},
                                     {"hide 6 MB text", "text", true, text},
                                     {"extract 6 MB random", "", false, ""}};
    for (const Build &b : builds) {
        for (const Task &t : tasks) {
            if (t.hide) fs::create_directories(b.out + t.name);
        }
    }
    // 5760 x 5800 x 3 bytes: about 100 MB.
    if (!bench::make_carrier(corpus, carrier, 5760, 5800)) {
        std::fprintf(stderr, "cannot build the carrier from %s\n", corpus.c_str());
        return 1;
    }
    if (!make_message(small, 1024, false) || !make_message(random, 6u << 20, false) ||
        !make_message(text, 6u << 20, true)) {
        return 1;
    }
    const std::vector<std::string> cp_args = {cp, carrier, copy};
    // Warm the page cache, and make the stego images extraction reads.
    spawn(cp_args);
    for (const Build &b : builds) {
        for (const Task &t : tasks) {
            if (!t.hide) continue;
            if (!spawn(task_args(b.program, t, carrier, b.out, "")).ok) {
                std::fprintf(stderr, "%s: %s failed\n", b.label, t.label);
                return 1;
            }
        }
    }

    Series floor;
    std::vector<std::vector<Series>> series(builds.size(), std::vector<Series>(tasks.size()));
    for (int r = 0; r < rounds; ++r) {
        for (size_t t = 0; t < tasks.size(); ++t) {
            const Run base = spawn(cp_args);
            floor.seconds.push_back(base.seconds);
            floor.cpu.push_back(base.cpu);
            floor.peak_kb = std::max(floor.peak_kb, base.peak_kb);
            floor.ok = floor.ok && base.ok;
            // The builds take turns at going first.
            for (size_t k = 0; k < builds.size(); ++k) {
                const size_t b = (k + static_cast<size_t>(r)) % builds.size();
                const std::string back = builds[b].out + "back.bin";
                const Run run =
                    spawn(task_args(builds[b].program, tasks[t], carrier, builds[b].out, back));
                Series &s = series[b][t];
                s.seconds.push_back(run.seconds);
                s.cpu.push_back(run.cpu);
                s.ratio.push_back(run.seconds / base.seconds);
                s.peak_kb = std::max(s.peak_kb, run.peak_kb);
                s.ok = s.ok && run.ok;
            }
        }
    }
    if (instructions) {
        const std::string log = (work / "callgrind.err").string();
        for (size_t b = 0; b < builds.size(); ++b) {
            for (size_t t = 0; t < tasks.size(); ++t) {
                std::vector<std::string> args = {valgrind, "--tool=callgrind",
                                                 "--callgrind-out-file=/dev/null"};
                const std::vector<std::string> task =
                    task_args(builds[b].program, tasks[t], carrier, builds[b].out,
                              builds[b].out + "back.bin");
                args.insert(args.end(), task.begin(), task.end());
                series[b][t].instructions = collected(spawn(args, log).err);
            }
        }
    }

    // What was hidden comes back, and every build wrote the same images.
    bool sound = floor.ok;
    const std::string random_bytes = file_bytes(random);
    for (size_t b = 0; b < builds.size(); ++b) {
        if (file_bytes(builds[b].out + "back.bin") != random_bytes) {
            std::printf("%s: the extracted message DIFFERS from the hidden one\n", builds[b].label);
            sound = false;
        }
        for (const Task &t : tasks) {
            if (t.hide && b > 0 &&
                file_bytes(builds[b].out + t.name + "/carrier.bmp") !=
                    file_bytes(builds[0].out + t.name + "/carrier.bmp")) {
                std::printf("%s: %s wrote a DIFFERENT image than %s\n", builds[b].label, t.label,
                            builds[0].label);
                sound = false;
            }
        }
    }

    std::printf(
        "carrier: %.1f MB; medians of %d rounds; x cp = task / cp of the same round (wall clock)\n",
        static_cast<double>(fs::file_size(carrier)) / 1e6, rounds);
    std::printf("%-22s %-11s %9s %8s %9s %10s %16s\n", "task", "build", "seconds", "x cp", "cpu s",
                "peak RSS", "instructions");
    std::printf("%-22s %-11s %9.3f %8.2f %9.3f %7ld KB %16s\n", "cp (floor)", "",
                median(floor.seconds), 1.0, median(floor.cpu), floor.peak_kb, "-");
    for (size_t t = 0; t < tasks.size(); ++t) {
        for (size_t b = 0; b < builds.size(); ++b) {
            const Series &s = series[b][t];
            char ir[32] = "-";
            if (s.instructions >= 0) std::snprintf(ir, sizeof ir, "%lld", s.instructions);
            std::printf("%-22s %-11s %9.3f %8.2f %9.3f %7ld KB %16s%s\n",
                        b == 0 ? tasks[t].label : "", builds[b].label, median(s.seconds),
                        median(s.ratio), median(s.cpu), s.peak_kb, ir, s.ok ? "" : "  FAILED");
            sound = sound && s.ok;
        }
    }
    if (std::getenv("OMBRA_BENCH_KEEP") == nullptr) fs::remove_all(work);
    return sound ? 0 : 1;
}
