#pragma once
// The report a successful operation leaves in the report pane.
#include <QStringList>
#include <cstdint>

#include "driver/operation.h"

namespace velta {

// The lines (without line breaks) for `request` as it just succeeded; image
// and data file sizes are read from the files now, with the locale's digit
// grouping. `data_file_length` is the hidden file's length; a hide names the
// first `images_used` images, those the data reached.
QStringList SuccessReport(const OperationRequest &request, int64_t data_file_length,
                          int images_used);

}  // namespace velta
