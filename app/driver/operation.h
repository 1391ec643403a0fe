#pragma once
// One hide or extract operation for every front end. A request goes in, a
// typed outcome comes out; on the way the run shows its boxes and asks its
// questions through the UiPort and keeps the front end's report and controls
// up to date through an OperationHost. No caller reads a box's words to learn
// what happened: the outcome says it.
//
//   Engine().bind(); Engine().allocateBuffers();
//   OperationState state;
//   state.velta_folder = CreateWorkingFolder("VELTA", true);
//   OperationRequest request;   // operation, format, images, data file, outputs
//   const Outcome o = PerformTheOperation(request, key, state, host, ui);
//   if (o.ending == Ending::Done) ...
//
// The run touches no widget: it may run on a thread of its own, provided the
// host and the port it is given can be called from there. The engine is
// process-wide, so only one run goes on at a time.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "driver/bmp_record.h"
#include "driver/status_messages.h"
#include "util/ui_port.h"

namespace velta {

enum class Operation { Hide, Extract };
enum class ImageFormat { Png, Bmp };
QString FormatName(ImageFormat format);  // "PNG" or "BMP"

// An image is a PNG or a BMP by its extension, else by its content.
ImageFormat FormatOfImage(const QString &path);

struct RequestImage {
    QString path;  // hide: the original; extract: a stego image
    ImageFormat format = ImageFormat::Png;
    QString output;  // hide: the stego image to write for it
};

struct OperationRequest {
    Operation operation = Operation::Hide;
    // One image, or a set of up to 800. Hiding fills them in this order;
    // extraction takes them in any order and finds each one's place by its
    // signature under the key.
    QList<RequestImage> images;
    QString data_file;  // hide: read; extract: written
    bool warn_on_overwrite = true;
    bool open_after_extraction = false;
    bool display_in_browser = false;  // hide: show both images in a browser page
    bool vertical_layout = false;     // ... one above the other

    bool hide() const { return operation == Operation::Hide; }
};

// The least randomness measure an image to hide in must have.
constexpr double kMinRandomness = 0.07;

// The operation's state that outlives one run (the window's program-wide
// values: the inspected image, its suitability, the data file's length).
struct OperationState {
    // The images' records as the last inspection left them (one per image
    // of the request; the window's bmpInfo(0) is the first).
    QList<BmpRecord> records;
    bool image_suitable = false;
    bool stego_image_readable = false;
    int32_t data_file_length = 0;
    int64_t total_color_bytes = 0;
    QString velta_folder;  // working folder, ends in a separator
    double min_randomness = kMinRandomness;

    BmpRecord &bmpInfo() {
        if (records.isEmpty()) {
            records.append(BmpRecord());
        }
        return records.first();
    }
};

enum class Ending {
    Done,
    Refused,   // the entries or the image were refused before the engine ran
    Declined,  // the person answered No (`declined` names the question)
    Failed,    // the engine or the program failed (`status` is the code)
};

struct Outcome {
    Ending ending = Ending::Failed;
    // The engine's result: images used (> 0), or a negative code (the
    // engine's, -30 for a PNG that did not keep every pixel byte, or
    // kStatusPlacementFailed when the result could not be put in place).
    int32_t status = 0;
    QString text;    // what the person was told last, as shown
    QString detail;  // more of why, where the box said less (which image, which reason)
    Question declined = Question::None;
    QStringList written;  // the files the run wrote (stego images or the data file)
    // A failed extraction that recovered the blocks before the damage: where
    // they were kept (the data file itself is left as it was).
    QString partial;
    QStringList report;       // the report's lines at the end
    int64_t data_bytes = 0;   // hide: the data file's length; extract: bytes recovered
    int32_t images_used = 0;  // images the data reached
    bool ok() const { return ending == Ending::Done; }
};

// The program's own codes (kStatusPlacementFailed and the others) are
// declared with their texts in status_messages.h.

// The run's steps, for progress shown by a front end.
enum class RunStep { Converting, Inspecting, Embedding, Extracting, Verifying, Placing };

// What a front end shows while a run goes on.
class OperationHost {
public:
    virtual ~OperationHost() = default;
    // The report pane (lines end in CR LF).
    virtual QString reportText() const = 0;
    virtual void setReportText(const QString &text) = 0;
    // Brings the controls up to date (after an image check and after a
    // hide that did not fit).
    virtual void gotFocus() {}
    // Moves the focus on after the success report.
    virtual void setTheFocus() {}
    virtual void enableControls(bool /*enable*/) {}
    // The current entries are about to be used: remember them.
    virtual void saveModeFields() {}
    // `index` of `count` images (0 and 1 for steps that are not per image).
    virtual void stepStarted(RunStep /*step*/, int /*index*/, int /*count*/) {}
};

// The perform button's whole sequence: validation, the image check, the
// overwrite question, the run, the pauses and the cleaning of the working
// folder.
Outcome PerformTheOperation(const OperationRequest &request, const QString &key_text,
                            OperationState &state, OperationHost &host, UiPort &ui);

// The run alone, for entries that passed the checks before it.
Outcome PerformOperation(const OperationRequest &request, const QString &key_text,
                         OperationState &state, OperationHost &host, UiPort &ui);

// Pauses after a run.
constexpr int kPauseAfterRunMs = 1000;
constexpr int kPauseAfterBrowserHideMs = 3000;

inline const QString kCrLf = QStringLiteral("\r\n");

}  // namespace velta
