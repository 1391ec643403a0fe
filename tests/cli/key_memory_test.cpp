// After a run, no copy of the key is left in the process's memory: the key
// read from standard input, the reduced key, the key's bytes and the engine
// key are overwritten where they were held. The writable mappings (heap,
// anonymous, the libraries' data) are read through /proc/self/mem and
// searched for every form of the key; the test keeps its own copy of each
// form only scrambled.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

#include "driver/engine_binding.h"
#include "driver/operation.h"
#include "key_input.h"
#include "support/scripted_ui_port.h"
#include "util/keyderivation.h"
#include "util/programtext.h"

namespace velta {
namespace {

constexpr uint8_t kScramble = 0xA5;

// A byte pattern kept only scrambled.
struct Pattern {
    std::string name;
    std::vector<uint8_t> scrambled;
};

Pattern Scrambled(const std::string &name, const char *data, qsizetype size) {
    Pattern p{name, {}};
    for (qsizetype i = 0; i < size; ++i) {
        p.scrambled.push_back(static_cast<uint8_t>(data[i]) ^ kScramble);
    }
    return p;
}

// Places of `patterns` in this process's writable memory.
std::vector<std::string> FindInMemory(const std::vector<Pattern> &patterns) {
    constexpr size_t kChunk = 1 << 20;
    void *buffer =
        ::mmap(nullptr, kChunk + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const auto own = reinterpret_cast<uintptr_t>(buffer);
    auto *bytes = static_cast<uint8_t *>(buffer);
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    std::vector<std::pair<uintptr_t, uintptr_t>> regions;
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0;
        unsigned long to = 0;
        char perms[5] = {};
        char name[512] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %511s", &from, &to, perms, name) <
            3) {
            continue;
        }
        // Every writable mapping: the heap, anonymous ones and the
        // libraries' data (the engine's state). Not the main stack: what
        // lingers below its top depends on the compiler's frames.
        // Not a reservation of a gigabyte or more either: the address
        // sanitizer's shadow, terabytes never written.
        const std::string n = name;
        const bool reservation = to - from >= (1ul << 30);
        if (perms[0] == 'r' && perms[1] == 'w' && from != own && n != "[vvar]" && n != "[stack]" &&
            !reservation) {
            regions.emplace_back(from, to);
        }
    }
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    for (const auto &[from, to] : regions) {
        // Overlapping chunks, so a pattern across a chunk's end is seen.
        for (uintptr_t at = from; at < to; at += kChunk) {
            const size_t n = std::min<size_t>(kChunk + 256, to - at);
            if (::pread(mem, bytes, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
                break;
            }
            for (const Pattern &p : patterns) {
                const size_t m = p.scrambled.size();
                const int first = p.scrambled[0] ^ kScramble;
                for (size_t i = 0; i + m <= n; ++i) {
                    // Candidates by their first byte; the rest compared.
                    const void *hit = std::memchr(bytes + i, first, n - m + 1 - i);
                    if (hit == nullptr) {
                        break;
                    }
                    i = static_cast<size_t>(static_cast<const uint8_t *>(hit) - bytes);
                    size_t k = 0;
                    while (k < m && (bytes[i + k] ^ kScramble) == p.scrambled[k]) {
                        ++k;
                    }
                    if (k == m && i < kChunk) {
                        char where[64];
                        std::snprintf(where, sizeof where, " at %#lx",
                                      static_cast<unsigned long>(at + i));
                        found.push_back(p.name + where);
                    }
                }
            }
        }
    }
    ::close(mem);
    WipeMemory(bytes, kChunk + 4096);
    ::munmap(buffer, kChunk + 4096);
    return found;
}

class Host : public OperationHost {
public:
    QString reportText() const override { return report; }
    void setReportText(const QString &text) override { report = text; }
    QString report;
};

struct KeyCase {
    const char *label;
    const char *scrambled_key;  // the typed key, UTF-8, each byte XOR kScramble
};

class KeyInMemory : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyInMemory, IsGoneAfterTheRun) {
    ASSERT_GT(LoadProgramTextFile(QStringLiteral(VELTA_SOURCE_DIR "/app/velta.dat")), 0);
    ASSERT_TRUE(Engine().bind().ok());
    ASSERT_EQ(Engine().allocateBuffers(), 1);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("work"));

    // The forms of the key to look for, and the typed key into a pipe on
    // standard input (the test's plain copies overwritten at once).
    std::vector<Pattern> patterns;
    {
        QByteArray typed;
        for (const char *c = GetParam().scrambled_key; *c != '\0'; ++c) {
            typed.append(static_cast<char>(static_cast<uint8_t>(*c) ^ kScramble));
        }
        QString text = QString::fromUtf8(typed);
        QString reduced = ReducedKey(text);
        QByteArray reduced_utf8 = reduced.toUtf8();
        QByteArray bytes = KeyBytes(reduced);
        patterns.push_back(Scrambled("typed key, UTF-8", typed.constData(), typed.size()));
        patterns.push_back(Scrambled("typed key, UTF-16",
                                     reinterpret_cast<const char *>(text.utf16()),
                                     text.size() * 2));
        patterns.push_back(Scrambled("reduced key, UTF-16",
                                     reinterpret_cast<const char *>(reduced.utf16()),
                                     reduced.size() * 2));
        patterns.push_back(
            Scrambled("reduced key, UTF-8", reduced_utf8.constData(), reduced_utf8.size()));
        patterns.push_back(Scrambled("key bytes", bytes.constData(), bytes.size()));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        typed.append('\n');
        ASSERT_EQ(::write(fds[1], typed.constData(), static_cast<size_t>(typed.size())),
                  typed.size());
        ::close(fds[1]);
        ASSERT_GE(::dup2(fds[0], STDIN_FILENO), 0);
        ::close(fds[0]);
        WipeBytes(typed);
        WipeText(text);
        WipeText(reduced);
        WipeBytes(reduced_utf8);
        WipeBytes(bytes);
    }
    ASSERT_TRUE(FindInMemory(patterns).empty()) << "the test's own copies";

    QString error;
    QString key = cli::ReadKey(QString(), true, error);
    ASSERT_FALSE(key.isEmpty()) << error.toStdString();
    OperationState state;
    state.velta_folder = dir.filePath(QStringLiteral("work/"));
    ScriptedUiPort ui;
    Host host;
    QFile data(dir.filePath(QStringLiteral("data.bin")));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write(QByteArray(3000, 'd'));
    data.close();
    OperationRequest hide;
    hide.images = {RequestImage{QStringLiteral(VELTA_TEST_DATA_DIR "/kodim03-colour.png"),
                                ImageFormat::Png, dir.filePath(QStringLiteral("stego.png"))}};
    hide.data_file = data.fileName();
    ASSERT_TRUE(PerformTheOperation(hide, key, state, host, ui).ok());
    OperationRequest extract;
    extract.operation = Operation::Extract;
    extract.images = {
        RequestImage{dir.filePath(QStringLiteral("stego.png")), ImageFormat::Png, QString()}};
    extract.data_file = dir.filePath(QStringLiteral("back.bin"));
    ASSERT_TRUE(PerformTheOperation(extract, key, state, host, ui).ok());
    hide.images[0].output =
        dir.filePath(QStringLiteral("again.png"));  // a hide last: it checks with the key
    ASSERT_TRUE(PerformTheOperation(hide, key, state, host, ui).ok());
    WipeText(key);  // what velta-cli does after the run

    const std::vector<std::string> found = FindInMemory(patterns);
    EXPECT_TRUE(found.empty()) << [&] {
        std::string all;
        for (const std::string &f : found) all += f + "\n";
        return all;
    }();
    Engine().deallocateBuffers();
}

// Keys scrambled with 0xA5, so the test's binary holds no plain copy:
// "Correct horse battery staple 42" and "тайный ключ для проверки".
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyInMemory,
    ::testing::Values(
        KeyCase{"Windows1252",
                "\xe6\xca\xd7\xd7\xc0\xc6\xd1\x85\xcd\xca\xd7\xd6\xc0\x85\xc7\xc4\xd1\xd1\xc0"
                "\xd7\xdc\x85\xd6\xd1\xc4\xd5\xc9\xc0\x85\x91\x97"},
        KeyCase{"Cyrillic",
                "\x74\x27\x75\x15\x75\x1c\x75\x18\x74\x2e\x75\x1c\x85\x75\x1f\x75\x1e\x74\x2b"
                "\x74\x22\x85\x75\x11\x75\x1e\x74\x2a\x85\x75\x1a\x74\x25\x75\x1b\x75\x17\x75"
                "\x10\x74\x25\x75\x1f\x75\x1d"}),
    [](const auto &p) { return std::string(p.param.label); });

}  // namespace
}  // namespace velta
