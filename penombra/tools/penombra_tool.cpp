// penombra-tool: format 2 on netpbm images, for benchmarks (the contract is
// in the concealment benchmark's notes). Not a user program: it reads keys of
// ASCII text only, and --bench-kdf makes images no product can read.
#include "penombra_internal.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace penombra;

namespace {

// Holds a netpbm raster. ReadPnm converts 16-bit samples to this machine's order, and WritePnm
// converts them back. Image() wraps bytes without copying, so the view stays valid only while
// bytes is not resized.
struct Pnm {
    uint32_t width = 0, height = 0, channels = 0, depth = 0;
    std::vector<uint8_t> bytes;  // 8-bit samples, or native uint16_t for 16-bit
    penombra_image Image() {
        penombra_image img{};
        img.samples = bytes.data();
        img.width = width;
        img.height = height;
        img.channels = channels;
        img.bit_depth = depth;
        // The stride is in bytes, e.g. 640 × 3 × 2 = 3840 for a 16-bit P6 that is 640 wide.
        img.row_stride = static_cast<size_t>(width) * channels * (depth / 8);
        return img;
    }
};

bool ReadFile(const std::string &path, std::vector<uint8_t> &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The whole file is read into memory; an empty file yields an empty vector and still succeeds.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFile(const std::string &path, const uint8_t *data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    // Closing before the test makes a failed open, write or flush all show up as false.
    out.close();
    return static_cast<bool>(out);
}

bool ReadPnm(const std::string &path, Pnm &pnm, std::string &why) {
    std::vector<uint8_t> f;
    if (!ReadFile(path, f)) return why = "cannot read " + path, false;
    size_t at = 0;
    // Reads one decimal header field. It skips any mix of white space and '#' comments (each
    // running to the end of its line, hence the loop), then fails on a missing digit or a value
    // above 32 bits, so width and height always fit uint32_t.
    auto token = [&](uint64_t &value) {
        for (;;) {
            while (at < f.size() && std::strchr(" \t\r\n", f[at]) != nullptr) ++at;
            if (at < f.size() && f[at] == '#') {
                while (at < f.size() && f[at] != '\n') ++at;
                continue;
            }
            break;
        }
        if (at >= f.size() || f[at] < '0' || f[at] > '9') return false;
        value = 0;
        while (at < f.size() && f[at] >= '0' && f[at] <= '9') {
            value = value * 10 + (f[at++] - '0');
            // Checking after each digit keeps value at most 0xffffffff × 10 + 9, well inside
            // uint64_t.
            if (value > 0xffffffffu) return false;
        }
        return true;
    };
    if (f.size() < 2 || f[0] != 'P' || (f[1] != '5' && f[1] != '6')) {
        return why = path + " is not a binary PGM or PPM (P5 or P6)", false;
    }
    at = 2;
    uint64_t w, h, maxval;
    // at reaching the end here means nothing follows maxval, not even the separator.
    if (!token(w) || !token(h) || !token(maxval) || at >= f.size()) {
        return why = path + ": bad netpbm header", false;
    }
    // Exactly one byte is skipped, so a raster whose first byte looks like white space is kept
    // intact.
    ++at;  // the one white-space character before the raster
    if (maxval != 255 && maxval != 65535) return why = path + ": maxval not 255 or 65535", false;
    pnm.width = static_cast<uint32_t>(w);
    pnm.height = static_cast<uint32_t>(h);
    pnm.channels = f[1] == '5' ? 1 : 3;
    pnm.depth = maxval == 255 ? 8 : 16;
    // Bytes in the raster: e.g. 640 × 480 × 3 channels × 2 bytes = 1843200 for a 16-bit P6.
    const uint64_t size = w * h * pnm.channels * (pnm.depth / 8);
    // After ++at, at is at most f.size(), so the subtraction cannot wrap; zero width or height is
    // refused with the same message.
    if (w == 0 || h == 0 || f.size() - at < size) return why = path + ": raster cut short", false;
    pnm.bytes.assign(f.begin() + static_cast<std::ptrdiff_t>(at),
                     f.begin() + static_cast<std::ptrdiff_t>(at + size));
    if (pnm.depth == 16) {
        for (size_t i = 0; i < size; i += 2) {
            // Netpbm stores 16-bit samples big-endian: bytes 0x12 0x34 become 0x1234, then memcpy
            // stores it in this machine's order without an aligned uint16_t access.
            const uint16_t v = static_cast<uint16_t>(pnm.bytes[i] << 8 | pnm.bytes[i + 1]);
            std::memcpy(&pnm.bytes[i], &v, 2);
        }
    }
    return true;
}

bool WritePnm(const std::string &path, const Pnm &pnm) {
    // The header is the magic, the size and the maxval, each ending in one newline, so ReadPnm's
    // single skipped byte lines up with the raster.
    std::string head = std::string(pnm.channels == 1 ? "P5" : "P6") + "\n" +
                       std::to_string(pnm.width) + " " + std::to_string(pnm.height) + "\n" +
                       (pnm.depth == 8 ? "255" : "65535") + "\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    const size_t at = out.size();
    out.insert(out.end(), pnm.bytes.begin(), pnm.bytes.end());
    if (pnm.depth == 16) {
        // Only the copy in out is turned back to big-endian; pnm.bytes keeps its machine order.
        for (size_t i = at; i < out.size(); i += 2) {
            uint16_t v;
            std::memcpy(&v, &out[i], 2);
            out[i] = static_cast<uint8_t>(v >> 8);
            out[i + 1] = static_cast<uint8_t>(v);
        }
    }
    return WriteFile(path, out.data(), out.size());
}

// The key text as typed, reduced as the program does for ASCII text: white
// space dropped, letters in lower case (what NFD, case folding and NFC do to
// ASCII). Text beyond ASCII needs the program's Unicode rules: refused here.
bool KeyBytes(const std::string &path, std::vector<uint8_t> &key, std::string &why) {
    std::vector<uint8_t> text;
    if (!ReadFile(path, text)) return why = "cannot read " + path, false;
    key.clear();
    for (uint8_t c : text) {
        if (c >= 0x80) return why = "keys beyond ASCII need the program's Unicode rules", false;
        // Space and bytes 0x09 to 0x0d (tab, line feed, vertical tab, form feed, carriage return)
        // are dropped anywhere, so "  Transparent   Pixels Stay Put  \n" reduces to
        // "transparentpixelsstayput".
        if (c == ' ' || (c >= 0x09 && c <= 0x0d)) continue;
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c);
    }
    // The limit applies after reduction and counts bytes, which for ASCII are characters; the 24
    // bytes above pass.
    if (key.size() < 16 || key.size() > 64) return why = "a key has 16 to 64 characters", false;
    return true;
}

struct Args {
    std::string command, cover, data, out, image, key_file;
    bool bench_kdf = false;
};

// Usage errors exit with 2, while Refuse exits with 1 for files and library statuses.
int Usage() {
    std::fprintf(stderr,
                 "usage: penombra-tool hide --cover IN.pnm --data FILE --out OUT.pnm "
                 "--key-file KEY [--bench-kdf]\n"
                 "       penombra-tool extract --image IN.pnm --out FILE --key-file KEY "
                 "[--bench-kdf]\n"
                 "       penombra-tool costs --cover IN.pnm --out COSTS.bin\n"
                 "       penombra-tool capacity --cover IN.pnm\n");
    return 2;
}

int Refuse(const std::string &why) {
    std::fprintf(stderr, "penombra-tool: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage();
    Args a;
    a.command = argv[1];
    // --bench-kdf takes no value; every other option takes the next argument, and a repeated
    // option keeps its last value. Options that the command does not use are accepted and ignored.
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--bench-kdf") {
            a.bench_kdf = true;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (opt == "--cover") {
            a.cover = value;
        } else if (opt == "--data") {
            a.data = value;
        } else if (opt == "--out") {
            a.out = value;
        } else if (opt == "--image") {
            a.image = value;
        } else if (opt == "--key-file") {
            a.key_file = value;
        } else {
            return Usage();
        }
    }
    // The same derivation is passed to both Hide and Extract, so one flag setting covers a
    // hide-then-extract pair.
    const DeriveFn derive = a.bench_kdf ? DeriveFn(DeriveMinimum) : DeriveFn(DeriveModerate);
    std::string why;
    Pnm pnm;
    if (a.command == "hide") {
        if (a.cover.empty() || a.data.empty() || a.out.empty() || a.key_file.empty()) {
            return Usage();
        }
        std::vector<uint8_t> key, data;
        // A bad key exits with 2, like a usage error, and is checked before any image is read.
        if (!KeyBytes(a.key_file, key, why)) return std::fprintf(stderr, "%s\n", why.c_str()), 2;
        if (!ReadPnm(a.cover, pnm, why)) return Refuse(why);
        if (!ReadFile(a.data, data)) return Refuse("cannot read " + a.data);
        penombra_image img = pnm.Image();
        penombra_hide_report report{};
        // Only the Hide call is timed; reading and writing files is outside the measured span.
        const auto t0 = std::chrono::steady_clock::now();
        const penombra_status st = Hide(&img, data.data(), data.size(), key.data(), key.size(),
                                        PENOMBRA_POLICY_MOST, nullptr, &report, derive);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (st != PENOMBRA_OK) return Refuse(penombra_status_name(st));
        // img points at pnm.bytes, so writing pnm saves what Hide left in the samples.
        if (!WritePnm(a.out, pnm)) return Refuse("cannot write " + a.out);
        // The figures go to standard output as one JSON object per run.
        std::printf(
            "{\"elements\": %llu, \"message_bits\": %llu, \"changes\": %llu, "
            "\"seconds\": %.3f}\n",
            static_cast<unsigned long long>(report.elements),
            static_cast<unsigned long long>(report.message_bits),
            static_cast<unsigned long long>(report.changes), seconds);
        return 0;
    }
    if (a.command == "extract") {
        if (a.image.empty() || a.out.empty() || a.key_file.empty()) return Usage();
        std::vector<uint8_t> key, data;
        if (!KeyBytes(a.key_file, key, why)) return std::fprintf(stderr, "%s\n", why.c_str()), 2;
        if (!ReadPnm(a.image, pnm, why)) return Refuse(why);
        penombra_image img = pnm.Image();
        const penombra_status st = Extract(&img, key.data(), key.size(), nullptr, data, derive);
        if (st != PENOMBRA_OK) return Refuse(penombra_status_name(st));
        if (!WriteFile(a.out, data.data(), data.size())) return Refuse("cannot write " + a.out);
        return 0;
    }
    if (a.command == "costs") {
        if (a.cover.empty() || a.out.empty()) return Usage();
        if (!ReadPnm(a.cover, pnm, why)) return Refuse(why);
        penombra_image img = pnm.Image();
        ImageView view;
        const penombra_status st = Describe(&img, view);
        // Only IMAGE_TOO_SMALL is tolerated; every other failure from Describe ends the command.
        if (st != PENOMBRA_OK && st != PENOMBRA_E_IMAGE_TOO_SMALL) {
            return Refuse(penombra_status_name(st));
        }
        if (st == PENOMBRA_E_IMAGE_TOO_SMALL) {
            // Costs are the sender's own and defined for any size.
            view.base = pnm.bytes.data();
            view.width = pnm.width;
            view.height = pnm.height;
            view.channels = pnm.channels;
            view.depth = pnm.depth;
            view.stride = img.row_stride;
            view.colours = pnm.channels;
            view.elements = uint64_t{pnm.width} * pnm.height * pnm.channels;
        }
        Costs cost;
        // Any failure of ComputeCosts is reported as out of memory.
        if (!ComputeCosts(view, 2, cost, nullptr, nullptr)) return Refuse("out of memory");
        std::vector<uint8_t> out(cost.size() * 8);
        for (size_t i = 0; i < cost.size(); ++i) {
            // NaN and both infinities are all written as +infinity.
            const double d = std::isfinite(cost[i]) ? cost[i] : INFINITY;
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            // Each cost is stored as the 8 bytes of its double bit pattern, least significant
            // first whatever this machine's order, so the file holds 8 × cost.size() bytes.
            for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
        }
        if (!WriteFile(a.out, out.data(), out.size())) return Refuse("cannot write " + a.out);
        return 0;
    }
    if (a.command == "capacity") {
        if (a.cover.empty()) return Usage();
        if (!ReadPnm(a.cover, pnm, why)) return Refuse(why);
        penombra_image img = pnm.Image();
        penombra_capacity cap{};
        const penombra_status st = penombra_capacity_of(&img, &cap);
        if (st != PENOMBRA_OK) return Refuse(penombra_status_name(st));
        // The library's most_bytes field is printed under the key max_bytes.
        std::printf("{\"elements\": %llu, \"concealed_bytes\": %llu, \"max_bytes\": %llu}\n",
                    static_cast<unsigned long long>(cap.elements),
                    static_cast<unsigned long long>(cap.concealed_bytes),
                    static_cast<unsigned long long>(cap.most_bytes));
        return 0;
    }
    // An unknown or missing command falls through to the usage text and exit code 2.
    return Usage();
}
