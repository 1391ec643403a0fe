#pragma once
// Key derivation. The reduced key (characters of code 32 or less dropped,
// letters upper-cased) becomes the key's bytes; the checksum shown and the
// engine key both come from those bytes.
//
// The key's bytes:
//   - a key made only of Windows-1252 characters: one Windows-1252 byte per
//     character, exactly as on the original platform, so files hidden there
//     still open here;
//   - any other key: 0x01 followed by the UTF-8 bytes of the reduced key, or,
//     when those pass 63 bytes, 0x02 followed by their SHA-256 digest.
// A reduced key never holds a byte of 0x20 or less, so the marker byte keeps
// the two kinds apart and marks where a short key repeats: two different
// reduced keys with a character outside Windows-1252 never share an engine
// key (barring a SHA-256 collision), nor with a Windows-1252 key. Among
// Windows-1252 keys the original doubling stays: a key that is another key
// repeated (ABCDEFGH twice and four times) gives the same engine key.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace velta {

constexpr int kMinKeyLength = 16;
constexpr int kMaxKeyLength = 64;
constexpr int kEngineKeyLength = 64;
// The longest key accepted from a file or standard input, in bytes.
constexpr int kMaxKeyInputBytes = 4096;

// One byte per character (per code point); "?" where Windows-1252 has none.
QByteArray Windows1252Bytes(const QString &text);

// The inverse: every byte to its character (0x81, 0x8D, 0x8F, 0x90, 0x9D to
// the control code of the same number).
QString FromWindows1252(const QByteArray &bytes);
// True when every character of `text` has a Windows-1252 byte.
bool FitsWindows1252(const QString &text);

// Leading and trailing U+0020 spaces removed; every other character stays
// (a no-break space is part of the key).
QString TrimSpaces(const QString &text);

// Characters of code 32 or less dropped, then each character replaced by
// its capital when that is one single character, and, for a Windows-1252
// character, a Windows-1252 one too (ß, µ and ƒ stay as they are).
QString ReducedKey(const QString &strKey);
// The reduced key has at least `intMinKeyLength` characters.
bool KeyIsAdmissible(const QString &strKey, int intMinKeyLength = kMinKeyLength);
// The bytes of a reduced key (see above). Empty for an empty key.
QByteArray KeyBytes(const QString &strReducedKey);
// 1001..9999, from the MD5 digest of the reduced key's bytes.
int16_t KeyChecksum(const QString &strReducedKey);
// The 64 engine key bytes (no NUL; the caller adds it): the key's bytes
// doubled until there are 64, cut to 64. Empty when the reduced key is
// empty.
QByteArray EngineKey(const QString &strKey);

// Overwrite the bytes or characters in place, in a way the compiler cannot
// drop, then empty the container. A copy that shares the buffer with
// another container is only dropped: the buffer belongs to the other one,
// whose own wipe reaches it.
void WipeBytes(QByteArray &bytes);
void WipeText(QString &text);
// Overwrites `length` bytes at `data`, not removable by the compiler.
void WipeMemory(void *data, size_t length);

}  // namespace velta
