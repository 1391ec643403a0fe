#pragma once
// The thirteen-line settings file (".velta"), as the original platform's
// program writes it: CR LF lines, #TRUE#/#FALSE#, quoted strings without
// escaping, the window colour in decimal. Text is Windows-1252 when every
// character fits (so files stay readable there), otherwise UTF-8; reading
// takes UTF-8 when the bytes are valid UTF-8, else Windows-1252.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "persist/window_colour.h"

namespace velta {

constexpr int kSettingsLines = 13;

struct SettingsEntries {
    bool hide = true;                               // line 1
    bool png = true;                                // line 2
    bool openAfterExtraction = false;               // line 3
    bool warnOnOverwrite = true;                    // line 4
    QString modeFields[2][3];                       // lines 5-10: [mode][data, original, stego]
    WindowColour backColor = kDefaultWindowColour;  // line 11
    bool displayInBrowser = false;                  // line 12
    bool horizontal = true;                         // line 13
};

struct SettingsReadResult {
    int linesApplied = 0;  // lines 1..linesApplied were applied to the entries
    bool valid = false;    // all thirteen lines read
    int lines = 0;         // lines in the file
};

// Thirteen lines of at most a path each: far less than this.
constexpr int64_t kMaxSettingsFileBytes = 64 * 1024;

// A whole settings file, read and checked before anything of it is used.
struct SettingsLoad {
    bool ok = false;
    SettingsEntries entries;  // every line of the file, when ok
    QString problem;          // why not, naming the file, when not ok
};

// The file's bytes. False (nothing produced) with errText when a path holds a
// double quote or a line break, which the format cannot store.
bool FormatSettings(const SettingsEntries &entries, QByteArray &bytes, QString &errText);
// Writes the whole file or nothing (a failed write leaves the old file),
// put in place as every output is (see ReplacementFile).
bool WriteSettingsFile(const QString &path, const SettingsEntries &entries, QString &errText);
// Applies the file's lines to `entries` in order, stopping at the first line
// missing or unreadable.
SettingsReadResult ParseSettings(const QByteArray &bytes, SettingsEntries &entries);
// Reads the file and checks it whole. Only a regular file of at most
// kMaxSettingsFileBytes is read, and nothing blocks: a FIFO, a device such
// as /dev/zero, a folder or a huge file is refused with why. A file that is
// not text or lacks a line or a value gives nothing either.
SettingsLoad LoadSettingsFile(const QString &path);

}  // namespace velta
