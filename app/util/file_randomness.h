#pragma once
// How random a file's bytes look.
#include <QString>
#include <cstdint>

namespace velta {

constexpr double kFileRandomnessFailed = -1.0;

// Mean over the file's `count`-byte blocks of each block's Shannon entropy of
// byte values divided by 8 (0 uniform, 1 random); negative on failure.
double FileRandomness(const QString &path, int32_t count);

}  // namespace velta
