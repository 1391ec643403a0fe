#include "util/file_randomness.h"

#include "util/file_existence.h"

#include <QFile>
#include <QList>
#include <QtGlobal>

#include <cmath>
#include <cstdint>

namespace velta {

double FileRandomness(const QString &path, int32_t count) {
    if (count <= 0 || !FileExists(path)) {
        return kFileRandomnessFailed;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return kFileRandomnessFailed;
    }
    // A block's entropy is minus the sum of p * log2(p), p = f / n, over its
    // byte values. In a full block n is `count`, so p * log2(p) comes from a
    // table made once with the very same expression, and the sum runs over
    // all 256 values in the same order (an absent value subtracts 0): the
    // same value to the last bit, without a log2 per value and block. A
    // shorter last block takes the expression itself.
    constexpr int32_t kLargestTable = 1 << 16;
    const bool tabled = count <= kLargestTable;
    QList<double> table(tabled ? count + 1 : 0, 0.0);
    for (int32_t f = 1; f < table.size(); ++f) {
        const double p = f / static_cast<double>(count);
        table[f] = p * std::log2(p);
    }
    const double *const plogp = table.constData();
    auto entropy = [&](const uint32_t *freq, qint64 got) {
        double h = 0.0;
        if (got == count && tabled) {
            for (int v = 0; v < 256; ++v) {
                h -= plogp[freq[v]];
            }
            return h;
        }
        const double n = static_cast<double>(got);
        for (int v = 0; v < 256; ++v) {
            if (freq[v] != 0) {
                const double p = freq[v] / n;
                h -= p * std::log2(p);
            }
        }
        return h;
    };
    // Many blocks per read.
    const qint64 perRead = tabled ? qMax<qint64>(1, kLargestTable / count) * count : count;
    QByteArray buffer(perRead, Qt::Uninitialized);
    char *const raw = buffer.data();
    const auto *bytes = reinterpret_cast<const uint8_t *>(raw);
    double sum = 0.0;
    qint64 blocks = 0;
    for (;;) {
        qint64 got = 0;
        while (got < perRead) {
            const qint64 n = file.read(raw + got, perRead - got);
            if (n < 0) {
                return kFileRandomnessFailed;
            }
            if (n == 0) {
                break;
            }
            got += n;
        }
        for (qint64 at = 0; at < got; at += count) {
            const qint64 n = qMin<qint64>(count, got - at);
            uint32_t freq[256] = {};
            for (qint64 i = 0; i < n; ++i) {
                ++freq[bytes[at + i]];
            }
            sum += entropy(freq, n) / 8.0;
            ++blocks;
        }
        if (got < perRead) {
            break;
        }
    }
    return blocks == 0 ? kFileRandomnessFailed : sum / static_cast<double>(blocks);
}

}  // namespace velta
