#pragma once
// The entries of the main window as data: the operation mode and format, the
// check boxes, the three file boxes and the report of the current mode, and
// what each mode's boxes held when it was left. The window shows them; the
// mode memory and the settings file's lines are kept here, so a settings file
// means the same to every front end.
#include <QString>
#include <array>

#include "driver/operation.h"
#include "persist/settings_file.h"
#include "persist/window_colour.h"

namespace velta {

// Indices into ModeFields.
enum ModeField {
    kDataFileField = 0,
    kOriginalImageField = 1,
    kStegoImageField = 2,
    kReportField = 3
};
using ModeFields = std::array<QString, 4>;
// [0] hiding, [1] extracting.
using ModeMemory = std::array<ModeFields, 2>;

struct WindowEntries {
    bool hide = true;
    bool png = true;
    bool open_after_extraction = false;
    bool warn_on_overwrite = true;
    bool display_in_browser = true;
    bool horizontal = true;
    WindowColour colour = kDefaultWindowColour;
    ModeFields boxes;   // what the boxes and the report show now
    ModeMemory stored;  // each mode's boxes as last stored
};

// The current mode's boxes into the memory (extraction has no original).
void SaveModeFields(WindowEntries &entries);
// The memory of the current mode into the boxes (extraction leaves the
// original image box as it is).
void RestoreModeFields(WindowEntries &entries);
// Stores the boxes of the mode in force, switches, restores the other's.
// Nothing happens when `hide` is already in force.
void SwitchOperationMode(WindowEntries &entries, bool hide);
// Any stored path of either mode.
bool HasStoredEntries(const ModeMemory &stored);

// What a settings file stores of the entries (the current mode's boxes are
// stored first).
SettingsEntries ToSettings(WindowEntries entries);
// Applies the first `lines` lines of a settings file in their order: the
// mode and format (switching as the options do), the check boxes, both
// modes' paths (the reports emptied) shown in the boxes, the colour and the
// browser layout.
void ApplySettings(const SettingsEntries &settings, int lines, WindowEntries &entries);

// The operation the boxes describe.
OperationRequest RequestFromEntries(const WindowEntries &entries);

}  // namespace velta
