#pragma once
// The checks before an operation starts, in their fixed order.
#include <QString>
#include <cstdint>

#include "driver/operation.h"

namespace velta {

// Data files larger than this are refused before an operation.
constexpr int64_t kMaxDataFileBytes = int64_t{1} << 30;
// ...and larger than this when chosen.
constexpr int64_t kMaxChosenDataFileBytes = int64_t{262144000};

// The first problem of the request, or empty. When hiding, sets
// state.data_file_length on the way. In a set, a problem of one image is
// followed by that image's path on a line of its own.
QString ValidateInput(const OperationRequest &request, bool key_empty, OperationState &state);

}  // namespace velta
