// The bytes of a plain 24-bit BMP, for tests that need an image file of a
// given size or content without going through the program's conversion.
#pragma once

#include <QByteArray>

namespace velta::test {

// Bytes of one row in the file, padded to four.
inline int BmpStride(int width) { return (3 * width + 3) / 4 * 4; }

// A bottom-up 24-bit BMP of width x height pixels around `rows`, the padded
// rows as the file holds them (BmpStride(width) * height bytes).
inline QByteArray Bmp24(int width, int height, const QByteArray &rows) {
    const int pixel_bytes = BmpStride(width) * height;
    QByteArray b(54, '\0');
    const auto put32 = [&b](int at, int v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54 + pixel_bytes);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    b[26] = 1;
    b[28] = 24;
    put32(34, pixel_bytes);
    return b + rows;
}

}  // namespace velta::test
