#pragma once
// Copying files.
#include <QString>

namespace velta {

// Written beside the destination and moved over it only when complete; an
// existing destination keeps its mode, a link at it is kept and the file it
// points to replaced.
bool CopyFileTo(const QString &source, const QString &destination, QString &errText,
                bool overwrite);
// The bytes of `source` into the existing file `destination` (truncated
// first); errText is the system's reason on failure.
bool CopyFileContents(const QString &source, const QString &destination, QString &errText);

}  // namespace velta
