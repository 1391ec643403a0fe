// PNGs that cannot be used, through the operation core with the real engine:
// each refusal names the conversion's reason; a damaged stego PNG gives up
// what it still holds, and the damage (not the key) is named when it holds
// nothing.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/engine_binding.h"
#include "driver/operation.h"
#include "driver/status_messages.h"
#include "png_fixtures.h"
#include "run_fixture.h"
#include "support/scripted_ui_port.h"
#include "util/programtext.h"

namespace velta {
namespace {

// The key for hiding and extracting in every test here, except where the wrong-key test passes a
// different string to extraction.
const QString kKey = QStringLiteral("A damaged image is not a wrong key");

using test::Noise;
using test::RecordingHost;

using Chunks = std::vector<fixtures::Chunk>;

// The chunks of a PNG edited, the checksums of edited chunks kept as they were
// unless `fix` says otherwise.
QByteArray Damaged(const QByteArray &png, const std::function<void(Chunks &)> &edit) {
    // Every chunk is flagged before the edit, so an edit only has to clear the flag on a chunk
    // whose checksum should be made to match its new contents, as the oversized-header case does.
    Chunks chunks = fixtures::SplitChunks(png);
    for (fixtures::Chunk &c : chunks) c.keep_bad_crc = true;
    edit(chunks);
    return fixtures::JoinChunks(chunks);
}

// Gives the index of the first IDAT chunk, or -1 if there is none; callers cast the result to
// size_t and index with it unchecked, so they need a PNG that has image data.
int FirstIdat(const Chunks &chunks) {
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == "IDAT") return static_cast<int>(i);
    return -1;
}

// The byte `skip` bytes after the point `fraction` of the way into the image
// data, however the writer splits it into chunks.
char &ImageDataByte(Chunks &chunks, double fraction, qsizetype skip) {
    // The IDAT sizes are summed so that `fraction` is measured along the image data as a whole.
    // For example, with IDATs of 8192, 8192 and 3000 bytes the total is 19384, and fraction 0.27
    // gives 5233. With skip 3000 that becomes 8233, which is past the first chunk, so the loop
    // subtracts 8192 and lands on byte 41 of the second chunk.
    qsizetype total = 0;
    for (const fixtures::Chunk &c : chunks)
        if (c.type == "IDAT") total += c.data.size();
    auto at = static_cast<qsizetype>(static_cast<double>(total) * fraction) + skip;
    for (fixtures::Chunk &c : chunks) {
        if (c.type != "IDAT") continue;
        if (at < c.data.size()) return c.data[at];
        at -= c.data.size();
    }
    return chunks.back().data[0];  // not reached within the image data
}

// Drives the operation core with PNG inputs and keeps the host's report from the last run for
// later checks.
class DamagedPng : public test::RunFixture<> {
protected:
    // Every image is marked as PNG. Only Hide gets an output path, which is out/ plus the input's
    // file name; Extract leaves the output empty and writes `data` instead.
    Outcome run(Operation op, const QStringList &images, const QString &data,
                const QString &key = kKey) {
        OperationRequest r;
        r.operation = op;
        r.warn_on_overwrite = false;
        for (const QString &image : images) {
            RequestImage i;
            i.path = image;
            i.format = ImageFormat::Png;
            i.output = op == Operation::Hide
                           ? path(QStringLiteral("out/") + QFileInfo(image).fileName())
                           : QString();
            r.images << i;
        }
        r.data_file = data;
        RecordingHost host;
        // Clearing the record before the run means ui_.messages().last() refers to this run's
        // final message box.
        ui_.clearRecord();
        Outcome o = PerformTheOperation(r, key, state_, host, ui_);
        // The host is local to this call, so its report is copied out before it goes away.
        report_ = host.report;
        return o;
    }
    // The stego image of a corpus photo holding `data`.
    QString hideIn(const char *photo, const QByteArray &data) {
        // Creates out/, the folder where run() places hide outputs.
        QDir(dir_.path()).mkpath(QStringLiteral("out"));
        fixtures::WriteAll(path(QStringLiteral("data.bin")), data);
        const Outcome o = run(Operation::Hide, {corpus(photo)}, path(QStringLiteral("data.bin")));
        EXPECT_TRUE(o.ok()) << o.text.toStdString();
        // Matches the output name run() picks, so the stego image keeps the corpus photo's file
        // name.
        return path(QStringLiteral("out/") + QLatin1String(photo));
    }

    // Text the RecordingHost collected during the most recent run().
    QString report_;
};

// ---- Stego PNGs damaged after hiding --------------------------------------------

struct DamageCase {
    // Used as the gtest case name and by operator<<, so it must be made only of identifier
    // characters.
    const char *name;
    // Turns the intact stego PNG's bytes into the damaged file's bytes.
    std::function<QByteArray(const QByteArray &)> damage;
    bool recovered;       // every byte of the data comes back
    // Checked against the outcome's text and detail joined together.
    const char *decoder;  // the decoder's words the message holds
};

// Lets gtest print a case by its name rather than as the raw struct with its std::function.
std::ostream &operator<<(std::ostream &os, const DamageCase &c) { return os << c.name; }

class DamagedStego : public DamagedPng, public ::testing::WithParamInterface<DamageCase> {};

// 30000 noise bytes are hidden in one colour photo, the stego file is damaged, and the result is
// extracted. Whether or not data comes back, the damage must be named and the key never blamed.
TEST_P(DamagedStego, GivesUpWhatItHoldsAndNamesTheDamage) {
    const DamageCase &c = GetParam();
    const QByteArray data = Noise(30000, 5);
    const QString stego = hideIn("kodim03-colour.png", data);
    const QString damaged = path(QStringLiteral("damaged.png"));
    ASSERT_TRUE(fixtures::WriteAll(damaged, c.damage(fixtures::ReadAll(stego))));
    const QString back = path(QStringLiteral("back.bin"));

    const Outcome o = run(Operation::Extract, {damaged}, back);
    // The decoder's words and the damage notice may appear in either the main text or the detail,
    // so both are searched.
    const QString said = o.text + QStringLiteral("\n") + o.detail;
    EXPECT_TRUE(said.contains(QString::fromLatin1(c.decoder))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("The stego image damaged.png is damaged")))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("stego key"))) << "a damaged image blames the key";
    if (c.recovered) {
        // When the pixels survive, the run ends Done with byte-identical data, and the damage
        // still reaches the report.
        EXPECT_EQ(o.ending, Ending::Done) << said.toStdString();
        EXPECT_EQ(fixtures::ReadAll(back), data);
        EXPECT_TRUE(
            o.detail.contains(QStringLiteral("Every block of the data passed its digest test.")));
        EXPECT_TRUE(report_.contains(QStringLiteral("is damaged"))) << report_.toStdString();
    } else {
        EXPECT_EQ(o.ending, Ending::Failed);
        // The failure message has its head line first, then \r\n, and ends with the no-data
        // sentence.
        EXPECT_TRUE(o.text.startsWith(QStringLiteral("Error, the stego image is damaged.\r\n")))
            << said.toStdString();
        EXPECT_TRUE(o.text.endsWith(QStringLiteral("No data could be recovered from it.")))
            << said.toStdString();
        // The last message box shows exactly the outcome text.
        EXPECT_EQ(ui_.messages().last().text, o.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStego,
    ::testing::Values(DamageCase{"flipped_bit_in_an_image_data_checksum",
                                 [](const QByteArray &png) {
                                     return Damaged(png, [](Chunks &c) {
                                         // Flips bit 8 of the checksum of the third IDAT chunk,
                                         // which assumes the writer split the data into at least
                                         // three IDATs; the chunk's bytes are untouched.
                                         c[static_cast<size_t>(FirstIdat(c)) + 2].crc ^= 0x100;
                                     });
                                 },
                                 true, "IDAT: CRC error"},
                      DamageCase{"flipped_bit_in_the_header_checksum",
                                 [](const QByteArray &png) {
                                     // c[0] is IHDR; only its stored checksum changes, so the
                                     // header fields are still read correctly.
                                     return Damaged(png, [](Chunks &c) { c[0].crc ^= 1; });
                                 },
                                 true, "IHDR: CRC error"},
                      DamageCase{"flipped_bit_in_the_end_checksum",
                                 [](const QByteArray &png) {
                                     // Flips the top bit of the IEND checksum; everything before
                                     // IEND is intact.
                                     return Damaged(png,
                                                    [](Chunks &c) { c.back().crc ^= 0x80000000u; });
                                 },
                                 true, "IEND: CRC error"},
                      DamageCase{"end_chunk_lost",
                                 [](const QByteArray &png) { return png.left(png.size() - 12); },
                                 true, "the file ends too early, after the image data"},
                      DamageCase{"flipped_bit_in_the_zlib_checksum",
                                 [](const QByteArray &png) {
                                     return Damaged(png, [](Chunks &c) {
                                         // The chunk just before IEND is taken to be the last
                                         // IDAT, and its last byte ends the zlib stream. Because
                                         // that chunk's stored CRC is left stale, the expected
                                         // words are the IDAT CRC error.
                                         fixtures::Chunk &last = c[c.size() - 2];
                                         last.data[last.data.size() - 1] =
                                             static_cast<char>(last.data.back() ^ 4);
                                     });
                                 },
                                 true, "IDAT: CRC error"},
                      // Garbage, not one flipped bit: coded as literals, a flipped bit
                      // changes a pixel or two and the decoder goes on.
                      DamageCase{"garbled_image_data",
                                 [](const QByteArray &png) {
                                     return Damaged(png, [](Chunks &c) {
                                         // 1024 noise bytes overwrite the image data starting 27%
                                         // of the way in; the decoder is expected to report the
                                         // row where it stopped.
                                         const QByteArray garbage = Noise(1024, 77);
                                         for (qsizetype i = 0; i < garbage.size(); ++i) {
                                             ImageDataByte(c, 0.27, i) = garbage[i];
                                         }
                                     });
                                 },
                                 false, ", at row "},
                      DamageCase{"tail_cut_off_in_the_image_data",
                                 [](const QByteArray &png) { return png.left(png.size() - 5000); },
                                 false, "the file ends too early, at row "}),
    [](const ::testing::TestParamInfo<DamageCase> &p) { return std::string(p.param.name); });

// Only the IEND checksum is broken, so every pixel is read whole. Extracting with a different key
// must then still suggest checking the key, and also name the harmless damage.
TEST_F(DamagedPng, AWrongKeyOnAnImageWithWholePixelsStillSaysCheckTheKey) {
    const QString stego = hideIn("kodim03-colour.png", Noise(3000, 6));
    // The stego file is overwritten in place.
    fixtures::WriteAll(stego,
                       Damaged(fixtures::ReadAll(stego), [](Chunks &c) { c.back().crc ^= 1; }));
    const Outcome o = run(Operation::Extract, {stego}, path(QStringLiteral("back.bin")),
                          QStringLiteral("another key of some length"));
    // The engine status is "nothing extracted", not a damage status.
    EXPECT_EQ(o.status, OMBRA_E_NOTHING_EXTRACTED);
    EXPECT_TRUE(o.text.contains(QStringLiteral("the input file and the stego key are correct")))
        << o.text.toStdString();
    EXPECT_TRUE(o.text.contains(QStringLiteral("(IEND: CRC error). Its pixels were read whole.")))
        << o.text.toStdString();
}

// A set whose second image lost its tail: the blocks of the first come back,
// and the message says that the data is incomplete and how much came back.
TEST_F(DamagedPng, ASetKeepsTheBlocksBeforeTheDamagedImage) {
    // 150000 bytes span the two colour photos; the second then loses its last 3000 bytes.
    QDir(dir_.path()).mkpath(QStringLiteral("out"));
    const QByteArray data = Noise(150000, 8);
    fixtures::WriteAll(path(QStringLiteral("data.bin")), data);
    ASSERT_TRUE(run(Operation::Hide, {corpus("kodim03-colour.png"), corpus("kodim07-colour.png")},
                    path(QStringLiteral("data.bin")))
                    .ok());
    const QString second = path(QStringLiteral("out/kodim07-colour.png"));
    const QByteArray whole = fixtures::ReadAll(second);
    fixtures::WriteAll(second, whole.left(whole.size() - 3000));

    const QString back = path(QStringLiteral("back.bin"));
    // The images are listed in the reverse of the order used for hiding.
    const Outcome o =
        run(Operation::Extract, {second, path(QStringLiteral("out/kodim03-colour.png"))}, back);
    EXPECT_EQ(o.ending, Ending::Failed);
    // Only whole 20480-byte blocks are recovered. 150000 bytes is seven full blocks plus 6640, so
    // any partial recovery is a smaller multiple.
    EXPECT_EQ(o.data_bytes % 20480, 0);
    EXPECT_GT(o.data_bytes, 0);
    EXPECT_LT(o.data_bytes, data.size());
    EXPECT_TRUE(o.text.contains(
        QStringLiteral("The stego image kodim07-colour.png is damaged (the file ends too early")))
        << o.text.toStdString();
    // The count is formatted with English digit grouping, so 81920 appears as 81,920.
    EXPECT_TRUE(o.text.contains(
        QStringLiteral(
            "The data is incomplete: only the %1 bytes before the damage could be recovered.")
            .arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(o.data_bytes)))))
        << o.text.toStdString();
}

// ---- PNGs refused, with the conversion's reason ------------------------------------

struct RefusalCase {
    const char *name;
    Operation operation;
    // Builds the bytes that are written as photo.png.
    std::function<QByteArray()> make;
    const char *head;    // the box's first line
    const char *reason;  // the conversion's words
};

std::ostream &operator<<(std::ostream &os, const RefusalCase &c) { return os << c.name; }

class RefusedPng : public DamagedPng, public ::testing::WithParamInterface<RefusalCase> {};

// A 20-byte file is tried against each unusable PNG. The run must be refused with a box that
// starts with the case's head line, gives the reason and the image's name, never mentions the BMP
// intermediate, and writes no output.
TEST_P(RefusedPng, NamesTheRealReason) {
    const RefusalCase &c = GetParam();
    const QString image = path(QStringLiteral("photo.png"));
    ASSERT_TRUE(fixtures::WriteAll(image, c.make()));
    fixtures::WriteAll(path(QStringLiteral("data.bin")),
                       Noise(20, 3));  // below every capacity rule
    QDir(dir_.path()).mkpath(QStringLiteral("out"));
    const Outcome o = run(c.operation, {image}, path(QStringLiteral("data.bin")));
    EXPECT_EQ(o.ending, Ending::Refused);
    ASSERT_FALSE(ui_.messages().isEmpty());
    const QString shown = ui_.messages().last().text;
    EXPECT_EQ(shown, o.text);
    EXPECT_TRUE(shown.startsWith(QString::fromLatin1(c.head) + QStringLiteral("\r\n")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromLatin1(c.reason))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("photo.png"))) << "the box names the image";
    // The conversion to BMP is internal, so it must not appear in the message.
    EXPECT_FALSE(shown.contains(QStringLiteral("BMP"))) << shown.toStdString();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out/photo.png"))));
}

// Reads the grey corpus photo afresh on each call; the truncated case calls it twice.
QByteArray Photo() {
    return fixtures::ReadAll(QStringLiteral(VELTA_TEST_DATA_DIR "/kodim05-grey.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPng,
    ::testing::Values(
        RefusalCase{"hide_in_a_truncated_png", Operation::Hide,
                    [] { return Photo().left(Photo().size() / 2); },
                    "The input image is not suitable.", "is damaged: the file ends too early"},
        RefusalCase{"hide_in_a_png_with_a_bad_image_checksum", Operation::Hide,
                    [] {
                        // Only the first IDAT's stored checksum is flipped, in an otherwise intact
                        // photo.
                        return Damaged(Photo(), [](Chunks &c) {
                            c[static_cast<size_t>(FirstIdat(c))].crc ^= 1;
                        });
                    },
                    "The input image is not suitable.", "is damaged: IDAT: CRC error"},
        RefusalCase{"hide_in_a_jpeg_named_png", Operation::Hide,
                    [] {
                        // A JPEG-style start followed by filler, so the file is refused by its
                        // signature and not for being short.
                        return QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) +
                               QByteArray(3000, 'j');
                    },
                    "The input image is not suitable.", "is not a PNG image"},
        RefusalCase{"hide_in_a_png_too_large_for_the_engine", Operation::Hide,
                    [] {
                        // 50000 x 50000 grey claims 2.5 GB of pixels; padded so the
                        // file could hold that much compressed data.
                        fixtures::PngImage im;
                        // A small valid 16x16 grey image, whose header is later edited to claim a
                        // far larger size.
                        im.width = 16;
                        im.height = 16;
                        im.samples.assign(256, 9);
                        im.extra_chunk = QByteArray(3 * 1024 * 1024, 'p');
                        // The temporary folder is removed when the lambda returns, after its file
                        // has been read.
                        QTemporaryDir d;
                        fixtures::WritePng(d.filePath("x.png"), im);
                        return Damaged(fixtures::ReadAll(d.filePath("x.png")), [](Chunks &c) {
                            for (int i = 0; i < 4; ++i) {
                                // Writes 50000 big-endian into the width (bytes 0 to 3) and height
                                // (bytes 4 to 7): byte i is 50000 shifted right by 24, 16, 8 and 0
                                // bits.
                                c[0].data[i] = static_cast<char>(50000u >> (24 - 8 * i));
                                c[0].data[4 + i] = static_cast<char>(50000u >> (24 - 8 * i));
                            }
                            // The header checksum is made to match, so the refusal comes from the
                            // pixel count (50000 x 50000 = 2.5e9) and not from a CRC error.
                            c[0].keep_bad_crc = false;
                        });
                    },
                    "The input image is not suitable.",
                    "has too many pixels to carry data (50000 x 50000)"},
        RefusalCase{"hide_in_a_flat_png", Operation::Hide,
                    [] {
                        fixtures::PngImage im;
                        im.width = 64;
                        im.height = 64;
                        im.colour_type = 2;
                        // Every sample is 128, so the image has no variation for the uniformity
                        // check to accept.
                        im.samples.assign(64 * 64 * 3, 128);
                        QTemporaryDir d;
                        fixtures::WritePng(d.filePath("x.png"), im);
                        return fixtures::ReadAll(d.filePath("x.png"));
                    },
                    "The input image is not suitable.",
                    "The image file photo.png is not suitable because it is too uniform."},
        RefusalCase{"extract_from_a_png_whose_header_is_damaged", Operation::Extract,
                    [] {
                        // IHDR data holds width and height in bytes 0 to 7, so byte 8 is the bit
                        // depth. The CRC is left stale as well, which is why only the "IHDR: "
                        // prefix of the reason is checked.
                        return Damaged(Photo(), [](Chunks &c) { c[0].data[8] = 3; });
                    },  // 3-bit depth
                    "The stego image cannot be read.", "is damaged: IHDR: "},
        RefusalCase{"extract_from_a_gif_named_png", Operation::Extract,
                    [] { return QByteArray("GIF89a and so on"); },
                    "The stego image cannot be read.", "is not a PNG image"}),
    [](const ::testing::TestParamInfo<RefusalCase> &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velta
