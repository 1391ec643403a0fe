/*
 * Keeps the boxes of the current mode and a memory of each mode's boxes in step: leaving a mode
 * saves its boxes into that mode's slot, and entering one restores from its slot. ToSettings and
 * ApplySettings map this state onto a settings file's lines, and RequestFromEntries turns the
 * current boxes into a request with one image.
 */
#include "driver/window_entries.h"

namespace velta {

namespace {
int Mode(const WindowEntries &e) { return e.hide ? 0 : 1; }
}  // namespace

void SaveModeFields(WindowEntries &e) {
    ModeFields &stored = e.stored[Mode(e)];
    stored = e.boxes;
    if (!e.hide) {
        // Restoring the extract mode leaves the original image box as it was, so in that mode the
        // box still shows the hide mode's path; clearing it keeps that path out of the extract
        // slot.
        stored[kOriginalImageField].clear();
    }
}

void RestoreModeFields(WindowEntries &e) {
    const ModeFields &stored = e.stored[Mode(e)];
    for (const int field : {kDataFileField, kStegoImageField, kReportField}) {
        e.boxes[field] = stored[field];
    }
    if (e.hide) {
        e.boxes[kOriginalImageField] = stored[kOriginalImageField];
    }
}

void SwitchOperationMode(WindowEntries &e, bool hide) {
    if (e.hide == hide) {
        return;
    }
    SaveModeFields(e);
    e.hide = hide;
    RestoreModeFields(e);
}

bool HasStoredEntries(const ModeMemory &stored) {
    for (const ModeFields &mode : stored) {
        for (const int field : {kDataFileField, kOriginalImageField, kStegoImageField}) {
            if (!mode[field].isEmpty()) {
                return true;
            }
        }
    }
    return false;
}

// The entries are taken by value, so saving the current boxes changes only this copy and never the
// caller's memory.
SettingsEntries ToSettings(WindowEntries e) {
    SaveModeFields(e);
    SettingsEntries v;
    v.hide = e.hide;
    v.png = e.png;
    v.openAfterExtraction = e.open_after_extraction;
    v.warnOnOverwrite = e.warn_on_overwrite;
    for (int mode = 0; mode < 2; ++mode) {
        // Only the three path fields go into the settings; reports are not kept.
        for (int field = 0; field < 3; ++field) {
            v.modeFields[mode][field] = e.stored[mode][field];
        }
    }
    v.backColor = e.colour;
    v.displayInBrowser = e.display_in_browser;
    v.horizontal = e.horizontal;
    return v;
}

void ApplySettings(const SettingsEntries &v, int n, WindowEntries &e) {
    // n is the number of lines read: each setting is applied only if its line was read, so a short
    // file leaves the later entries as they were.
    if (n >= 1) {
        SwitchOperationMode(e, v.hide);
    }
    if (n >= 2) {
        e.png = v.png;
    }
    if (n >= 3) {
        e.open_after_extraction = v.openAfterExtraction;
    }
    if (n >= 4) {
        e.warn_on_overwrite = v.warnOnOverwrite;
    }
    if (n >= 5) {
        for (int line = 5; line <= qMin(n, 10); ++line) {
            const int mode = (line - 5) / 3;
            const int field = (line - 5) % 3;
            // The extract mode has no original image.
            e.stored[mode][field] =
                mode == 1 && field == kOriginalImageField ? QString() : v.modeFields[mode][field];
            if (field == kStegoImageField) {
                e.stored[mode][kReportField].clear();
            }
        }
        // Also when the file ends among these lines: the boxes must show what
        // the memory now holds, or the next mode switch would undo it.
        RestoreModeFields(e);
    }
    if (n >= 11) {
        e.colour = v.backColor;
    }
    if (n >= 12) {
        e.display_in_browser = v.displayInBrowser;
    }
    if (n >= 13) {
        e.horizontal = v.horizontal;
    }
}

OperationRequest RequestFromEntries(const WindowEntries &e) {
    // Always exactly one image, with no output when extracting; the layout flag is the inverse of
    // horizontal.
    OperationRequest r;
    r.operation = e.hide ? Operation::Hide : Operation::Extract;
    RequestImage image;
    image.format = e.png ? ImageFormat::Png : ImageFormat::Bmp;
    image.path = e.boxes[e.hide ? kOriginalImageField : kStegoImageField];
    image.output = e.hide ? e.boxes[kStegoImageField] : QString();
    r.images = {image};
    r.data_file = e.boxes[kDataFileField];
    r.warn_on_overwrite = e.warn_on_overwrite;
    r.open_after_extraction = e.open_after_extraction;
    r.display_in_browser = e.display_in_browser;
    r.vertical_layout = !e.horizontal;
    return r;
}

}  // namespace velta
