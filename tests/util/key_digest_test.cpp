/*
 * Fixes how a typed key becomes a reduced key, a 64-byte engine key and a displayed checksum, and
 * checks the MD5 string digest and file signatures. Reduction drops spaces and tabs and
 * capitalises letters. Keys whose characters all exist in Windows-1252 use their code-page bytes,
 * which the hex tables lock byte for byte. Other keys are marked with a leading byte and, past 63
 * bytes of UTF-8, replaced by a SHA-256 digest, so that distinct keys never share an engine key.
 * The engine key repeats the key bytes until there are 64, then cuts there. The signature tests
 * use FileFixture's temporary folder.
 */
#include "util/digest.h"
#include "util/keyderivation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "file_fixture.h"

namespace velta {
namespace {

// A fixed value: any change to the checksum arithmetic shows here first.
TEST(KeyDerivation, ChecksumOfAbcIs7498) { EXPECT_EQ(KeyChecksum(QStringLiteral("ABC")), 7498); }

TEST(KeyDerivation, SpacesAndCaseDoNotMatter) {
    const QString typed = QStringLiteral(" abc def\tghi jkl mno p ");
    const QString plain = QStringLiteral("ABCDEFGHIJKLMNOP");
    // Spaces and tabs are removed anywhere in the key, not only at its ends, and letters are
    // capitalised. The engine key and the checksum then depend only on the reduced form.
    EXPECT_EQ(ReducedKey(typed), plain);
    EXPECT_EQ(EngineKey(typed), EngineKey(plain));
    EXPECT_EQ(KeyChecksum(ReducedKey(typed)), KeyChecksum(plain));
}

TEST(KeyDerivation, AdmissibleFromSixteenSignificantCharacters) {
    // Padding spaces do not count: fifteen letters are rejected however many spaces follow, and
    // sixteen are accepted.
    EXPECT_FALSE(KeyIsAdmissible(QStringLiteral("a b c d e f g h i j k l m n o          ")));
    EXPECT_TRUE(KeyIsAdmissible(QStringLiteral("a b c d e f g h i j k l m n o p")));
    EXPECT_FALSE(KeyIsAdmissible(QString()));
}

struct EngineKeyCase {
    int reducedLength;
};
class EngineKeyLength : public ::testing::TestWithParam<EngineKeyCase> {};

TEST_P(EngineKeyLength, DoublesThenCutsTo64) {
    QString k;
    for (int i = 0; i < GetParam().reducedLength; ++i) {
        k += QChar(u'A' + i % 26);
    }
    QByteArray expected = k.toLatin1();
    // For 20 characters the copy grows to 40, then 80, and is cut to 64: three whole copies plus
    // the first 4 letters.
    while (expected.size() < 64) {
        expected += expected;
    }
    const QByteArray key = EngineKey(k);
    ASSERT_EQ(key.size(), 64);
    EXPECT_EQ(key, expected.left(64));
}
INSTANTIATE_TEST_SUITE_P(Lengths, EngineKeyLength,
                         ::testing::Values(EngineKeyCase{16}, EngineKeyCase{20}, EngineKeyCase{33},
                                           EngineKeyCase{64}));

TEST(KeyDerivation, EmptyReducedKeyGivesEmptyEngineKey) {
    // A key of only spaces and tabs reduces to nothing and gives an empty engine key rather than
    // some 64-byte key.
    EXPECT_TRUE(EngineKey(QStringLiteral(" \t ")).isEmpty());
}

struct Cp1252Case {
    const char16_t *typed;
    QByteArray reducedBytes;
};
class Windows1252Key : public ::testing::TestWithParam<Cp1252Case> {};

TEST_P(Windows1252Key, ReducedKeyBytes) {
    // Reduced keys are turned into code-page bytes. ß has no single capital and stays itself. A
    // character with no code-page byte becomes one "?", even when it takes two UTF-16 units.
    EXPECT_EQ(Windows1252Bytes(ReducedKey(QString::fromUtf16(GetParam().typed))),
              GetParam().reducedBytes);
}
INSTANTIATE_TEST_SUITE_P(
    Letters, Windows1252Key,
    ::testing::Values(Cp1252Case{u"\u00e9t\u00e9", QByteArray("\xC9T\xC9")},  // é -> É
                      Cp1252Case{u"stra\u00dfe", QByteArray("STRA\xDF"
                                                            "E")},  // ß stays
                      Cp1252Case{u"\u00ff\u0153\u0161", QByteArray("\x9F\x8C\x8A")},
                      Cp1252Case{u"\u20ac5", QByteArray("\x80"
                                                        "5")},
                      // No Windows-1252 byte: one "?" per character, also
                      // outside the basic plane.
                      Cp1252Case{u"\u0434\U0001F600x", QByteArray("??X")}));

// ---- Keys of Windows-1252 characters: the original platform's bytes ----------

// Engine keys and checksums as the original platform makes them (and as this
// program made them before keys beyond Windows-1252 were told apart): a file
// hidden there under such a key opens here.
struct KnownKey {
    // label names the generated test, typed is the key as entered, and checksum and engine_hex are
    // the values expected for it.
    const char *label;
    const char16_t *typed;
    int checksum;
    const char *engine_hex;
};
class Windows1252EngineKey : public ::testing::TestWithParam<KnownKey> {};

TEST_P(Windows1252EngineKey, IsTheOriginalPlatformsKey) {
    const QString typed = QString::fromUtf16(GetParam().typed);
    // The engine key is compared as lowercase hex, byte for byte, with the table.
    EXPECT_EQ(EngineKey(typed).toHex(), QByteArray(GetParam().engine_hex));
    EXPECT_EQ(KeyChecksum(ReducedKey(typed)), GetParam().checksum);
}

// The last argument names each generated test after its label, so a failure shows which key broke.
INSTANTIATE_TEST_SUITE_P(
    Table, Windows1252EngineKey,
    ::testing::Values(
        KnownKey{"ascii", u"Correct horse battery staple 42", 5120,
                 "434f5252454354484f52534542415454455259535441504c453432434f5252454354484f52534542"
                 "415454455259535441504c453432434f5252454354484f52"},
        KnownKey{"spaces_and_tab", u" abc def\tghi jkl mno p ", 6304,
                 "4142434445464748494a4b4c4d4e4f504142434445464748494a4b4c4d4e4f504142434445464748"
                 "494a4b4c4d4e4f504142434445464748494a4b4c4d4e4f50"},
        KnownKey{"accents", u"\u00e9t\u00e9 \u00e0 la plage, pr\u00e8s du ch\u00e2teau", 4200,
                 "c954c9c04c41504c4147452c5052c85344554348c254454155c954c9c04c41504c4147452c5052c8"
                 "5344554348c254454155c954c9c04c41504c4147452c5052"},
        KnownKey{"sharp_s_stays", u"stra\u00dfenbahnhaltestelle", 6934,
                 "53545241df454e4241484e48414c54455354454c4c4553545241df454e4241484e48414c54455354"
                 "454c4c4553545241df454e4241484e48414c54455354454c"},
        KnownKey{"letters_above_0x80",
                 u"\u00ff\u0153\u0161\u017e\u00fe\u00f0\u00e6\u00f8\u00e5 extra letters", 1600,
                 "9f8c8a8eded0c6d8c545585452414c4554544552539f8c8a8eded0c6d8c545585452414c45545445"
                 "52539f8c8a8eded0c6d8c545585452414c4554544552539f"},
        KnownKey{"symbols_0x80_0x9f",
                 u"\u20ac\u2030\u2122\u201c\u201d\u2020\u2021\u2026 symbols 1252", 4736,
                 "808999939486878553594d424f4c5331323532808999939486878553594d424f4c53313235328089"
                 "99939486878553594d424f4c533132353280899993948687"},
        KnownKey{"control_codes_kept", u"\u0081\u008d\u008f\u0090\u009d control codes kept!", 4932,
                 "818d8f909d434f4e54524f4c434f4445534b45505421818d8f909d434f4e54524f4c434f4445534b"
                 "45505421818d8f909d434f4e54524f4c434f4445534b4550"},
        KnownKey{"sixty_four", u"0123456789012345678901234567890123456789012345678901234567890123",
                 6720,
                 "30313233343536373839303132333435363738393031323334353637383930313233343536373839"
                 "303132333435363738393031323334353637383930313233"},
        KnownKey{"signs",
                 u"\u00a9\u00ae\u00b0\u00b1\u00b2\u00b3\u00bc\u00bd\u00be\u00bf\u00a1\u00a7\u00b6"
                 u"\u00d7\u00f7\u00a4",
                 2881,
                 "a9aeb0b1b2b3bcbdbebfa1a7b6d7f7a4a9aeb0b1b2b3bcbdbebfa1a7b6d7f7a4a9aeb0b1b2b3bcbd"
                 "bebfa1a7b6d7f7a4a9aeb0b1b2b3bcbdbebfa1a7b6d7f7a4"},
        KnownKey{"twenty_one", u"ABCDEFGHIJKLMNOPQRSTU", 8156,
                 "4142434445464748494a4b4c4d4e4f5051525354554142434445464748494a4b4c4d4e4f50515253"
                 "54554142434445464748494a4b4c4d4e4f50515253545541"},
        // µ and ƒ have capitals outside the code page; they stay themselves,
        // as on the original platform (this program once made them "?").
        KnownKey{"micro_and_florin", u"\u00b5\u0192 micro and florin", 2818,
                 "b5834d4943524f414e44464c4f52494eb5834d4943524f414e44464c4f52494eb5834d4943524f41"
                 "4e44464c4f52494eb5834d4943524f414e44464c4f52494e"}),
    [](const auto &p) { return std::string(p.param.label); });

// Every Windows-1252 character from 0x21 up, reduced alone: its own byte,
// or its capital's.
TEST(KeyDerivation, EveryWindows1252CharacterKeepsItsByte) {
    const QByteArray expected = QByteArray::fromHex(
        "2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40414243444546474849"
        "4a4b4c4d4e4f505152535455565758595a5b5c5d5e5f604142434445464748494a4b4c4d4e4f505152"
        "535455565758595a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495969798998a9b"
        "8c9d8e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4"
        "c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfc0c1c2c3c4c5c6c7c8c9cacbcccd"
        "cecfd0d1d2d3d4d5d6f7d8d9dadbdcddde9f");
    // One expected byte for each of the 223 characters from 0x21 to 0xFF.
    ASSERT_EQ(expected.size(), 0xFF - 0x20);
    for (int b = 0x21; b <= 0xFF; ++b) {
        // Each byte is turned into its character, reduced alone, and turned back into key bytes.
        // It must match the table's byte at b - 0x21. std::hex prints a failing byte in hex.
        const QString c = FromWindows1252(QByteArray(1, static_cast<char>(b)));
        EXPECT_EQ(KeyBytes(ReducedKey(c)), expected.mid(b - 0x21, 1)) << std::hex << b;
    }
}

// The original doubling: a key that is another repeated is the same engine
// key. Kept for the files hidden with such keys.
TEST(KeyDerivation, RepeatedWindows1252KeysStayOneKey) {
    // Eight letters twice and four times both expand to the same 64 bytes, ABCDEFGH eight times,
    // because repetition cannot tell them apart.
    EXPECT_EQ(EngineKey(QStringLiteral("ABCDEFGHABCDEFGH")),
              EngineKey(QStringLiteral("ABCDEFGHABCDEFGHABCDEFGHABCDEFGH")));
}

// ---- Keys beyond Windows-1252: never one another's ------------------------------

TEST(KeyDerivation, KeysBeyondWindows1252AreMarkedUtf8) {
    const QString cyrillic = QStringLiteral("абвгдеёжзийклмно");
    // The first byte, 0x01, marks a key of UTF-8 bytes.
    QByteArray bytes("\x01");
    bytes += ReducedKey(cyrillic).toUtf8();
    EXPECT_EQ(KeyBytes(ReducedKey(cyrillic)), bytes);
    EXPECT_EQ(ReducedKey(cyrillic), QStringLiteral("АБВГДЕЁЖЗИЙКЛМНО"));  // case ignored here too
    QByteArray engine;
    // 1 + 16 × 2 = 33 bytes, repeated once to 66 and cut to 64. The marker appears again inside
    // the key.
    while (engine.size() < 64) {
        engine += bytes;
    }
    EXPECT_EQ(EngineKey(cyrillic), engine.left(64));
    // The checksum shown is the MD5 of the same bytes.
    const QByteArray d = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    // The 16 MD5 bytes are read as eight big-endian 16-bit words and summed. The sum is at most
    // 524,280, so it fits. mod 8999 + 1001 gives a checksum from 1001 to 9999.
    int32_t sum = 0;
    for (int k = 0; k < 8; ++k) {
        sum += static_cast<uint8_t>(d[2 * k]) * 65536 + static_cast<uint8_t>(d[2 * k + 1]);
    }
    EXPECT_EQ(KeyChecksum(ReducedKey(cyrillic)), sum % 8999 + 1001);
    // Past 63 bytes of UTF-8: the marker and the SHA-256 digest.
    const QString long_key = QStringLiteral("中").repeated(22);
    EXPECT_EQ(KeyBytes(long_key),
              QByteArray("\x02") +
                  QCryptographicHash::hash(long_key.toUtf8(), QCryptographicHash::Sha256));
}

TEST(KeyDerivation, DistinctKeysNeverShareAnEngineKey) {
    // 21 characters of 3 bytes each: 63 bytes, the longest kept as UTF-8. One more byte switches
    // to the digest.
    const QString cjk21 =
        QStringLiteral("中文密钥测试一二三四五六七八九十百千万亿兆");  // 63 UTF-8 bytes
    // Each pair aims at a way keys could collide: a key and itself repeated, a difference only at
    // the end of a long key, ß against SS, µ against Greek Μ, literal "?"s against unmappable
    // letters, and Windows-1252 text whose bytes equal a Cyrillic key's UTF-8.
    const QStringList keys = {
        QStringLiteral("абвгдеёжзийклмно"),
        QStringLiteral("пропропропропроп"),
        QStringLiteral("пропропропропроппропропропропроп"),  // the same, twice
        QStringLiteral("жжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжa"),
        QStringLiteral("жжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжb"),
        QStringLiteral("\U0001F600").repeated(16),
        QStringLiteral("\U0001F601").repeated(16),
        QStringLiteral("\U0001F600\U0001F601").repeated(8),
        QStringLiteral("中文密钥测试一二三四五六七八九十"),
        QStringLiteral("日本語の鍵を試す一二三四五六七八"),
        cjk21,
        cjk21 + QLatin1Char('A'),  // 64 bytes: the digest
        cjk21 + QLatin1Char('B'),
        cjk21 + QStringLiteral("万"),
        QStringLiteral("中").repeated(63) + QStringLiteral("一"),
        QStringLiteral("中").repeated(63) + QStringLiteral("二"),
        QStringLiteral("????????????????"),
        QStringLiteral("µ").repeated(16),
        QStringLiteral("Μ").repeated(16),  // Greek capital mu, µ's Unicode capital
        QStringLiteral("ƒ").repeated(16),
        QStringLiteral("Ƒ").repeated(16),
        QStringLiteral("ß").repeated(16),
        QStringLiteral("SS").repeated(8),
        QStringLiteral("abcdefghijklmnop"),
        QStringLiteral("abcdefghijklmnop\u00a0"),  // a no-break space is a character
        QStringLiteral("\u00a0abcdefghijklmnop"),
        // Windows-1252 text whose bytes are the UTF-8 of a Cyrillic key.
        QStringLiteral("Ð°").repeated(8),
        QStringLiteral("а").repeated(16),
        QStringLiteral("а").repeated(32),
    };
    // Maps each engine key to the first key that made it, so a collision names both keys.
    QHash<QByteArray, QString> seen;
    for (const QString &key : keys) {
        ASSERT_TRUE(KeyIsAdmissible(key)) << key.toStdString();
        const QByteArray engine = EngineKey(key);
        ASSERT_EQ(engine.size(), 64);
        EXPECT_FALSE(seen.contains(engine))
            << key.toStdString() << " opens the data of " << seen.value(engine).toStdString();
        seen.insert(engine, key);
    }
}

TEST(KeyDerivation, OnlySpacesAreTrimmed) {
    // Only U+0020 is trimmed, and only at the ends. No-break spaces and tabs are kept, and a key
    // of only spaces trims to empty.
    EXPECT_EQ(TrimSpaces(QStringLiteral("  a b  ")), QStringLiteral("a b"));
    EXPECT_EQ(TrimSpaces(QStringLiteral("\u00a0key\u00a0")), QStringLiteral("\u00a0key\u00a0"));
    EXPECT_EQ(TrimSpaces(QStringLiteral("\tkey \t")), QStringLiteral("\tkey \t"));
    EXPECT_EQ(TrimSpaces(QStringLiteral("   ")), QString());
}

TEST(Digest, StringDigestIsMd5OfCodePageBytes) {
    // The expected hex is the standard MD5 of "abc".
    EXPECT_EQ(StringDigest(QStringLiteral("abc")).toHex(),
              QByteArray("900150983cd24fb0d6963f7d28e17f72"));
    // The second argument limits the digest to the first characters: "abcdef" with 3 hashes as
    // "abc".
    EXPECT_EQ(StringDigest(QStringLiteral("abcdef"), 3), StringDigest(QStringLiteral("abc")));
    // "é" is hashed as its single code-page byte 0xE9, not as its two UTF-8 bytes.
    EXPECT_EQ(StringDigest(QStringLiteral("\u00e9")).toHex(),
              QCryptographicHash::hash("\xE9", QCryptographicHash::Md5).toHex());
}

class SignatureTest : public test::FileFixture {};

TEST_F(SignatureTest, MatchesMd5AroundTheBufferSize) {
    // Sizes cover one byte, exactly 16384, one byte over, and several buffers' worth, so the edges
    // of chunked reading are checked.
    for (const int size : {1, 16384, 16385, 40000}) {
        QByteArray content(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i) {
            content[i] = static_cast<char>(i * 7 + 3);
        }
        // code and err start at non-zero and non-empty values, to prove that success resets both.
        int32_t code = 99;
        QString err = QStringLiteral("x");
        const QString sig = DigitalSignature(write(QStringLiteral("f"), content), code, err);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(err.isEmpty());
        // The signature is the file's MD5 as uppercase hex.
        EXPECT_EQ(sig,
                  QString::fromLatin1(
                      QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper()))
            << size;
    }
}

TEST_F(SignatureTest, FailureCodes) {
    int32_t code = 0;
    QString err;
    // Each failure sets its own code: -1 for an empty file, -3 for "C:", -2 for a folder, -4 for
    // an empty path with no message, and a positive code with a message for a missing file.
    EXPECT_TRUE(DigitalSignature(write(QStringLiteral("empty"), {}), code, err).isEmpty());
    EXPECT_EQ(code, -1);
    EXPECT_EQ(err, QStringLiteral("Zero-length file"));
    DigitalSignature(QStringLiteral("C:"), code, err);
    EXPECT_EQ(code, -3);
    DigitalSignature(dir_.path() + QStringLiteral("/"), code, err);
    EXPECT_EQ(code, -2);
    EXPECT_EQ(err, QStringLiteral("Folder, not file"));
    DigitalSignature(QString(), code, err);
    EXPECT_EQ(code, -4);
    EXPECT_TRUE(err.isEmpty());
    EXPECT_TRUE(DigitalSignature(dir_.filePath(QStringLiteral("missing")), code, err).isEmpty());
    EXPECT_GT(code, 0);
    EXPECT_FALSE(err.isEmpty());
}

TEST_F(SignatureTest, Comparison) {
    const QString a = write(QStringLiteral("a"), "same bytes");
    const QString b = write(QStringLiteral("b"), "same bytes");
    const QString c = write(QStringLiteral("c"), "same bytez");
    int32_t code = 0;
    QString err;
    EXPECT_TRUE(SameDigitalSignature(a, b, code, err, false));
    EXPECT_FALSE(SameDigitalSignature(a, c, code, err, false));
    const QString m1 = dir_.filePath(QStringLiteral("m1"));
    const QString m2 = dir_.filePath(QStringLiteral("m2"));
    // With false, two missing files compare as the same. With true they do not.
    EXPECT_TRUE(SameDigitalSignature(m1, m2, code, err, false));  // both empty
    EXPECT_FALSE(SameDigitalSignature(m1, m2, code, err, true));
}

}  // namespace
}  // namespace velta
