// The randomness measure from its table of p * log2(p) gives, to the last
// bit, what the formula with a log2 per byte value and block gives: on random,
// flat, text-like, photo-like and evenly spread files, with and without a
// shorter last block, at the callers' block size and at others (one above
// the table's largest size included).
#include "util/fileutil.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velta {
namespace {

// The measure as it stood before the table, over bytes held in memory.
double FormulaPerBlock(const QByteArray &content, int32_t count) {
    double sum = 0.0;
    qint64 blocks = 0;
    for (qint64 at = 0; at < content.size(); at += count) {
        const qint64 got = qMin<qint64>(count, content.size() - at);
        uint32_t freq[256] = {};
        for (qint64 i = 0; i < got; ++i) {
            ++freq[static_cast<uint8_t>(content[at + i])];
        }
        double h = 0.0;
        const double n = static_cast<double>(got);
        for (const uint32_t f : freq) {
            if (f != 0) {
                const double p = f / n;
                h -= p * std::log2(p);
            }
        }
        sum += h / 8.0;
        ++blocks;
    }
    return blocks == 0 ? -1.0 : sum / static_cast<double>(blocks);
}

QByteArray Random(qsizetype n, quint32 seed) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (auto &c : b) {
        c = static_cast<char>(gen.bounded(256));
    }
    return b;
}

// Smooth rows with a little noise, three channels: like a photo's pixels.
QByteArray PhotoLike(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(3);
    for (qsizetype i = 0; i < n; ++i) {
        const int x = static_cast<int>(i % 3000), y = static_cast<int>(i / 3000);
        b[i] = static_cast<char>((x / 3 + y * 2 + (x % 3) * 40) % 200 + 20 + gen.bounded(6));
    }
    return b;
}

QByteArray TextLike(qsizetype n) {
    static const char *const words[] = {"velta ", "hides ", "a ",   "file ",
                                        "in ",    "the ",   "low ", "bits\n"};
    QByteArray b;
    QRandomGenerator gen(5);
    while (b.size() < n) {
        b += words[gen.bounded(8)];
    }
    return b.left(n);
}

QByteArray EveryValueInTurn(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) {
        b[i] = static_cast<char>(i % 256);
    }
    return b;
}

struct Content {
    const char *name;
    QByteArray bytes;
};

TEST(Randomness, TableGivesTheFormulasValueBitForBit) {
    const std::vector<Content> contents = {
        {"random_with_short_last_block", Random(100000, 7)},
        {"random_whole_blocks", Random(64 * 1024, 8)},
        {"flat", QByteArray(70000, 'A')},
        {"flat_with_header", QByteArray(54, '\x01') + QByteArray(256 * 256, '\x80')},
        {"photo_like", PhotoLike(120000)},
        {"text_like", TextLike(60001)},
        {"every_value_in_turn", EveryValueInTurn(99999)},
        {"shorter_than_a_block", Random(10, 9)},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Content &c : contents) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(c.bytes), c.bytes.size());
        f.close();
        for (const int32_t count : {1024, 1, 7, 3000, 65536, 65537, 200000}) {
            const double expected = FormulaPerBlock(c.bytes, count);
            const double got = FileRandomness(path, count);
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                << c.name << " count " << count << ": " << got << " != " << expected;
        }
    }
}

}  // namespace
}  // namespace velta
