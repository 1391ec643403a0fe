#pragma once
// The program's window icon, drawn rather than shipped as a file.
#include <QIcon>

namespace velta {

// A framed picture on the window's pale green, its lowest rows dotted with
// bits: an image that carries data.
QIcon VeltaIcon();

}  // namespace velta
