// PNG conversion on arbitrary PNG bytes, both ways:
// - strict (an original to hide in): success gives a BMP the engine accepts
//   as a carrier kind; failure leaves the destination as it was;
// - lenient (a stego image to extract from): whatever strict accepts it
//   accepts too, with the same BMP and no damage noted; what it accepts is
//   extracted with the fixed key like any stego image;
// - the stego PNG written from that BMP and the input as original reads back
//   as the same BMP, strictly.
// The engine's internals before Qt, whose `slots` macro they would meet.
#include "internal.h"
#include "fuzz_support.h"
#include "driver/png_convert.h"

#include <cstring>

namespace {

void check_carrier(const std::string &bmp, const std::vector<uint8_t> &out) {
    BmpFileInfo info{};
    info.file_path = bmp.c_str();
    const int32_t code = get_bmp_file_info(&info, 0, 0);
    if (code != 0) fuzz::fail("the BMP written is refused", code);
    if (info.compression != 0) fuzz::fail("compressed BMP", info.compression);
    if (!(info.bits_per_pixel == 24 || (info.bits_per_pixel == 8 && info.is_grayscale == 1))) {
        fuzz::fail("BMP kind", info.bits_per_pixel);
    }
    if (info.file_size < 0 || static_cast<size_t>(info.file_size) != out.size()) {
        fuzz::fail("stated file size", info.file_size);
    }
    const int64_t need = int64_t{info.row_stride} * (info.height < 0 ? -info.height : info.height);
    if (int64_t{info.data_offset} + need != static_cast<int64_t>(out.size())) {
        fuzz::fail("pixel data length", info.file_size);
    }
}

// extract_message on the BMP, as the run does with a converted stego PNG.
void extract(const std::string &bmp) {
    static const std::string message = fuzz::scratch("message.out");
    static const std::vector<uint8_t> key = fuzz::fixed_key();
    deallocate_buffers();
    ombra::g_state.block_limit = OMBRA_MAX_BLOCKS;
    if (allocate_buffers() != 1) fuzz::fail("allocate_buffers", 0);
    BmpFileInfo info{};
    info.file_path = bmp.c_str();
    if (get_bmp_file_info(&info, 0, 0) != 0) fuzz::fail("the lenient BMP is refused", 0);
    if (pass_bmp_file_info(0, &info) != 0) fuzz::fail("pass_bmp_file_info", 0);
    if (operation_initialization(0, message.c_str(), 1, "") != 0) {
        fuzz::fail("operation_initialization", 0);
    }
    seed_prngs(key.data());
    const int32_t r = extract_message();
    static const int32_t kCodes[] = {1, -4, -5, -10, -12, -13, -14, -16, -17, -21, -22, -23};
    bool known = false;
    for (int32_t c : kCodes) known = known || (r == c);
    if (!known) fuzz::fail("extract_message status", r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        if (allocate_buffers() != 1) fuzz::fail("allocate_buffers", 0);
        return true;
    }();
    (void)ready;
    static const std::string png = fuzz::scratch("in.png");
    static const std::string bmp = fuzz::scratch("out.bmp");
    static const std::string lenient_bmp = fuzz::scratch("lenient.bmp");
    static const std::string stego = fuzz::scratch("stego.png");
    static const std::string check = fuzz::scratch("check.bmp");
    static const uint8_t kOld[] = "an earlier file at the destination";

    if (!fuzz::write_bytes(png, data, size)) fuzz::fail("cannot write the input", 0);
    if (!fuzz::write_bytes(bmp, kOld, sizeof kOld)) fuzz::fail("cannot write the old file", 0);
    const QString png_path = QString::fromStdString(png);
    QString message;
    const bool ok = velta::PngToBmp(png_path, QString::fromStdString(bmp), message);
    const std::vector<uint8_t> out = fuzz::read_bytes(bmp);
    if (!ok) {
        if (message.isEmpty()) fuzz::fail("a failure without a message", 0);
        if (out.size() != sizeof kOld || std::memcmp(out.data(), kOld, sizeof kOld) != 0) {
            fuzz::fail("a failed conversion changed the destination", 0);
        }
    } else {
        check_carrier(bmp, out);
    }

    velta::PngDamage damage;
    const bool lenient = velta::PngToBmp(png_path, QString::fromStdString(lenient_bmp), message,
                                         velta::PngRead::Lenient, &damage);
    if (ok && !lenient) fuzz::fail("lenient refuses what strict accepts", 0);
    // Checksum errors in ancillary chunks are noted by the lenient reading only.
    if (ok && (!damage.pixels_intact || fuzz::read_bytes(lenient_bmp) != out)) {
        fuzz::fail("lenient reads a sound file otherwise", 0);
    }
    if (lenient) {
        if (!damage.any() && !damage.pixels_intact) fuzz::fail("damage without a reason", 0);
        check_carrier(lenient_bmp, fuzz::read_bytes(lenient_bmp));
        extract(lenient_bmp);
    }

    if (ok) {
        if (!velta::WriteStegoPng(QString::fromStdString(bmp), png_path,
                                  QString::fromStdString(stego), message)) {
            fuzz::fail("the stego PNG of an accepted original cannot be written", 0);
        }
        if (!velta::PngToBmp(QString::fromStdString(stego), QString::fromStdString(check),
                             message) ||
            fuzz::read_bytes(check) != out) {
            fuzz::fail("the stego PNG does not read back as its BMP", 0);
        }
        // The check without a file says the same.
        if (velta::CheckPngAgainstBmp(QString::fromStdString(stego), QString::fromStdString(bmp),
                                      message) != velta::StegoPngCheck::Kept) {
            fuzz::fail("the row check refuses a stego PNG that reads back as its BMP", 0);
        }
    }
    return 0;
}
