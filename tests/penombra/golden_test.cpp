// The golden files: format-2 images written once with the real key
// derivation must keep decoding, and so must a format-1 image written by
// velta-cli, decoded by velta-cli as the product does.
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Golden(const std::string &name) { return ptest::DataDir() + "/format2/" + name; }

class Format2Golden : public ::testing::TestWithParam<const char *> {};

TEST_P(Format2Golden, DecodesWithItsKeyAndNothingElse) {
    const std::string name = GetParam();
    ptest::TestImage stego, cover;
    ASSERT_TRUE(ptest::ReadPng(Golden(name + ".png"), stego));
    ASSERT_TRUE(ptest::ReadPng(Golden(name + "-cover.png"), cover));
    const std::vector<uint8_t> key = ptest::ReadFileBytes(Golden(name + ".keybytes"));
    const std::vector<uint8_t> data = ptest::ReadFileBytes(Golden(name + ".data"));
    ASSERT_FALSE(key.empty());

    uint8_t *out = nullptr;
    size_t size = 0;
    ASSERT_EQ(penombra_extract(&stego.image, key.data(), key.size(), nullptr, &out, &size),
              PENOMBRA_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), data);
    penombra_free_data(out, size);

    // The cover under the right key, and the key as typed (not reduced).
    EXPECT_EQ(penombra_extract(&cover.image, key.data(), key.size(), nullptr, &out, &size),
              PENOMBRA_E_NOT_FOUND);
    std::vector<uint8_t> typed = ptest::ReadFileBytes(Golden(name + ".key"));
    while (!typed.empty() && typed.back() == '\n') typed.pop_back();
    EXPECT_EQ(penombra_extract(&stego.image, typed.data(), typed.size(), nullptr, &out, &size),
              PENOMBRA_E_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, Format2Golden, ::testing::Values("grey", "rgb", "rgba", "rgb16"));

// The program's own reader of format 1, run as a user runs it.
TEST(Format1Golden, VeltaCliStillExtractsIt) {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path cli = bin / "velta-cli";
    if (!fs::exists(cli)) GTEST_SKIP() << "velta-cli is not built here";
    const std::string dir = ptest::DataDir() + "/format1/";
    const fs::path out = fs::temp_directory_path() / ("format1-golden-" + std::to_string(getpid()));
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(cli.c_str(), cli.c_str(), "extract", "--image", (dir + "stego.png").c_str(), "--out",
              out.c_str(), "--key-file", (dir + "key.txt").c_str(), "--quiet",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ptest::ReadFileBytes(out.string()), ptest::ReadFileBytes(dir + "data.txt"));
    fs::remove(out);
}

}  // namespace
