// The operation core against what an attacker or an unlucky user brings:
// names with backslashes, outputs that are links, devices, FIFOs or the
// inputs themselves, existing files with their modes, full and read-only
// disks, damaged stego images. Each must end with nothing lost, nothing
// widened, nothing left behind, and no success that is not one.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "driver/engine_binding.h"
#include "driver/image_files.h"
#include "driver/operation.h"
#include "driver/status_messages.h"
#include "support/file_states.h"
#include "run_fixture.h"
#include "support/scripted_ui_port.h"
#include "util/fileutil.h"
#include "util/format.h"
#include "util/output_file.h"
#include "util/programtext.h"

namespace velta {
namespace {

using test::LeftBehind;
using test::ModeOf;
using test::Noise;
using test::RecordingHost;

// The key for every hide and for each extraction that should succeed; the wrong-key cases pass a
// different string of similar length.
const QString kKey = QStringLiteral("Correct Horse Battery Staple 42");

// Returns an empty array for a file that cannot be opened, an empty path included, so
// before-and-after comparisons still work when there is no file.
QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the bytes, then sets the mode with chmod, so the file gets exactly the given mode
// whatever the umask; a failed ASSERT here returns only from this helper.
void WriteAll(const QString &path, const QByteArray &bytes, uint32_t mode = 0644) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// The fixture for the operation run. After the base teardown, every test must leave nothing behind
// in its folder, and any leftovers are printed in the failure message.
class Hostile : public test::RunFixture<> {
protected:
    void TearDown() override {
        RunFixture::TearDown();
        EXPECT_TRUE(LeftBehind(dir_.path()).isEmpty())
            << LeftBehind(dir_.path()).join(' ').toStdString();
    }

    // A single-image hide request. The stego name's extension picks the output format, .bmp for
    // BMP and anything else for PNG, and no overwrite warning is requested, as in extracting.
    static OperationRequest hiding(const QString &original, const QString &stego,
                                   const QString &data) {
        OperationRequest r;
        r.operation = Operation::Hide;
        r.images = {image(original, stego)};
        r.images[0].format =
            stego.endsWith(QLatin1String(".bmp")) ? ImageFormat::Bmp : ImageFormat::Png;
        r.data_file = data;
        r.warn_on_overwrite = false;
        return r;
    }
    static OperationRequest extracting(const QString &stego, const QString &data) {
        OperationRequest r;
        r.operation = Operation::Extract;
        r.images = {image(stego)};
        r.data_file = data;
        r.warn_on_overwrite = false;
        return r;
    }
    // Clears the recorded host steps and the UI record first, so each Outcome and host_.steps
    // describe this run alone; the key defaults to kKey.
    Outcome run(const OperationRequest &r, const QString &key = kKey) {
        host_ = RecordingHost();
        ui_.clearRecord();
        return PerformTheOperation(r, key, state_, host_, ui_);
    }
    // True when the working folder holds nothing, hidden entries included; the tests check this
    // after runs that succeed or are refused.
    bool workingFolderEmpty() const {
        return QDir(state_.velta_folder)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
            .isEmpty();
    }

    RecordingHost host_;
};

// ---- Names ---------------------------------------------------------------------

// A backslash is a character of a Linux name. Once the engine took it for a
// separator and wrote "slash.bmp", and the check compared the unchanged image
// with itself: "hidden", with nothing hidden.
TEST_F(Hostile, NamesWithABackslashHideAndExtract) {
    // Each case runs twice: once with a PNG carrier and stego image, once with BMP.
    for (const QString &kind : {QStringLiteral("png"), QStringLiteral("bmp")}) {
        const QString original =
            carrier("kodim03-colour.png", QStringLiteral("back\\slash.") + kind);
        const QString stego = path(QStringLiteral("out\\put.") + kind);
        const QString data = path(QStringLiteral("da\\ta.bin"));
        WriteAll(data, Noise(9000, 7));
        const Outcome hid = run(hiding(original, stego, data));
        ASSERT_TRUE(hid.ok()) << hid.text.toStdString();
        // After a hide, the converted images must be gone from the working folder.
        EXPECT_TRUE(workingFolderEmpty());
        const Outcome back = run(extracting(stego, path(QStringLiteral("ba\\ck.bin"))));
        ASSERT_TRUE(back.ok()) << kind.toStdString() << ": " << back.text.toStdString();
        EXPECT_EQ(ReadAll(path(QStringLiteral("ba\\ck.bin"))), ReadAll(data));
        // No file named after the part following the backslash may appear, either beside the
        // images or in the work folder.
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("slash.bmp"))));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("work/slash.bmp"))));
    }
}

// ---- What extraction writes ---------------------------------------------------

class Extraction : public Hostile {
protected:
    // A stego BMP holding three blocks of data, and a copy of it whose last
    // blocks are damaged.
    void SetUp() override {
        // 61,000 bytes of noise fill two of the 20,480-byte blocks named in the disk cases and
        // part of a third.
        Hostile::SetUp();
        data_ = Noise(61000, 11);
        WriteAll(path(QStringLiteral("data.bin")), data_);
        const QString original = carrier("kodim07-colour.png", QStringLiteral("photo.bmp"));
        ASSERT_TRUE(run(hiding(original, path(QStringLiteral("stego.bmp")),
                               path(QStringLiteral("data.bin"))))
                        .ok());
        QByteArray damaged = ReadAll(path(QStringLiteral("stego.bmp")));
        // Damage starts 55% of the way into the pixel data. For the 768 x 512 colour photo the BMP
        // is 54 + 1,179,648 bytes, so bits flip from byte 648,860 onward for 200,000 bytes, and
        // the blocks before that are expected to read back.
        const qsizetype from = 54 + (damaged.size() - 54) * 55 / 100;
        for (qsizetype i = from; i < from + 200000; ++i) {
            damaged[i] = static_cast<char>(damaged[i] ^ 1);
        }
        WriteAll(path(QStringLiteral("damaged.bmp")), damaged);
    }
    QByteArray data_;
};

// A failed extraction keeps the target's bytes and mode. The blocks that checked out go to a
// .partial file beside it, whose size is a whole number of blocks and whose bytes are a prefix of
// the data.
TEST_F(Extraction, AFailureKeepsTheFileAndTheGoodBlocksBesideIt) {
    const QString target = path(QStringLiteral("notes.bin"));
    WriteAll(target, "the user's old notes", 0600);
    const Outcome o = run(extracting(path(QStringLiteral("damaged.bmp")), target));
    EXPECT_EQ(o.ending, Ending::Failed);
    EXPECT_LT(o.status, 0);
    EXPECT_EQ(ReadAll(target), QByteArray("the user's old notes"));
    EXPECT_EQ(ModeOf(target), 0600u);
    ASSERT_EQ(o.partial, target + QStringLiteral(".partial"));
    const QByteArray partial = ReadAll(o.partial);
    EXPECT_GT(partial.size(), 0);
    EXPECT_LT(partial.size(), data_.size());
    EXPECT_EQ(partial.size() % OMBRA_MESSAGE_BLOCK_BYTES, 0);
    EXPECT_EQ(partial, data_.left(partial.size())) << "only blocks that checked out";
    EXPECT_EQ(o.data_bytes, partial.size());
    EXPECT_EQ(ModeOf(o.partial), 0600u) << "no wider than the file it stands for";
    // The partial file is the only file the outcome reports as written.
    EXPECT_EQ(o.written, QStringList{o.partial});
    EXPECT_TRUE(
        o.text.contains(QStringLiteral("The first %1 bytes of the data were recovered into %2.")
                            .arg(GroupedNumber(partial.size()), o.partial)))
        << o.text.toStdString();
    EXPECT_TRUE(o.text.contains(QStringLiteral("The file %1 was left as it was.").arg(target)));
    EXPECT_TRUE(o.report.join(' ').contains(o.partial));

    // Again: the earlier partial file is not replaced either.
    const Outcome again = run(extracting(path(QStringLiteral("damaged.bmp")), target));
    // A second failure picks the next free name, .partial.1, and leaves the first partial file as
    // it was.
    EXPECT_EQ(again.partial, target + QStringLiteral(".partial.1"));
    EXPECT_EQ(ReadAll(target + QStringLiteral(".partial")), partial);
}

// With the wrong key, extraction reports OMBRA_E_NOTHING_EXTRACTED, keeps the target and creates
// no partial file.
TEST_F(Extraction, AWrongKeyLeavesTheFileAndKeepsNothing) {
    const QString target = path(QStringLiteral("notes.bin"));
    WriteAll(target, "the user's old notes", 0600);
    const Outcome o = run(extracting(path(QStringLiteral("stego.bmp")), target),
                          QStringLiteral("not the key, but long enough"));
    EXPECT_EQ(o.status, OMBRA_E_NOTHING_EXTRACTED);
    EXPECT_EQ(ReadAll(target), QByteArray("the user's old notes"));
    EXPECT_TRUE(o.partial.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".partial")));
}

// A folder whose path leaves no room for a temporary name within the
// engine's 255 bytes: extraction once wrote straight into the data file
// there, and a wrong key emptied it.
TEST_F(Extraction, ADeepFolderStillWritesBesideTheFile) {
    QString deep = dir_.path();
    // Each /deeper adds 7 bytes until the folder is at least 240 bytes long; the assertion below
    // requires the target to stay within 255 bytes.
    while (QFile::encodeName(deep).size() < 240) {
        deep += QStringLiteral("/deeper");
    }
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString target = deep + QStringLiteral("/notes.bin");
    ASSERT_LE(QFile::encodeName(target).size(), 255);
    WriteAll(target, "the user's old notes", 0600);
    const Outcome wrong = run(extracting(path(QStringLiteral("stego.bmp")), target),
                              QStringLiteral("not the key, but long enough"));
    EXPECT_EQ(wrong.status, OMBRA_E_NOTHING_EXTRACTED);
    EXPECT_EQ(ReadAll(target), QByteArray("the user's old notes"));
    // With the right key, the same deep target is replaced and keeps mode 0600, and nothing else
    // remains in the deep folder.
    const Outcome right = run(extracting(path(QStringLiteral("stego.bmp")), target));
    ASSERT_TRUE(right.ok()) << right.text.toStdString();
    EXPECT_EQ(ReadAll(target), data_);
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_TRUE(LeftBehind(deep).isEmpty());
}

// A successful extraction replaces the content but keeps the existing 0640 mode.
TEST_F(Extraction, ASuccessReplacesTheFileAndKeepsItsMode) {
    const QString target = path(QStringLiteral("notes.bin"));
    WriteAll(target, "old", 0640);
    const Outcome o = run(extracting(path(QStringLiteral("stego.bmp")), target));
    ASSERT_TRUE(o.ok()) << o.text.toStdString();
    EXPECT_EQ(ReadAll(target), data_);
    EXPECT_EQ(ModeOf(target), 0640u);
}

// ---- Outputs that are there already -----------------------------------------------

struct OutputCase {
    const char *label;
    bool hide;
    const char *format;  // of the stego image
    const char *state;   // "mode0600", "symlink", "new"
};

class Outputs : public Hostile, public ::testing::WithParamInterface<OutputCase> {};

// An existing output, or the file a symbolic link at the output points to, is replaced only by a
// complete result and keeps its mode; a new output gets NewFileMode().
TEST_P(Outputs, ChangeOnlyByACompleteResult) {
    const OutputCase c = GetParam();
    const QString kind = QString::fromLatin1(c.format);
    const QString original = carrier("kodim03-colour.png", QStringLiteral("photo.") + kind);
    const QString data = path(QStringLiteral("data.bin"));
    WriteAll(data, Noise(8000, 3));
    QString stego = path(QStringLiteral("stego.") + kind);
    // Extraction cases first need a stego image, made by a hide with no existing output.
    if (!c.hide) {
        ASSERT_TRUE(run(hiding(original, stego, data)).ok());
    }
    const QString output = c.hide ? stego : path(QStringLiteral("back.bin"));
    // The target of the symbolic-link case: a file of the same name in the real folder.
    const QString real = path(QStringLiteral("real/") + NamePart(output));
    const std::string state = c.state;
    uint32_t expected_mode = NewFileMode();
    if (state == "mode0600") {
        WriteAll(output, "old", 0600);
        expected_mode = 0600;
    } else if (state == "symlink") {
        QDir().mkpath(path(QStringLiteral("real")));
        WriteAll(real, "old", 0640);
        expected_mode = 0640;
        if (c.hide) {
            QFile::remove(output);
        }
        ASSERT_TRUE(QFile::link(real, output));
    }
    // Runs the hide or the extraction against the prepared output.
    const Outcome o = run(c.hide ? hiding(original, output, data) : extracting(stego, output));
    ASSERT_TRUE(o.ok()) << o.text.toStdString();
    if (state == "symlink") {
        // Writing through the link leaves the link in place, pointing at the same file, and leaves
        // no other file in the real folder.
        EXPECT_TRUE(QFileInfo(output).isSymLink()) << "the link stays";
        EXPECT_EQ(QFileInfo(output).symLinkTarget(), real);
        EXPECT_TRUE(LeftBehind(path(QStringLiteral("real"))).isEmpty());
    }
    EXPECT_EQ(ModeOf(output), expected_mode);
    // A hide's result is proven by extracting from it and comparing with the data.
    if (c.hide) {
        EXPECT_EQ(run(extracting(output, path(QStringLiteral("check.bin")))).ending, Ending::Done);
        EXPECT_EQ(ReadAll(path(QStringLiteral("check.bin"))), ReadAll(data));
    } else {
        EXPECT_EQ(ReadAll(output), ReadAll(data));
    }
}

// Each case's label becomes the name of its generated test.
INSTANTIATE_TEST_SUITE_P(
    States, Outputs,
    ::testing::Values(OutputCase{"HidePngOver0600", true, "png", "mode0600"},
                      OutputCase{"HideBmpOver0600", true, "bmp", "mode0600"},
                      OutputCase{"HidePngThroughALink", true, "png", "symlink"},
                      OutputCase{"HideBmpThroughALink", true, "bmp", "symlink"},
                      OutputCase{"HideNewPng", true, "png", "new"},
                      OutputCase{"ExtractOver0600", false, "png", "mode0600"},
                      OutputCase{"ExtractThroughALink", false, "bmp", "symlink"},
                      OutputCase{"ExtractNew", false, "png", "new"}),
    [](const auto &p) { return std::string(p.param.label); });

// ---- Refused at once -------------------------------------------------------------------

struct RefusalCase {
    const char *label;
    const char *text;
};

class Refusals : public Hostile, public ::testing::WithParamInterface<RefusalCase> {};

// Each is refused before anything is converted or written, and every file
// stays as it was (a FIFO is never opened: that would wait for a writer).
TEST_P(Refusals, BeforeAnythingIsWritten) {
    // The label picks the hostile input. A completed hide first supplies a stego image, and a FIFO
    // sits at fifo.png in every case.
    const std::string label = GetParam().label;
    const QString original = carrier("kodim03-colour.png", QStringLiteral("photo.png"));
    const QString data = path(QStringLiteral("data.bin"));
    WriteAll(data, Noise(4000, 9));
    const QString stego = path(QStringLiteral("stego.png"));
    ASSERT_TRUE(run(hiding(original, stego, data)).ok());
    const QString fifo = path(QStringLiteral("fifo.png"));
    ASSERT_TRUE(test::MakeFifo(fifo));
    OperationRequest r;
    if (label == "FifoImageToHideIn") {
        r = hiding(fifo, path(QStringLiteral("out.png")), data);
    } else if (label == "FifoDataFile") {
        r = hiding(original, path(QStringLiteral("out.png")), fifo);
    } else if (label == "FifoStegoImage") {
        r = extracting(fifo, path(QStringLiteral("back.bin")));
    } else if (label == "DeviceAsImage") {
        r = extracting(QStringLiteral("/dev/zero"), path(QStringLiteral("back.bin")));
    } else if (label == "FifoAtTheOutput") {
        r = hiding(original, fifo, data);
    } else if (label == "DeviceAtTheOutput") {
        r = hiding(original, QStringLiteral("/dev/null"), data);
    } else if (label == "FolderAtTheOutput") {
        QDir().mkdir(path(QStringLiteral("folder.png")));
        r = hiding(original, path(QStringLiteral("folder.png")), data);
    } else if (label == "DanglingLinkAtTheOutput") {
        QFile::link(path(QStringLiteral("nowhere.png")), path(QStringLiteral("dangling.png")));
        r = hiding(original, path(QStringLiteral("dangling.png")), data);
    } else if (label == "OutputIsTheDataFile") {
        r = hiding(original, data, data);
    } else if (label == "OutputIsAHardLinkOfTheDataFile") {
        // A hard link gives the data file a second name, so the clash cannot be seen from the
        // paths alone.
        EXPECT_EQ(::link(QFile::encodeName(data).constData(),
                         QFile::encodeName(path(QStringLiteral("hard.png"))).constData()),
                  0);
        r = hiding(original, path(QStringLiteral("hard.png")), data);
    } else if (label == "OutputLinksToTheOriginal") {
        QFile::link(original, path(QStringLiteral("link.png")));
        r = hiding(original, path(QStringLiteral("link.png")), data);
    } else if (label == "ExtractionOverTheStegoImage") {
        r = extracting(stego, stego);
    } else if (label == "ExtractionOverALinkToTheStegoImage") {
        // back.bin is made a link to the stego image, so writing the extracted data there would
        // write into the image being read.
        QFile::link(stego, path(QStringLiteral("back.bin")));
        r = extracting(stego, path(QStringLiteral("back.bin")));
    }
    // Contents are read before the run so the checks afterwards can show nothing changed; none of
    // these reads touches the FIFO.
    const QByteArray stego_before = ReadAll(stego);
    const QByteArray data_before = ReadAll(data);
    const QByteArray original_before = ReadAll(original);
    const Outcome o = run(r);
    EXPECT_EQ(o.ending, Ending::Refused);
    EXPECT_TRUE(o.text.contains(QString::fromUtf8(GetParam().text))) << o.text.toStdString();
    // No Converting step may be reported: the refusal has to come before any conversion.
    EXPECT_FALSE(host_.steps.contains(RunStep::Converting));
    EXPECT_EQ(ReadAll(stego), stego_before);
    EXPECT_EQ(ReadAll(data), data_before);
    EXPECT_EQ(ReadAll(original), original_before);
    EXPECT_TRUE(workingFolderEmpty());
}

// Each label is paired with the text its refusal must contain.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"FifoImageToHideIn",
                    "The original (input) file is a FIFO (named pipe), not a regular file."},
        RefusalCase{"FifoDataFile",
                    "The file containing the data to be hidden is a FIFO (named pipe), not a "
                    "regular file."},
        RefusalCase{"FifoStegoImage",
                    "The stego (input) file is a FIFO (named pipe), not a regular file."},
        RefusalCase{"DeviceAsImage", "The stego (input) file is a device, not a regular file."},
        RefusalCase{"FifoAtTheOutput",
                    "The output image file is a FIFO (named pipe), not a regular file."},
        RefusalCase{"DeviceAtTheOutput", "The output image file is a device, not a regular file."},
        RefusalCase{"FolderAtTheOutput", "The output image file is a folder, not a regular file."},
        RefusalCase{"DanglingLinkAtTheOutput",
                    "The output image file is a symbolic link to a missing file"},
        RefusalCase{"OutputIsTheDataFile", "The output image file cannot be the data file."},
        RefusalCase{"OutputIsAHardLinkOfTheDataFile",
                    "The output image file cannot be the data file."},
        RefusalCase{"OutputLinksToTheOriginal",
                    "The output file cannot be the same as the input file."},
        RefusalCase{"ExtractionOverTheStegoImage", "cannot be the stego (input) file."},
        RefusalCase{"ExtractionOverALinkToTheStegoImage", "cannot be the stego (input) file."}),
    [](const auto &p) { return std::string(p.param.label); });

// ---- Disks that are full or read-only ---------------------------------------------------

struct DiskCase {
    const char *label;
    const char *text;  // in the outcome's text
    int32_t status;
};

class Disks : public Hostile, public ::testing::WithParamInterface<DiskCase> {};

// Each storage failure must end Failed with the expected status and text, and the text must not
// contain any of four misleading phrases. The user's kept file must be unchanged and, when
// mounted, the mount must be empty.
TEST_P(Disks, FailuresNameWhatFailed) {
    const std::string label = GetParam().label;
    const QString original = carrier("kodim03-colour.png", QStringLiteral("photo.png"));
    const QString data = path(QStringLiteral("data.bin"));
    WriteAll(data, Noise(30000, 5));
    const QString stego = path(QStringLiteral("stego.png"));
    ASSERT_TRUE(run(hiding(original, stego, data)).ok());

    const QString mnt = path(QStringLiteral("mnt"));
    // The default size of the temporary file system is 200 KiB; some cases change it below.
    qint64 size = 200 * 1024;
    bool read_only = false;
    if (label == "StegoToAReadOnlyFolder") {
        read_only = true;
    } else if (label == "ExtractionFillsTheDisk") {
        size = 24 * 1024;
    } else if (label == "FirstBlockFillsTheDisk") {
        size = 16 * 1024;  // less than the first block of 20,480 bytes
    } else if (label == "WorkingFolderTooSmallToHide" ||
               label == "WorkingFolderTooSmallToExtract") {
        // 1 MiB, which the expected outcome says is too little for the working folder.
        size = 1024 * 1024;
    }
    OperationRequest r;
    QString kept;  // a file of the user's that must stay as it was
    // Mounts a size-limited file system at mnt, read-only when asked.
    test::Tmpfs fs(mnt, size, read_only);
    // Three cases do not use the mount, so they run even where mounting fails; all the others are
    // skipped in that situation.
    if (label != "StegoToAMissingFolder" && label != "ConvertedImageCannotBeWritten" &&
        label != "WorkingFolderIsGone" && !fs.ok()) {
        GTEST_SKIP() << fs.whyNot().toStdString();
    }
    if (label == "StegoToAReadOnlyFolder") {
        r = hiding(original, mnt + QStringLiteral("/st.png"), data);
    } else if (label == "StegoToAMissingFolder") {
        r = hiding(original, path(QStringLiteral("missing/st.png")), data);
    } else if (label == "StegoPngFillsTheDisk") {
        // kept holds old bytes at the output, and the failed run must leave them as they were.
        kept = mnt + QStringLiteral("/st.png");
        WriteAll(kept, "keep me");
        r = hiding(original, kept, data);
    } else if (label == "StegoBmpFillsTheDisk") {
        kept = mnt + QStringLiteral("/st.bmp");
        WriteAll(kept, "keep me");
        r = hiding(carrier("kodim03-colour.png", QStringLiteral("photo.bmp")), kept, data);
    } else if (label == "ExtractionFillsTheDisk" || label == "FirstBlockFillsTheDisk") {
        kept = mnt + QStringLiteral("/back.bin");
        WriteAll(kept, "keep me");
        r = extracting(stego, kept);
    } else if (label == "WorkingFolderTooSmallToHide") {
        // The working folder moves onto the small mount, written with a trailing slash like the
        // folder restored at the end.
        state_.velta_folder = mnt + QLatin1Char('/');
        r = hiding(original, path(QStringLiteral("st2.png")), data);
    } else if (label == "WorkingFolderTooSmallToExtract") {
        state_.velta_folder = mnt + QLatin1Char('/');
        r = extracting(stego, path(QStringLiteral("back.bin")));
    } else if (label == "ConvertedImageCannotBeWritten") {
        // Something else holds the converted image's name in the working
        // folder: the conversion fails, and says so.
        QDir().mkpath(path(QStringLiteral("work/stego.bmp")));
        // A folder at work/stego.bmp sits where the converted image would go, so the conversion
        // fails.
        r = extracting(stego, path(QStringLiteral("back.bin")));
    } else if (label == "WorkingFolderIsGone") {
        // Removed while the window was open (a cleaner of temporary files).
        state_.velta_folder = path(QStringLiteral("gone/"));
        // The working folder path names a folder that does not exist.
        r = hiding(original, path(QStringLiteral("st3.png")), data);
    }
    // In cases with no kept file, this reads an empty path and gets an empty array.
    const QByteArray kept_before = ReadAll(kept);
    const Outcome o = run(r);
    EXPECT_EQ(o.ending, Ending::Failed);
    EXPECT_EQ(o.status, GetParam().status) << o.text.toStdString();
    EXPECT_TRUE(o.text.contains(QString::fromUtf8(GetParam().text))) << o.text.toStdString();
    EXPECT_FALSE(o.text.contains(QStringLiteral("unsuitable"))) << o.text.toStdString();
    EXPECT_FALSE(o.text.contains(QStringLiteral("stego key"))) << o.text.toStdString();
    EXPECT_FALSE(o.text.contains(QStringLiteral("Unknown error"))) << o.text.toStdString();
    EXPECT_FALSE(o.text.contains(QStringLiteral("/proc/self"))) << o.text.toStdString();
    if (!kept.isEmpty()) {
        EXPECT_EQ(ReadAll(kept), kept_before);
    }
    // Leftovers on the mount are checked only when it was actually mounted.
    if (fs.ok()) {
        EXPECT_TRUE(LeftBehind(mnt).isEmpty()) << LeftBehind(mnt).join(' ').toStdString();
    }
    // Any partial file left by a full disk must hold the start of the data, data_bytes long.
    if (label == "ExtractionFillsTheDisk" && !o.partial.isEmpty()) {
        EXPECT_EQ(ReadAll(o.partial), ReadAll(data).left(o.data_bytes));
    }
    // Restores the working folder and removes the blocking folder before the fixture's teardown
    // checks for leftovers; rmdir does nothing when that folder is absent.
    state_.velta_folder = path(QStringLiteral("work/"));
    QDir().rmdir(path(QStringLiteral("work/stego.bmp")));
}

// Each label is paired with the text the outcome must hold and the status it must end with.
INSTANTIATE_TEST_SUITE_P(
    Table, Disks,
    ::testing::Values(
        DiskCase{"StegoToAReadOnlyFolder", "Read-only file system", kStatusPlacementFailed},
        DiskCase{"StegoToAMissingFolder", "No such file or directory", kStatusPlacementFailed},
        DiskCase{"StegoPngFillsTheDisk", "Unable to write the stego image", kStatusPlacementFailed},
        DiskCase{"StegoBmpFillsTheDisk", "No space left on device", kStatusPlacementFailed},
        DiskCase{"ExtractionFillsTheDisk", "unable to write to data file", OMBRA_E_MESSAGE_WRITE},
        // The engine reports a first block it could not write as nothing
        // extracted, which would blame the key.
        DiskCase{"FirstBlockFillsTheDisk", "No space left on device", OMBRA_E_MESSAGE_WRITE},
        DiskCase{"WorkingFolderTooSmallToHide",
                 "There is not enough free space in the working folder", kStatusWorkingFolderFull},
        DiskCase{"WorkingFolderTooSmallToExtract", "bytes are needed", kStatusWorkingFolderFull},
        DiskCase{"ConvertedImageCannotBeWritten", "could not be converted",
                 kStatusConversionFailed},
        DiskCase{"WorkingFolderIsGone", "gone/photo.bmp: No such file or directory",
                 kStatusConversionFailed}),
    [](const auto &p) { return std::string(p.param.label); });

}  // namespace
}  // namespace velta
