// The frozen submatrices (docs/format2.md): written by tools/search_submatrices.
#include "penombra_internal.h"

namespace penombra {
const uint8_t kSubmatrix[kMaxTableWidth][kMaxTableWidth] = {
#include "submatrix_table.inc"
};
}  // namespace penombra
