/*
 * Tests the 13-line settings file, both as bytes through ParseSettings and FormatSettings and on
 * disk through WriteSettingsFile and LoadSettingsFile. kHandWritten is the reference text: CRLF
 * line ends, #TRUE#/#FALSE# words, quoted strings and a bare colour number. The parser applies
 * lines in order and stops at the first one it cannot read, while linesApplied says how far it
 * got. The on-disk cases cover text encodings, refused paths, links placed by another user, and
 * files that are not settings files at all, each of which must leave the entries at their
 * defaults.
 */
#include "persist/settings_file.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velta {
namespace {

// As the original platform's program writes it.
const QByteArray kHandWritten =
    "#FALSE#\r\n#TRUE#\r\n\"1\"\r\n\"0\"\r\n\"C:\\data\\notes.txt\"\r\n\"C:\\img\\a.png\"\r\n"
    "\"C:\\img\\s.png\"\r\n\"C:\\out\\n.txt\"\r\n\"\"\r\n\"C:\\img\\s2.png\"\r\n14737632\r\n"
    "\"1\"\r\n#FALSE#\r\n";

// All 13 lines map onto fields, and formatting those fields must give back the identical bytes,
// CRLFs included.
TEST(SettingsFile, HandWrittenFileLoadsAndWritesBackIdentically) {
    SettingsEntries e;
    const SettingsReadResult r = ParseSettings(kHandWritten, e);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.linesApplied, 13);
    EXPECT_FALSE(e.hide);
    EXPECT_TRUE(e.png);
    EXPECT_TRUE(e.openAfterExtraction);
    EXPECT_FALSE(e.warnOnOverwrite);
    EXPECT_EQ(e.modeFields[0][0], QStringLiteral("C:\\data\\notes.txt"));
    EXPECT_EQ(e.modeFields[1][2], QStringLiteral("C:\\img\\s2.png"));
    EXPECT_TRUE(e.modeFields[1][1].isEmpty());
    EXPECT_EQ(e.backColor, kGreyWindowColour);
    EXPECT_TRUE(e.displayInBrowser);
    EXPECT_FALSE(e.horizontal);
    QByteArray bytes;
    QString err;
    ASSERT_TRUE(FormatSettings(e, bytes, err));
    EXPECT_EQ(bytes, kHandWritten);
}

TEST(SettingsFile, TwelveLinesApplyThenReportInvalid) {
    SettingsEntries e;
    e.horizontal = true;
    // lastIndexOf finds the final #FALSE#, so the cut keeps the first 12 lines with their CRLFs.
    const QByteArray twelve = kHandWritten.left(kHandWritten.lastIndexOf("#FALSE#"));
    const SettingsReadResult r = ParseSettings(twelve, e);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.linesApplied, 12);
    EXPECT_TRUE(e.displayInBrowser);
    EXPECT_TRUE(e.horizontal);  // line 13 never read
}

// Any colour other than the grey value loads as kDefaultWindowColour and the file stays valid.
TEST(SettingsFile, ColourOtherThanGreyLoadsAsDefault) {
    for (const char *colour : {"255", "0", "11071161"}) {
        QByteArray bytes = kHandWritten;
        bytes.replace("14737632", colour);
        SettingsEntries e;
        e.backColor = kGreyWindowColour;
        EXPECT_TRUE(ParseSettings(bytes, e).valid);
        EXPECT_EQ(e.backColor, kDefaultWindowColour) << colour;
    }
}

TEST(SettingsFile, UnreadableColourStopsAtLineEleven) {
    QByteArray bytes = kHandWritten;
    bytes.replace("14737632", "green");
    SettingsEntries e;
    const SettingsReadResult r = ParseSettings(bytes, e);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.linesApplied, 10);
    EXPECT_FALSE(e.displayInBrowser);
}

TEST(SettingsFile, UnknownWordsAreFalse) {
    QByteArray bytes = kHandWritten;
    bytes.replace("#TRUE#", "True");
    // Both quoted "1" lines, 3 and 12, become "yes".
    bytes.replace("\"1\"", "\"yes\"");
    SettingsEntries e;
    EXPECT_TRUE(ParseSettings(bytes, e).valid);
    EXPECT_FALSE(e.png);
    EXPECT_FALSE(e.openAfterExtraction);
    EXPECT_FALSE(e.displayInBrowser);
}

class SettingsFileOnDisk : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    // dir_ is declared first, so it already exists when filePath builds path_ from it.
    QString path_ = dir_.filePath(QStringLiteral("job.velta"));
};

// Writes both modes with paths that need different encodings, then checks that each field and flag
// reads back unchanged.
TEST_F(SettingsFileOnDisk, RoundTripsBothModesAndPathEncodings) {
    SettingsEntries out;
    out.hide = false;
    out.png = false;
    out.warnOnOverwrite = false;
    out.modeFields[0][0] = QStringLiteral("/home/u/été.txt");  // fits Windows-1252
    out.modeFields[0][1] = QStringLiteral("/home/u/a b.png");
    out.modeFields[0][2] = QStringLiteral("/home/u/s.png");
    out.modeFields[1][0] = QStringLiteral("/home/u/\u0434\u043e\u043c.bin");  // needs UTF-8
    out.modeFields[1][2] = QStringLiteral("/home/u/x.bmp");
    out.displayInBrowser = true;
    out.horizontal = false;
    QString err;
    ASSERT_TRUE(WriteSettingsFile(path_, out, err)) << err.toStdString();
    const SettingsLoad loaded = LoadSettingsFile(path_);
    ASSERT_TRUE(loaded.ok) << loaded.problem.toStdString();
    const SettingsEntries &in = loaded.entries;
    for (int m = 0; m < 2; ++m) {
        for (int f = 0; f < 3; ++f) {
            EXPECT_EQ(in.modeFields[m][f], out.modeFields[m][f]) << m << f;
        }
    }
    EXPECT_EQ(in.hide, out.hide);
    EXPECT_EQ(in.png, out.png);
    EXPECT_EQ(in.warnOnOverwrite, out.warnOnOverwrite);
    EXPECT_EQ(in.displayInBrowser, out.displayInBrowser);
    EXPECT_EQ(in.horizontal, out.horizontal);
}

TEST_F(SettingsFileOnDisk, Windows1252FileReads) {
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray bytes = kHandWritten;
    // The raw byte E9 makes the file invalid as UTF-8, so the loader must read it as Windows-1252
    // and give é.
    bytes.replace("notes", "n\xE9tes");
    f.write(bytes);
    f.close();
    const SettingsLoad loaded = LoadSettingsFile(path_);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.entries.modeFields[0][0], QStringLiteral("C:\\data\\n\u00e9tes.txt"));
}

// Windows-1252 bytes that happen to spell valid UTF-8 ("Ã©" is C3 A9, UTF-8
// for "é") would come back as other letters.
TEST_F(SettingsFileOnDisk, PathsWhoseCodePageBytesLookLikeUtf8RoundTrip) {
    SettingsEntries out;
    out.modeFields[0][0] = QStringLiteral("/home/u/\u00c3\u00a9t\u00c3\u00a9.txt");
    QString err;
    ASSERT_TRUE(WriteSettingsFile(path_, out, err)) << err.toStdString();
    const SettingsLoad loaded = LoadSettingsFile(path_);
    ASSERT_TRUE(loaded.ok);
    // The loader must not take these bytes as UTF-8, or the path would not match what was written.
    EXPECT_EQ(loaded.entries.modeFields[0][0], out.modeFields[0][0]);
}

// A double quote cannot sit inside a quoted field, so the write is refused with a message and the
// earlier file must still load.
TEST_F(SettingsFileOnDisk, UnstorablePathIsRefusedAndOldFileKept) {
    SettingsEntries good;
    QString err;
    ASSERT_TRUE(WriteSettingsFile(path_, good, err));
    SettingsEntries bad;
    bad.modeFields[0][0] = QStringLiteral("/home/u/say \"hi\".txt");
    EXPECT_FALSE(WriteSettingsFile(path_, bad, err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_TRUE(LoadSettingsFile(path_).ok);
}

// Saved as every output is: another user's link in a shared folder such
// as /tmp is not followed to a file of the one saving.
TEST_F(SettingsFileOnDisk, ALinkPlantedInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a link to another user";
    }
    const QString precious = dir_.filePath(QStringLiteral("precious"));
    {
        QFile f(precious);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root's own");
    }
    const QString shared = dir_.filePath(QStringLiteral("shared"));
    // 01777 means world-writable with the sticky bit, as on /tmp; chmod follows mkdir because the
    // umask can strip bits from the mode given to mkdir.
    ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString link = shared + QStringLiteral("/job.velta");
    ASSERT_TRUE(QFile::link(precious, link));
    // lchown changes the owner of the link itself, not of precious, which root still owns.
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
    QString err;
    EXPECT_FALSE(WriteSettingsFile(link, SettingsEntries(), err));
    EXPECT_TRUE(err.startsWith(link + QStringLiteral(" is a symbolic link that another user owns")))
        << err.toStdString();
    QFile f(precious);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The refused write must have left the target's bytes untouched.
    EXPECT_EQ(f.readAll(), QByteArray("root's own"));
}

// Anything but a settings file gives nothing, and says why: a remembered
// path naming a device once crashed the window at every start, a FIFO hung
// it, and a foreign file switched half the window before it was refused.
TEST_F(SettingsFileOnDisk, WhatIsNoSettingsFileGivesNothingAndSaysWhy) {
    const QString fifo = dir_.filePath(QStringLiteral("pipe.velta"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir_.filePath(QStringLiteral("huge.velta"));
    {
        QFile f(huge);
        // qint64{2} << 30 is 2147483648, the length the expected message quotes, and resize
        // reserves it without writing any data.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64{2} << 30));  // sparse
    }
    const auto file = [&](const char *name, const QByteArray &bytes) {
        const QString path = dir_.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    QByteArray noise(20000, '\0');
    // A fixed seed, 7, gives the same noise every run; 20000 / 4 = 5000 words fill the buffer.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QByteArray unreadable_colour = kHandWritten;
    unreadable_colour.replace("14737632", "green");
    const struct {
        QString path;
        QString says;
    } cases[] = {
        {fifo, fifo + QStringLiteral(" is a FIFO (named pipe), not a settings file.")},
        {QStringLiteral("/dev/zero"),
         QStringLiteral("/dev/zero is a device, not a settings file.")},
        {QStringLiteral("/dev/urandom"),
         QStringLiteral("/dev/urandom is a device, not a settings file.")},
        {dir_.path(), dir_.path() + QStringLiteral(" is a folder, not a settings file.")},
        {huge, huge + QStringLiteral(" is 2147483648 bytes long, too long for a settings file.")},
        {file("noise.velta", noise),
         dir_.filePath(QStringLiteral("noise.velta")) + QStringLiteral(" is not a text file.")},
        {file("twelve.velta", kHandWritten.left(kHandWritten.lastIndexOf("#FALSE#"))),
         dir_.filePath(QStringLiteral("twelve.velta")) +
             QStringLiteral(" has 12 of the 13 lines of a settings file.")},
        {file("green.velta", unreadable_colour), QStringLiteral("Line 11 of ") +
                                                     dir_.filePath(QStringLiteral("green.velta")) +
                                                     QStringLiteral(" cannot be read.")},
        {dir_.filePath(QStringLiteral("none")),
         dir_.filePath(QStringLiteral("none")) + QStringLiteral(": No such file or directory")},
    };
    // A watchdog thread runs beside each load.
    for (const auto &c : cases) {
        // Were the FIFO opened to be read, it would wait for a writer: one
        // comes after ten seconds, and the case fails.
        std::atomic<bool> done{false};
        std::atomic<bool> hung{false};
        std::thread writer([&] {
            // 1000 sleeps of 10 ms each make the ten-second limit, checked between sleeps.
            for (int i = 0; i < 1000 && !done; ++i) ::usleep(10000);
            // Only in the FIFO case does opening the FIFO for writing release a reader stuck in
            // open, and it marks the case as hung.
            if (!done && c.path == fifo) {
                hung = true;
                ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY));
            }
        });
        const SettingsLoad loaded = LoadSettingsFile(c.path);
        // done is set before join, so the watchdog exits within one 10 ms sleep.
        done = true;
        writer.join();
        EXPECT_FALSE(hung) << "waited on " << c.path.toStdString();
        EXPECT_FALSE(loaded.ok) << c.path.toStdString();
        EXPECT_EQ(loaded.problem, c.says);
        // hide and warnOnOverwrite true and an empty first field are the defaults, so none of the
        // file was applied.
        EXPECT_TRUE(loaded.entries.hide && loaded.entries.warnOnOverwrite &&
                    loaded.entries.modeFields[0][0].isEmpty())
            << "nothing of it given: " << c.path.toStdString();
    }
}

}  // namespace
}  // namespace velta
