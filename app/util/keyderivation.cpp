#include "util/keyderivation.h"

#include <QChar>
#include <QCryptographicHash>
#include <QStringView>
#include <array>

namespace velta {
namespace {

// Code points of Windows-1252 bytes 0x80..0x9F (0 where the code page has no
// character: those bytes map to the same-numbered control code).
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020,
                                            0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,
                                            0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D,
                                            0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
                                            0x0153, 0,      0x017E, 0x0178};

constexpr char kUtf8Marker = '\x01';
constexpr char kDigestMarker = '\x02';
// The UTF-8 bytes that fit beside the marker in one engine key.
constexpr qsizetype kMaxUtf8KeyBytes = kEngineKeyLength - 1;

// The byte for code point u, or -1.
int ByteOf(char32_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        return static_cast<int>(u);
    }
    if (u >= 0x80 && u <= 0x9F) {
        return kHigh[u - 0x80] == 0 ? static_cast<int>(u) : -1;
    }
    for (size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] != 0 && kHigh[i] == u) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

// The next code point of `text` at `i` (a surrogate pair as one), moving `i`.
char32_t NextCodePoint(const QString &text, qsizetype &i) {
    const QChar c = text.at(i++);
    if (c.isHighSurrogate() && i < text.size() && text.at(i).isLowSurrogate()) {
        return QChar::surrogateToUcs4(c, text.at(i++));
    }
    return c.unicode();
}

void AppendCodePoint(QString &out, char32_t u) {
    if (QChar::requiresSurrogates(u)) {
        out += QChar(QChar::highSurrogate(u));
        out += QChar(QChar::lowSurrogate(u));
    } else {
        out += QChar(static_cast<char16_t>(u));
    }
}

}  // namespace

QByteArray Windows1252Bytes(const QString &text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const int b = ByteOf(NextCodePoint(text, i));
        out.append(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

QString FromWindows1252(const QByteArray &bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        const char16_t high = (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : char16_t(0);
        out += QChar(high != 0 ? high : char16_t(b));
    }
    return out;
}

bool FitsWindows1252(const QString &text) {
    for (qsizetype i = 0; i < text.size();) {
        if (ByteOf(NextCodePoint(text, i)) < 0) {
            return false;
        }
    }
    return true;
}

QString TrimSpaces(const QString &text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' ')) {
        ++first;
    }
    while (last > first && text.at(last - 1) == QLatin1Char(' ')) {
        --last;
    }
    return text.mid(first, last - first);
}

QString ReducedKey(const QString &strKey) {
    // Character by character into one buffer reserved up front, so no
    // partial copy of the key is left behind by a reallocation.
    QString out;
    out.reserve(strKey.size());
    for (qsizetype i = 0; i < strKey.size();) {
        const char32_t u = NextCodePoint(strKey, i);
        if (u <= 32) {
            continue;
        }
        // The simple (one-character) capital: ß has none and stays.
        char32_t upper = QChar::toUpper(u);
        if (ByteOf(u) >= 0 && ByteOf(upper) < 0) {
            upper = u;  // µ and ƒ: their capitals are outside the code page
        }
        AppendCodePoint(out, upper);
    }
    return out;
}

bool KeyIsAdmissible(const QString &strKey, int intMinKeyLength) {
    QString reduced = ReducedKey(strKey);
    qsizetype characters = 0;
    for (qsizetype i = 0; i < reduced.size(); ++characters) {
        NextCodePoint(reduced, i);
    }
    WipeText(reduced);
    return characters >= intMinKeyLength;
}

QByteArray KeyBytes(const QString &strReducedKey) {
    if (FitsWindows1252(strReducedKey)) {
        return Windows1252Bytes(strReducedKey);
    }
    QByteArray utf8 = strReducedKey.toUtf8();
    QByteArray out;
    out.reserve(kEngineKeyLength);
    if (utf8.size() <= kMaxUtf8KeyBytes) {
        out.append(kUtf8Marker);
        out.append(utf8);
    } else {
        // The static form keeps the digest's state off the heap.
        QByteArray digest = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256);
        out.append(kDigestMarker);
        out.append(digest);
        WipeBytes(digest);
    }
    WipeBytes(utf8);
    return out;
}

int16_t KeyChecksum(const QString &strReducedKey) {
    QByteArray bytes = KeyBytes(strReducedKey);
    QByteArray d = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    WipeBytes(bytes);
    int32_t s = 0;
    for (int k = 0; k < 8; ++k) {
        s += static_cast<int32_t>(static_cast<uint8_t>(d[2 * k])) * 65536 +
             static_cast<int32_t>(static_cast<uint8_t>(d[2 * k + 1]));
    }
    WipeBytes(d);
    return static_cast<int16_t>(s % 8999 + 1001);
}

QByteArray EngineKey(const QString &strKey) {
    QString reduced = ReducedKey(strKey);
    QByteArray k = KeyBytes(reduced);
    WipeText(reduced);
    QByteArray out;
    if (!k.isEmpty()) {
        // Doubling until there are 64 bytes and cutting to 64, as the
        // original does, leaves byte i = byte (i mod length) of the key.
        out.resize(kEngineKeyLength);
        for (qsizetype i = 0; i < kEngineKeyLength; ++i) {
            out[i] = k.at(i % k.size());
        }
    }
    WipeBytes(k);
    return out;
}

void WipeMemory(void *data, size_t length) {
    volatile auto *p = static_cast<volatile unsigned char *>(data);
    for (size_t i = 0; i < length; ++i) {
        p[i] = 0;
    }
}

void WipeBytes(QByteArray &bytes) {
    // data() on a shared array would copy it and wipe the copy.
    if (bytes.isDetached()) {
        WipeMemory(bytes.data(), static_cast<size_t>(bytes.capacity()));
    }
    bytes.clear();
}

void WipeText(QString &text) {
    if (text.isDetached()) {
        WipeMemory(text.data(), static_cast<size_t>(text.capacity()) * sizeof(QChar));
    }
    text.clear();
}

}  // namespace velta
