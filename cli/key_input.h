#pragma once
// The key of a command: from a key file, from standard input when that is
// not a terminal, or typed without echo (twice when hiding). Never from the
// command line, where other users could read it.
#include <QString>

namespace velta::cli {

// The key, or empty with `error` saying why it was refused.
QString ReadKey(const QString &key_file, bool hide, QString &error);

}  // namespace velta::cli
