#pragma once
// What an original image can hold, shown when it is chosen: the one place
// that turns an image into the window's capacity figures.
#include <QString>
#include <cstdint>

#include "driver/operation.h"
#include "driver/prechecks.h"

namespace velta {

struct ImageCapacity {
    bool known = false;
    int64_t colour_bytes = 0;
    int64_t without_question = 0;  // the largest data file that asks nothing
    int64_t at_most = 0;           // the largest accepted after a Yes
    CapacityRange range;           // what it carries of data that does not compress
};

// From the image's header alone (no conversion): the colour bytes a PNG
// becomes (one per pixel for grey, three for colour) or a BMP has, the limits
// of the capacity estimate for them, and the range of data that does not
// compress it carries. Not known for a file that is neither.
ImageCapacity CapacityOfImage(const QString &path, ImageFormat format);

// Two short lines for the window, and a longer explanation for its tool-tip.
QString CapacityText(const ImageCapacity &capacity);
QString CapacityToolTip(const ImageCapacity &capacity);

}  // namespace velta
