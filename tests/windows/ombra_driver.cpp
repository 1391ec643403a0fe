// ombra_driver CASES: runs a file of engine calls and file operations, one per
// line, against the engine bound by name from the driver's own folder
// (ombra.dll or libombra.so), as a program binds it, and prints one line per
// line of the file. Built for Linux and for Windows alike: the Windows
// build's output and files must equal the Linux build's.
//
// A line is a command and its words; "..." quotes a word with spaces, and
// c{N} in a word stands for N times the character c. Paths use "/"; the
// Windows build hands them to the engine with "\" in the ANSI code page.
//   case NAME                          a heading in the output
//   info IMAGE                         get_bmp_file_info: status and fields 1-16
//   search KEY IMAGE                   seed_prngs, then the signature search
//   hide KEY MESSAGE FOLDER IMAGE...   the calls of one hide, in the program's order
//   extract KEY MESSAGE IMAGE...       the calls of one extraction
//   init HIDE MESSAGE COUNT FOLDER     operation_initialization alone
//   pass INDEX IMAGE                   pass_bmp_file_info alone
//   mkdir DIR | copy FROM TO | flip FILE OFFSET COUNT | cut FILE LENGTH
//   same FILE FILE | size FILE         file work and checks of the driver's own
// KEY is a file of the 64 key bytes. Exit status: 0 when every line ran, 2
// for a line it cannot run, 3 when the engine cannot be bound.
#include "ombra.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fs = std::filesystem;

namespace {

struct Engine {
    ombra_allocate_buffers_fn allocate_buffers;
    ombra_deallocate_buffers_fn deallocate_buffers;
    ombra_get_bmp_file_info_fn get_bmp_file_info;
    ombra_pass_bmp_file_info_fn pass_bmp_file_info;
    ombra_operation_initialization_fn operation_initialization;
    ombra_seed_prngs_fn seed_prngs;
    ombra_hide_message_fn hide_message;
    ombra_extract_message_fn extract_message;
};

[[noreturn]] void fail(int code, const std::string &why) {
    std::fflush(stdout);
    std::fprintf(stderr, "ombra_driver: %s\n", why.c_str());
    std::exit(code);
}

#if defined(_WIN32)
std::wstring wide(const std::string &utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    if (n <= 0) fail(2, "not UTF-8: " + utf8);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

// The engine beside the driver, as the program finds it beside itself.
void *open_library() {
    std::wstring self(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
    if (n == 0 || n >= self.size()) fail(3, "cannot find the driver's folder");
    self.resize(n);
    const std::wstring path = self.substr(0, self.find_last_of(L"\\/") + 1) + L"ombra.dll";
    HMODULE lib = LoadLibraryW(path.c_str());
    if (lib == nullptr) fail(3, "cannot load ombra.dll beside the driver");
    return reinterpret_cast<void *>(lib);
}

void *symbol(void *lib, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(lib), name));
}
#else
void *open_library() {
    const fs::path path = fs::read_symlink("/proc/self/exe").parent_path() / "libombra.so";
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) fail(3, dlerror());
    return lib;
}

void *symbol(void *lib, const char *name) { return dlsym(lib, name); }
#endif

template <typename Fn>
void bind(void *lib, const char *name, Fn &fn) {
    fn = reinterpret_cast<Fn>(symbol(lib, name));
    if (fn == nullptr) fail(3, std::string("the engine does not export ") + name);
}

Engine load_engine() {
    void *lib = open_library();
    Engine e{};
    bind(lib, "allocate_buffers", e.allocate_buffers);
    bind(lib, "deallocate_buffers", e.deallocate_buffers);
    bind(lib, "get_bmp_file_info", e.get_bmp_file_info);
    bind(lib, "pass_bmp_file_info", e.pass_bmp_file_info);
    bind(lib, "operation_initialization", e.operation_initialization);
    bind(lib, "seed_prngs", e.seed_prngs);
    bind(lib, "hide_message", e.hide_message);
    bind(lib, "extract_message", e.extract_message);
    return e;
}

// The path as the driver's own file work takes it.
fs::path local(const std::string &utf8) {
#if defined(_WIN32)
    return fs::path(wide(utf8));
#else
    return fs::path(utf8);
#endif
}

// The path as a program hands it to the engine: 8-bit, in the ANSI code page
// on Windows, with its separators.
std::string engine_path(const std::string &utf8) {
#if defined(_WIN32)
    const std::wstring w = wide(utf8);
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), -1, nullptr, 0,
                                      nullptr, &lossy);
    std::string ansi(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), -1, &ansi[0], n, nullptr, &lossy);
    if (n <= 0 || lossy) fail(2, "not in the ANSI code page: " + utf8);
    ansi.resize(static_cast<size_t>(n - 1));
    for (char &c : ansi) {
        if (c == '/') c = '\\';
    }
    return ansi;
#else
    return utf8;
#endif
}

std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(local(path), std::ios::binary);
    if (!in) fail(2, "cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Words of a line: blanks separate, "..." quotes, c{N} repeats c.
std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else if (c == '{' && !word.empty()) {
                const size_t close = line.find('}', i);
                if (close == std::string::npos) fail(2, "no } in: " + line);
                const long count = std::strtol(line.c_str() + i + 1, nullptr, 10);
                if (count < 1) fail(2, "bad count in: " + line);
                word.append(static_cast<size_t>(count - 1), word.back());
                i = close;
            } else {
                word += c;
            }
        }
        if (quoted) fail(2, "unclosed quote in: " + line);
        words.push_back(word);
    }
    return words;
}

long number(const std::string &word) {
    char *end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0') fail(2, "not a number: " + word);
    return v;
}

class Driver {
public:
    explicit Driver(const Engine &engine) : e_(engine) {}

    void run(const std::vector<std::string> &w) {
        const std::string &cmd = w[0];
        if (cmd == "case" && w.size() == 2) {
            std::printf("== %s\n", w[1].c_str());
        } else if (cmd == "info" && w.size() == 2) {
            info(w[1]);
        } else if (cmd == "search" && w.size() == 3) {
            search(w[1], w[2]);
        } else if (cmd == "hide" && w.size() >= 5) {
            operation(true, w[1], w[2], w[3], {w.begin() + 4, w.end()});
        } else if (cmd == "extract" && w.size() >= 4) {
            operation(false, w[1], w[2], "", {w.begin() + 3, w.end()});
        } else if (cmd == "init" && w.size() == 5) {
            const std::string message = engine_path(w[2]), folder = engine_path(w[4]);
            report("init",
                   e_.operation_initialization(static_cast<int32_t>(number(w[1])), message.c_str(),
                                               static_cast<int32_t>(number(w[3])), folder.c_str()));
        } else if (cmd == "pass" && w.size() == 3) {
            const std::string path = engine_path(w[2]);
            BmpFileInfo record = blank_record(path);
            report("pass", e_.pass_bmp_file_info(static_cast<int32_t>(number(w[1])), &record));
        } else if (!file_command(w)) {
            fail(2, "unknown command or wrong number of words: " + cmd);
        }
    }

private:
    const Engine &e_;

    static void report(const char *what, int32_t status) {
        std::printf("%s %d\n", what, static_cast<int>(status));
    }

    // Fields the engine never touches keep this value.
    static BmpFileInfo blank_record(const std::string &path) {
        BmpFileInfo r;
        int32_t *fields = &r.file_size;
        for (int i = 0; i < 16; ++i) fields[i] = -7777;
        r.file_path = path.c_str();
        return r;
    }

    std::vector<uint8_t> key(const std::string &path) {
        std::vector<uint8_t> k = read_bytes(path);
        if (k.size() != OMBRA_KEY_BYTES) fail(2, "a key file holds 64 bytes: " + path);
        return k;
    }

    void info(const std::string &image) {
        const std::string path = engine_path(image);
        BmpFileInfo r = blank_record(path);
        const int32_t status = e_.get_bmp_file_info(&r, 0, 800);
        std::printf("info %d:", static_cast<int>(status));
        const int32_t *fields = &r.file_size;
        for (int i = 0; i < 16; ++i) std::printf(" %d", static_cast<int>(fields[i]));
        std::printf("\n");
    }

    void search(const std::string &key_file, const std::string &image) {
        const std::vector<uint8_t> k = key(key_file);
        e_.seed_prngs(k.data());
        const std::string path = engine_path(image);
        BmpFileInfo r = blank_record(path);
        const int32_t status = e_.get_bmp_file_info(&r, 1, 800);
        std::printf("search %d: index %d offset %d\n", static_cast<int>(status),
                    static_cast<int>(r.sequence_index), static_cast<int>(r.signature_offset));
    }

    void operation(bool hide, const std::string &key_file, const std::string &message,
                   const std::string &folder, const std::vector<std::string> &images) {
        const std::vector<uint8_t> k = key(key_file);
        std::vector<std::string> paths;
        for (const std::string &image : images) paths.push_back(engine_path(image));
        std::vector<BmpFileInfo> records;
        for (const std::string &path : paths) records.push_back(blank_record(path));
        std::printf("%s: info", hide ? "hide" : "extract");
        for (BmpFileInfo &r : records) {
            const int32_t status = e_.get_bmp_file_info(&r, 0, 800);
            std::printf(" %d(%d,%d)", static_cast<int>(status), static_cast<int>(r.data_offset),
                        static_cast<int>(r.is_grayscale));
        }
        std::printf(" pass");
        for (size_t i = 0; i < records.size(); ++i) {
            std::printf(" %d", static_cast<int>(
                                   e_.pass_bmp_file_info(static_cast<int32_t>(i), &records[i])));
        }
        const std::string message_path = engine_path(message);
        const std::string folder_path = hide ? engine_path(folder) : std::string();
        const int32_t init =
            e_.operation_initialization(hide ? 1 : 0, message_path.c_str(),
                                        static_cast<int32_t>(records.size()), folder_path.c_str());
        e_.seed_prngs(k.data());
        const int32_t result = hide ? e_.hide_message() : e_.extract_message();
        std::printf(" init %d run %d\n", static_cast<int>(init), static_cast<int>(result));
    }

    static bool file_command(const std::vector<std::string> &w) {
        const std::string &cmd = w[0];
        std::error_code ec;
        if (cmd == "mkdir" && w.size() == 2) {
            fs::create_directories(local(w[1]), ec);
            if (ec) fail(2, "mkdir " + w[1] + ": " + ec.message());
        } else if (cmd == "copy" && w.size() == 3) {
            fs::copy_file(local(w[1]), local(w[2]), fs::copy_options::overwrite_existing, ec);
            if (ec) fail(2, "copy " + w[1] + ": " + ec.message());
        } else if (cmd == "flip" && w.size() == 4) {
            // Low bits flipped: the bytes a carrier holds its data in.
            std::vector<uint8_t> bytes = read_bytes(w[1]);
            const long at = number(w[2]), count = number(w[3]);
            if (at < 0 || count < 1 || static_cast<size_t>(at + count) > bytes.size()) {
                fail(2, "flip past the end of " + w[1]);
            }
            for (long i = at; i < at + count; ++i) bytes[static_cast<size_t>(i)] ^= 1u;
            std::ofstream out(local(w[1]), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            if (!out.flush()) fail(2, "cannot write " + w[1]);
        } else if (cmd == "cut" && w.size() == 3) {
            fs::resize_file(local(w[1]), static_cast<std::uintmax_t>(number(w[2])), ec);
            if (ec) fail(2, "cut " + w[1] + ": " + ec.message());
        } else if (cmd == "same" && w.size() == 3) {
            if (!fs::exists(local(w[1])) || !fs::exists(local(w[2]))) {
                std::printf("same: missing\n");
            } else {
                std::printf("same: %s\n", read_bytes(w[1]) == read_bytes(w[2]) ? "yes" : "no");
            }
        } else if (cmd == "size" && w.size() == 2) {
            const std::uintmax_t n = fs::file_size(local(w[1]), ec);
            if (ec) {
                std::printf("size: missing\n");
            } else {
                std::printf("size: %llu\n", static_cast<unsigned long long>(n));
            }
        } else {
            return false;
        }
        if (cmd == "mkdir" || cmd == "copy" || cmd == "flip" || cmd == "cut") std::printf("done\n");
        return true;
    }
};

}  // namespace

int main(int argc, char **argv) {
#if defined(_WIN32)
    // The output is compared byte for byte with the Linux build's.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc != 2) fail(2, "usage: ombra_driver CASES");
    std::ifstream cases(local(argv[1]), std::ios::binary);
    if (!cases) fail(2, std::string("cannot read ") + argv[1]);

    const Engine engine = load_engine();
    std::printf("allocate_buffers %d\n", static_cast<int>(engine.allocate_buffers()));
    Driver driver(engine);
    std::string line;
    int lines = 0;
    while (std::getline(cases, line)) {
        ++lines;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> words = words_of(line);
        if (words.empty() || words[0][0] == '#') continue;
        std::printf("%d: ", lines);
        driver.run(words);
        std::fflush(stdout);
    }
    engine.deallocate_buffers();
    engine.deallocate_buffers();  // a second release does nothing
    std::printf("end after %d lines\n", lines);
    return 0;
}
