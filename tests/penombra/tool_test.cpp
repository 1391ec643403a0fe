// penombra-tool as the concealment benchmark runs it (netpbm in, JSON out,
// exit 0 / 1 / 2): the contract both sides code against.
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

struct Result {
    // -1 means the tool did not exit normally, or the pipe could not be created.
    int code = -1;
    std::string out;
};

Result RunTool(std::vector<std::string> args) {
    // The tool is expected in the same directory as the running test binary.
    const fs::path tool = fs::read_symlink("/proc/self/exe").parent_path() / "penombra-tool";
    args.insert(args.begin(), tool.string());
    std::vector<char *> argv;
    // argv points into the strings of args, which stay alive until execv has run.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, stdout goes into the pipe and stderr goes to /dev/null, so only the JSON
        // output is captured.
        dup2(fds[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(fds[0]);
        execv(argv[0], argv.data());
        // If exec fails, the child exits with 127 and runs no destructors, so the parent's buffers
        // are not flushed twice.
        _exit(127);
    }
    // The parent closes its write end so that read sees end of file once the child exits.
    close(fds[1]);
    Result r;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

uint64_t Field(const std::string &json, const std::string &name) {
    const size_t at = json.find("\"" + name + "\": ");
    if (at == std::string::npos) return ~uint64_t{0};
    // The offset name.size()+4 skips the two quotes, the colon and the space. A missing field
    // gives all ones, which no expected count matches. Text that is not a number makes stoull
    // throw.
    return std::stoull(json.substr(at + name.size() + 4));
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        // Naming the directory after the process id keeps concurrent test runs from sharing files.
        dir_ = fs::temp_directory_path() / ("penombra-tool-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        std::ofstream(Path("key")) << "Correct Horse Battery Staple 42\n";
        // The two key files differ by one character, so extracting with the second one must fail.
        std::ofstream(Path("wrong")) << "Correct Horse Battery Staple 43\n";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string &n) const { return (dir_ / n).string(); }
    // A P5 or P6 image, 8-bit or 16-bit (big-endian), photo-like.
    void Pnm(const std::string &name, uint32_t w, uint32_t h, bool colour, bool deep) {
        ptest::TestImage t = ptest::Photo(w, h, colour ? 3 : 1, deep ? 16 : 8, 5);
        std::ofstream f(Path(name), std::ios::binary);
        // Writes the P5 or P6 header, then the raw samples in row order, 16-bit ones high byte
        // first.
        f << (colour ? "P6" : "P5") << "\n"
          << w << " " << h << "\n"
          << (deep ? 65535 : 255) << "\n";
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w * (colour ? 3 : 1); ++x) {
                // x runs over the samples of one row: x/3 is the pixel and x%3 the channel for
                // colour images.
                const uint32_t v = t.Sample(x / (colour ? 3 : 1), y, x % (colour ? 3 : 1));
                if (deep) f.put(static_cast<char>(v >> 8));
                f.put(static_cast<char>(v & 0xff));
            }
        }
    }
    fs::path dir_;
};

TEST_F(Tool, HideExtractCostsCapacityAsAgreed) {
    // Two passes run: an 8-bit colour cover, then a 16-bit grey one.
    for (const bool deep : {false, true}) {
        Pnm("c.pnm", 200, 120, !deep, deep);
        const std::vector<uint8_t> data = ptest::RandomBytes(900, 1);
        std::ofstream(Path("d"), std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), 900);

        const Result cap = RunTool({"capacity", "--cover", Path("c.pnm")});
        ASSERT_EQ(cap.code, 0);
        // Capacity is counted in samples: width times height times the number of colour channels.
        const uint64_t elements = 200 * 120 * (deep ? 1 : 3);
        EXPECT_EQ(Field(cap.out, "elements"), elements);
        EXPECT_LT(Field(cap.out, "concealed_bytes"), Field(cap.out, "max_bytes"));

        const Result hide = RunTool({"hide", "--cover", Path("c.pnm"), "--data", Path("d"), "--out",
                                     Path("s.pnm"), "--key-file", Path("key"), "--bench-kdf"});
        ASSERT_EQ(hide.code, 0) << hide.out;
        EXPECT_EQ(Field(hide.out, "elements"), elements);
        EXPECT_EQ(Field(hide.out, "message_bits"), penombra::MessageBitsFor(900));
        EXPECT_GT(Field(hide.out, "changes"), 0u);
        EXPECT_NE(hide.out.find("\"seconds\": "), std::string::npos);

        EXPECT_EQ(RunTool({"extract", "--image", Path("s.pnm"), "--out", Path("back"), "--key-file",
                           Path("key"), "--bench-kdf"})
                      .code,
                  0);
        EXPECT_EQ(ptest::ReadFileBytes(Path("back")), data);
        // Wrong key, the real limits, the cover: 1 and nothing written.
        for (const std::vector<std::string> &bad :
             {std::vector<std::string>{"--image", Path("s.pnm"), "--key-file", Path("wrong"),
                                       "--bench-kdf"},
              std::vector<std::string>{"--image", Path("s.pnm"), "--key-file", Path("key")},
              std::vector<std::string>{"--image", Path("c.pnm"), "--key-file", Path("key"),
                                       "--bench-kdf"}}) {
            // --out comes first and each variant adds its own flags. All three must exit with 1
            // and leave no output file. They are a wrong key, the real derivation limits without
            // --bench-kdf, and the unaltered cover.
            std::vector<std::string> args = {"extract", "--out", Path("none")};
            args.insert(args.end(), bad.begin(), bad.end());
            EXPECT_EQ(RunTool(args).code, 1);
            EXPECT_FALSE(fs::exists(Path("none")));
        }

        ASSERT_EQ(RunTool({"costs", "--cover", Path("c.pnm"), "--out", Path("costs")}).code, 0);
        const std::vector<uint8_t> costs = ptest::ReadFileBytes(Path("costs"));
        // The costs file holds one 8-byte double per element in host order; every 97th one is
        // checked.
        ASSERT_EQ(costs.size(), 8 * elements);
        for (size_t i = 0; i < elements; i += 97) {
            double c;
            std::memcpy(&c, &costs[8 * i], 8);
            EXPECT_TRUE(std::isfinite(c) && c > 0) << i;
        }
    }
}

TEST_F(Tool, RefusalsAndBadUsage) {
    Pnm("c.pnm", 128, 80, false, false);
    const std::vector<uint8_t> big = ptest::RandomBytes(20000, 2);
    std::ofstream(Path("big"), std::ios::binary)
        .write(reinterpret_cast<const char *>(big.data()), 20000);
    // 20000 bytes is 160000 bits, far beyond a grey 128x80 cover of 10240 elements. The refusal
    // exits with 1 and writes nothing.
    EXPECT_EQ(RunTool({"hide", "--cover", Path("c.pnm"), "--data", Path("big"), "--out",
                       Path("s.pnm"), "--key-file", Path("key"), "--bench-kdf"})
                  .code,
              1);
    EXPECT_FALSE(fs::exists(Path("s.pnm")));
    // Missing arguments and an unknown command are usage errors and exit with 2. A P3 (ASCII) file
    // is refused as input and exits with 1.
    EXPECT_EQ(RunTool({"hide", "--cover", Path("c.pnm")}).code, 2);
    EXPECT_EQ(RunTool({"shuffle"}).code, 2);
    std::ofstream(Path("not.pnm")) << "P3\n2 2\n255\n";
    EXPECT_EQ(RunTool({"capacity", "--cover", Path("not.pnm")}).code, 1);
}

}  // namespace
