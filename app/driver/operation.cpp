#include "driver/operation.h"

#include <QFile>
#include <QMap>

#include <memory>
#include <sys/statvfs.h>
#include <vector>

#include "driver/browser_page.h"
#include "driver/engine_binding.h"
#include "driver/image_files.h"
#include "driver/prechecks.h"
#include "driver/status_messages.h"
#include "driver/success_report.h"
#include "driver/validation.h"
#include "util/fileutil.h"
#include "util/format.h"
#include "util/output_file.h"
#include "util/launch.h"
#include "util/programtext.h"

namespace velta {

QString FormatName(ImageFormat format) {
    return format == ImageFormat::Png ? QStringLiteral("PNG") : QStringLiteral("BMP");
}

ImageFormat FormatOfImage(const QString &path) {
    const QString extension = ExtensionOfPath(path, true);
    if (extension == QLatin1String("png")) {
        return ImageFormat::Png;
    }
    if (extension == QLatin1String("bmp")) {
        return ImageFormat::Bmp;
    }
    return IsPngFile(path) == 1 ? ImageFormat::Png : ImageFormat::Bmp;
}

namespace {

const QString kNotDone = QStringLiteral("Not done");
const QString kDone = QStringLiteral("Done");
const QString kHidden = QStringLiteral("The data file has been hidden.");
const QString kExtracted = QStringLiteral("The data file has been extracted.");
const QString kNotSuitable = QStringLiteral("The input image is not suitable.");

QString MissingImageText(int32_t slot) {
    return QStringLiteral("Image number %1 of the set is missing.").arg(slot + 1);
}

QStringList ReportLines(const QString &text) {
    QStringList lines = text.split(kCrLf);
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// One operation on its way: the request's images with the BMPs the engine
// reads, and the outcome as it forms.
class Run {
public:
    Run(const OperationRequest &request, const QString &key, OperationState &state,
        OperationHost &host, UiPort &ui)
        : r_(request), key_(key), state_(state), host_(host), ui_(ui) {
        state_.records.resize(r_.images.size());
    }
    // The engine keeps the last key it was seeded with and what it derived
    // from it: overwritten with a key of zeros, whichever way the run ended.
    ~Run() { Engine().seedPrngs(QByteArray(OMBRA_KEY_BYTES, '\0')); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    Outcome performTheOperation();
    Outcome performOperation();

private:
    bool hide() const { return r_.hide(); }
    int count() const { return static_cast<int>(r_.images.size()); }
    bool anyPng() const;
    bool allPng() const;
    BmpRecord &record(int i) { return state_.records[i]; }
    const QString &folder() const { return state_.velta_folder; }
    // The BMP the engine reads for image i: the user's BMP, or the PNG
    // converted into the working folder.
    QString engineBmp(int i) const;

    void appendReport(const QString &line) {
        host_.setReportText(host_.reportText() + line + kCrLf);
    }
    void end(Ending ending, const QString &text, const QString &detail = QString());
    void fail(int32_t status, const QString &detail = QString());
    // A failure the program words itself: the box, the report, the outcome.
    void problem(int32_t status, const QString &text, const QString &detail);

    bool checkInputImages();
    bool inspectImages();
    bool openOutputs();
    bool roomInWorkingFolder();
    bool convertPngs();
    void refuseImage(int i, const QString &why);
    bool acceptStegoKinds();
    bool pixelsDamaged() const;
    QString damageText(int32_t status) const;
    bool carriesSignature(const QString &bmp, int slot);
    bool orderSetBySignatures(QList<int> &slot_image);
    bool askOverwrite();
    bool registerImages(const QList<int> &slot_image);
    bool initialise();
    void completeHide(int32_t &status);
    void completeExtraction(int32_t &status);
    void placementFailed(const QString &what, const QString &path, const QString &error,
                         int32_t &status);
    void displayReport();

    const OperationRequest &r_;
    const QString &key_;
    OperationState &state_;
    OperationHost &host_;
    UiPort &ui_;
    Outcome out_;
    // Hiding: one per image; extracting: the data file. Each written beside
    // its target; what is not committed is removed with the run.
    std::vector<std::unique_ptr<ReplacementFile>> outputs_;
    // Extraction: what the lenient conversion of each stego PNG noted.
    QList<PngDamage> damage_;
    // Extraction: why the blocks that checked out could not be kept.
    QString partial_lost_;
};

bool Run::anyPng() const {
    for (const RequestImage &image : r_.images) {
        if (image.format == ImageFormat::Png) {
            return true;
        }
    }
    return false;
}

bool Run::allPng() const {
    for (const RequestImage &image : r_.images) {
        if (image.format != ImageFormat::Png) {
            return false;
        }
    }
    return true;
}

QString Run::engineBmp(int i) const {
    const RequestImage &image = r_.images[i];
    if (image.format == ImageFormat::Bmp) {
        return image.path;
    }
    if (count() > 1) {
        // Numbered, so that equal names from different folders, and a PNG
        // and a BMP of one name, stay apart.
        return folder() + QStringLiteral("set%1-").arg(i, 3, 10, QLatin1Char('0')) +
               ConvertedBmpPath(QString(), image.path);
    }
    return ConvertedBmpPath(folder(), image.path);
}

void Run::end(Ending ending, const QString &text, const QString &detail) {
    out_.ending = ending;
    out_.text = text;
    out_.detail = detail;
}

// A failure with its status: the box and the report line of a failed run.
void Run::fail(int32_t status, const QString &detail) {
    QString m = StatusMessage(status);
    // Nothing read back from a stego PNG whose pixels are damaged: the
    // damage is the reason, not the key.
    if (status == OMBRA_E_NOTHING_EXTRACTED && pixelsDamaged()) {
        m = QStringLiteral("The stego image is damaged");
    }
    QString damage = damageText(status);
    if (status == OMBRA_E_IMAGES_USED_UP || (status == OMBRA_E_MESSAGE_WRITE && damage.isEmpty())) {
        damage = detail;  // what did fit; why the data file could not be written
    }
    QString shown = QStringLiteral("Error, ") + m.toLower() + QStringLiteral(".");
    QString report = m + QStringLiteral(".") + kCrLf;
    if (!damage.isEmpty()) {
        shown += kCrLf + damage;
        report += damage + kCrLf;
    }
    if (!out_.partial.isEmpty()) {
        // What the damage left is named, and where it went.
        QString note = QStringLiteral("The first %1 bytes of the data were recovered into %2.")
                           .arg(GroupedNumber(out_.data_bytes), out_.partial);
        if (FileExists(r_.data_file)) {
            note += kCrLf + QStringLiteral("The file %1 was left as it was.").arg(r_.data_file);
        }
        shown += kCrLf + note;
        report += note + kCrLf;
    } else if (!partial_lost_.isEmpty()) {
        shown += kCrLf + partial_lost_;
        report += partial_lost_ + kCrLf;
    }
    ShowOk(ui_, shown, MessageIcon::Exclamation, kNotDone);
    host_.setReportText(report);
    out_.status = status;
    end(Ending::Failed, shown, detail);
}

void Run::problem(int32_t status, const QString &text, const QString &detail) {
    ShowOk(ui_, text, MessageIcon::Exclamation, kNotDone);
    host_.setReportText(text + kCrLf);
    out_.status = status;
    end(Ending::Failed, text, detail);
}

// The images of the operation read through the engine into their records;
// for a hide, weighed against the data file and judged.
bool Run::inspectImages() {
    if (!hide()) {
        for (BmpRecord &rec : state_.records) {
            rec.info.sequence_index = 0;
        }
        SeedEngine(key_);
    }
    state_.image_suitable = false;
    state_.stego_image_readable = false;
    state_.total_color_bytes = 0;
    bool all_read = true;
    int64_t colour_bytes = 0;
    int64_t file_bytes = 0;
    for (int i = 0; i < count(); ++i) {
        host_.stepStarted(RunStep::Inspecting, i, count());
        BmpRecord &rec = record(i);
        rec.file_path = engineBmp(i);
        // A set is extracted in any order: each image's signature tells its
        // place. A single image's tells whether it is a later one of a set.
        const int32_t search = hide() ? 0 : 1;
        const int16_t s = ReadBmpInfo(rec, search, kSignatureNotFound);
        if (s == kStatusEngineNotBound) {
            ShowOk(ui_, Engine().lastResult().text, MessageIcon::Exclamation,
                   QStringLiteral("Error"));
            end(Ending::Failed, Engine().lastResult().text);
            out_.status = kStatusEngineNotBound;
            return false;
        }
        if (s != 0) {
            SetUnsuitable(rec.info, ReasonOfInspection(s));
            all_read = false;
        } else {
            colour_bytes += rec.info.pixel_bytes;
        }
        file_bytes += qMax<int64_t>(0, FileLength64(r_.images[i].path));
    }
    if (hide()) {
        if (all_read) {
            state_.total_color_bytes = colour_bytes;
            // A set of PNGs only is weighed against the PNG files too.
            const ImageFormat format = allPng() ? ImageFormat::Png : ImageFormat::Bmp;
            QString shown;
            switch (CapacityIsSufficient(state_.data_file_length, colour_bytes, file_bytes, format,
                                         ui_, shown)) {
            case CapacityAnswer::Sufficient: break;
            case CapacityAnswer::Declined:
                host_.setReportText(QString());
                out_.declined = Question::ProbablyTooSmall;
                end(Ending::Declined, shown);
                return false;
            case CapacityAnswer::TooSmall:
                host_.setReportText(QString());
                end(Ending::Refused, shown);
                return false;
            }
            for (int i = 0; i < count(); ++i) {
                host_.stepStarted(RunStep::Inspecting, i, count());
                AssessImageSuitability(record(i), true, state_.min_randomness);
            }
        }
        bool suitable = true;
        for (const BmpRecord &rec : state_.records) {
            suitable = suitable && rec.info.is_suitable == 1;
        }
        state_.image_suitable = suitable;
    } else {
        state_.stego_image_readable = all_read;
        state_.image_suitable = all_read;
    }
    return true;
}

// InspectImage and the "Image unsuitable" box; the host's refresh at the end.
bool Run::checkInputImages() {
    bool result = false;
    if (inspectImages()) {
        if (hide() && !state_.image_suitable) {
            QString why;
            for (int i = 0; i < count(); ++i) {
                if (record(i).info.is_suitable != 1) {
                    // A set names the image by its path.
                    const QString &path = r_.images[i].path;
                    why = QStringLiteral("The image file ") +
                          (count() > 1 ? path : NamePart(path)) + UnsuitabilityText(record(i).info);
                    break;
                }
            }
            // A PNG was not checked when it was chosen: the box says why.
            const QString shown = anyPng() ? kNotSuitable + kCrLf + why : kNotSuitable;
            ShowOk(ui_, shown, MessageIcon::Exclamation, QStringLiteral("Image unsuitable"));
            end(Ending::Refused, shown, why);
        } else {
            result = true;
        }
    }
    host_.gotFocus();
    return result;
}

// The run's results are begun beside their targets before any work, so a
// folder where nothing can be written is named at once.
bool Run::openOutputs() {
    const QStringList targets = [this] {
        QStringList t;
        if (hide()) {
            for (const RequestImage &image : r_.images) {
                t << image.output;
            }
        } else {
            t << r_.data_file;
        }
        return t;
    }();
    for (const QString &target : targets) {
        auto file = std::make_unique<ReplacementFile>();
        QString error;
        if (!file->open(target, error)) {
            const QString what =
                hide() ? QStringLiteral("the stego image") : QStringLiteral("the data file");
            problem(kStatusPlacementFailed,
                    QStringLiteral("Unable to write %1 %2").arg(what, target) + kCrLf + error,
                    target);
            return false;
        }
        outputs_.push_back(std::move(file));
    }
    return true;
}

// The images of the run in the working folder: each converted PNG (which
// the engine rewrites in place when hiding; the stego PNG is written beside
// its destination) and each BMP hide's engine output.
bool Run::roomInWorkingFolder() {
    int64_t need = 0;
    for (const RequestImage &image : r_.images) {
        if (image.format == ImageFormat::Png) {
            need += qMax<int64_t>(0, ConvertedBmpBytes(image.path));
        } else if (hide()) {
            need += qMax<int64_t>(0, FileLength64(image.path));
        }
    }
    struct statvfs fs {};
    if (need == 0 || ::statvfs(QFile::encodeName(folder()).constData(), &fs) != 0) {
        return true;
    }
    const int64_t free = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    if (need <= free) {
        return true;
    }
    problem(
        kStatusWorkingFolderFull,
        QStringLiteral("There is not enough free space in the working folder %1:").arg(folder()) +
            kCrLf +
            QStringLiteral("%1 bytes are needed, %2 bytes are free.")
                .arg(GroupedNumber(need), GroupedNumber(free)),
        folder());
    return false;
}

// The PNG images converted into the BMPs the engine reads. One that cannot
// be converted ends the run with the conversion's reason. A stego PNG that is
// damaged but has pixels to read is converted, its damage noted.
bool Run::convertPngs() {
    damage_ = QList<PngDamage>(count());
    for (int i = 0; i < count(); ++i) {
        if (r_.images[i].format != ImageFormat::Png) {
            continue;
        }
        host_.stepStarted(RunStep::Converting, i, count());
        QString message;
        ConvertFailure failure = ConvertFailure::None;
        const bool converted = hide() ? PngToBmp(r_.images[i].path, engineBmp(i), message,
                                                 PngRead::Strict, nullptr, &failure)
                                      : ConvertStegoPngToBmp(r_.images[i].path, engineBmp(i),
                                                             message, damage_[i], &failure);
        if (converted) {
            continue;
        }
        if (failure == ConvertFailure::Destination) {
            // The working folder's fault, not the image's.
            problem(
                kStatusConversionFailed,
                QStringLiteral("The image file %1 could not be converted:").arg(r_.images[i].path) +
                    kCrLf + message,
                r_.images[i].path);
        } else {
            refuseImage(i, message);
        }
        return false;
    }
    return true;
}

void Run::refuseImage(int i, const QString &why) {
    const QString head = hide() ? kNotSuitable : QStringLiteral("The stego image cannot be read.");
    const QString text = head + kCrLf + why + QStringLiteral(".");
    ShowOk(ui_, text, MessageIcon::Exclamation,
           hide() ? QStringLiteral("Image unsuitable") : kNotDone);
    host_.setReportText(hide() ? QString() : text + kCrLf);
    end(Ending::Refused, text, r_.images[i].path);
    host_.gotFocus();
}

// A stego PNG that cannot keep its original's kind is the person's to accept
// before any work is done.
bool Run::acceptStegoKinds() {
    for (const RequestImage &image : r_.images) {
        if (image.format != ImageFormat::Png) {
            continue;
        }
        const QString notice = StegoKindNotice(image.path);
        if (notice.isEmpty()) {
            continue;
        }
        const QString text = (count() > 1 ? image.path + kCrLf : QString()) + notice + kCrLf +
                             kCrLf + QStringLiteral("Do you wish to proceed?");
        if (!AskYesNo(ui_, Question::StegoImageKind, text, MessageIcon::None,
                      QStringLiteral("Stego image format"))) {
            host_.setReportText(QString());
            out_.declined = Question::StegoImageKind;
            end(Ending::Declined, text, image.path);
            return false;
        }
    }
    return true;
}

bool Run::pixelsDamaged() const {
    for (const PngDamage &d : damage_) {
        if (!d.pixels_intact) {
            return true;
        }
    }
    return false;
}

// What the damage of the stego PNGs did to this extraction's result.
QString Run::damageText(int32_t status) const {
    QStringList lines;
    for (int i = 0; i < damage_.size(); ++i) {
        const PngDamage &d = damage_[i];
        if (!d.any()) {
            continue;
        }
        QString line = QStringLiteral("The stego image ") + NamePart(r_.images[i].path) +
                       QStringLiteral(" is damaged (") + d.reason + QStringLiteral(").");
        if (d.pixels_intact) {
            line += QStringLiteral(" Its pixels were read whole.");
        }
        lines << line;
    }
    if (lines.isEmpty()) {
        return QString();
    }
    if (status > 0) {
        lines << QStringLiteral("Every block of the data passed its digest test.");
    } else if (status == OMBRA_E_NOTHING_EXTRACTED) {
        if (pixelsDamaged()) {
            lines << QStringLiteral("No data could be recovered from it.");
        }
    } else if (out_.data_bytes > 0) {
        lines << QStringLiteral(
                     "The data is incomplete: only the %1 bytes before the damage could be "
                     "recovered.")
                     .arg(GroupedNumber(out_.data_bytes));
    } else {
        lines << QStringLiteral("No data could be recovered from it.");
    }
    return lines.join(kCrLf);
}

// The image the engine wrote for `slot` begins with that slot's signature
// under the key: it is the engine's output of this run, not a file that
// happens to have the name.
bool Run::carriesSignature(const QString &bmp, int slot) {
    if (!SeedEngine(key_)) {
        return false;
    }
    BmpRecord rec;
    rec.file_path = bmp;
    return ReadBmpInfo(rec, 1, kSignatureNotFound) == 0 && rec.info.sequence_index == slot;
}

// For a set being extracted: slot_image[slot] = the image that carries the
// signature of that slot. False (with the outcome set) when the set is not
// whole under this key.
bool Run::orderSetBySignatures(QList<int> &slot_image) {
    slot_image.clear();
    if (count() == 1) {
        slot_image.append(0);
        // A later image of a set, alone: the key is right, the set is not
        // whole, and the engine would blame the key.
        const int32_t slot = record(0).info.sequence_index;
        if (slot > 0 && slot < kSignatureNotFound) {
            const QString text =
                QStringLiteral("The image %1 is number %2 of a set hidden with this key.")
                    .arg(r_.images[0].path)
                    .arg(slot + 1) +
                kCrLf + MissingImageText(0);
            problem(OMBRA_E_NOTHING_EXTRACTED, text, r_.images[0].path);
            return false;
        }
        return true;
    }
    QMap<int32_t, int> slot_of;
    QStringList foreign;
    QList<int> damaged;  // damaged stego PNGs whose signature is lost
    QString problem;
    for (int i = 0; i < count() && problem.isEmpty(); ++i) {
        const BmpFileInfo &info = record(i).info;
        if (ReasonOf(info) != UnsuitableReason::None) {
            problem =
                QStringLiteral("The image file ") + r_.images[i].path + UnsuitabilityText(info);
        } else if (info.sequence_index == kSignatureNotFound && !damage_[i].pixels_intact) {
            damaged << i;
        } else if (info.sequence_index == kSignatureNotFound) {
            foreign << r_.images[i].path;
        } else if (slot_of.contains(info.sequence_index)) {
            problem =
                QStringLiteral("The images %1 and %2 are the same image of the set (number %3).")
                    .arg(r_.images[slot_of.value(info.sequence_index)].path, r_.images[i].path)
                    .arg(info.sequence_index + 1);
        } else {
            slot_of.insert(info.sequence_index, i);
        }
    }
    // A damaged image takes the one place left, so that the images before it
    // give up their blocks.
    if (problem.isEmpty() && foreign.isEmpty() && damaged.size() == 1 &&
        slot_of.size() == count() - 1) {
        for (int32_t slot = 0; slot < count(); ++slot) {
            if (!slot_of.contains(slot)) {
                slot_of.insert(slot, damaged.takeFirst());
                break;
            }
        }
    }
    if (problem.isEmpty() && !damaged.isEmpty() && damaged.size() + foreign.size() < count()) {
        problem = QStringLiteral("The place in the set of these damaged images cannot be told:");
        for (int i : damaged) {
            problem += kCrLf + QStringLiteral("  ") + r_.images[i].path + QStringLiteral(" (") +
                       damage_[i].reason + QStringLiteral(")");
        }
    }
    if (problem.isEmpty() && foreign.size() + damaged.size() == count()) {
        // No image knows the key: the usual wrong key or foreign images.
        fail(OMBRA_E_NOTHING_EXTRACTED);
        return false;
    }
    if (problem.isEmpty() && !foreign.isEmpty()) {
        problem = QStringLiteral("These images do not belong to the set hidden with this key:");
        for (const QString &name : foreign) {
            problem += kCrLf + QStringLiteral("  ") + name;
        }
    }
    for (int32_t slot = 0; slot < count() && problem.isEmpty(); ++slot) {
        if (!slot_of.contains(slot)) {
            problem = MissingImageText(slot);
        } else {
            slot_image.append(slot_of.value(slot));
        }
    }
    if (!problem.isEmpty()) {
        ShowOk(ui_, problem, MessageIcon::Exclamation, kNotDone);
        host_.setReportText(problem + kCrLf);
        end(Ending::Failed, problem);
        out_.status = OMBRA_E_NOTHING_EXTRACTED;
        return false;
    }
    return true;
}

bool Run::askOverwrite() {
    if (!r_.warn_on_overwrite) {
        return true;
    }
    const QString tail = kCrLf + QStringLiteral("OK to overwrite it?");
    QStringList existing;
    QString t;
    if (hide()) {
        t = QStringLiteral("The output image file exists.");
        for (const RequestImage &image : r_.images) {
            if (FileExists(image.output)) {
                existing << image.output;
            }
        }
    } else {
        t = QStringLiteral("The file to contain the extracted message exists.");
        if (FileExists(r_.data_file)) {
            existing << r_.data_file;
        }
    }
    for (const QString &path : existing) {
        // In a set the box names the file it is about.
        const QString text = (count() > 1 ? path + kCrLf : QString()) + t + tail;
        if (!AskYesNo(ui_, Question::OverwriteOutput, text, MessageIcon::None,
                      QStringLiteral("File exists"))) {
            out_.declined = Question::OverwriteOutput;
            end(Ending::Declined, text, path);
            return false;
        }
    }
    return true;
}

bool Run::registerImages(const QList<int> &slot_image) {
    for (int slot = 0; slot < slot_image.size(); ++slot) {
        const int32_t s = Engine().passBmpFileInfo(slot, record(slot_image[slot]));
        const bool fatal = hide() ? s == OMBRA_PASS_NO_MEMORY : s < 0;
        if (fatal) {
            const QString text = QStringLiteral("Insufficient memory.");
            ShowOk(ui_, text, MessageIcon::Critical,
                   hide() ? QStringLiteral("Problem") : QStringLiteral("Fatal error"));
            out_.status = s;
            end(Ending::Failed, text);
            return false;
        }
    }
    return true;
}

void Run::placementFailed(const QString &what, const QString &path, const QString &error,
                          int32_t &status) {
    const QString text = QStringLiteral("Unable to write %1 %2").arg(what, path) + kCrLf + error;
    ShowOk(ui_, text, MessageIcon::Exclamation, kNotDone);
    host_.setReportText(text + kCrLf);
    status = kStatusPlacementFailed;
    end(Ending::Failed, text, path);
}

void Run::completeHide(int32_t &status) {
    const int used = qMin(status, static_cast<int32_t>(count()));
    // Every stego image is made beside its destination and checked first:
    // it must carry this run's signature and, for a PNG, read back as the
    // very BMP the engine wrote. Only when all of them do are they moved
    // into place.
    QStringList produced;
    for (int i = 0; i < used; ++i) {
        const RequestImage &image = r_.images[i];
        produced << (image.format == ImageFormat::Png ? engineBmp(i)
                                                      : EngineOutputPath(folder(), image.path));
    }
    for (int i = 0; i < used && status > 0; ++i) {
        const RequestImage &image = r_.images[i];
        ReplacementFile &out = *outputs_[static_cast<size_t>(i)];
        host_.stepStarted(RunStep::Verifying, i, used);
        if (!carriesSignature(produced[i], i)) {
            status = kStatusNotVerified;
            out_.detail = image.path;
            break;
        }
        QString message;
        bool placed = true;
        if (image.format == ImageFormat::Png) {
            // Written straight into the result and read back from the result
            // itself, row by row against the engine's BMP, while it is written.
            const StegoPngCheck made =
                WriteCheckedStegoPng(produced[i], image.path, out.tempPath(), message);
            if (made == StegoPngCheck::Differs) {
                status = kStatusPngUnsuitable;
                out_.detail = image.path;
                break;
            }
            placed = made == StegoPngCheck::Kept;
        } else if (!out.takeByRename(produced[i]) &&
                   (!CopyFileContents(produced[i], out.tempPath(), message) ||
                    out.tempSize() != FileLength64(produced[i]))) {
            // The engine's output is moved into place where a rename can
            // move it; else copied, every read and write of the copy
            // checked, its length too.
            placed = false;
            if (message.isEmpty()) {
                message = QStringLiteral("The copy is not as long as the image made");
            }
        }
        if (!placed) {
            // The file being written has no name of its own: the user's is shown.
            message.replace(out.tempPath(), image.output);
            placementFailed(QStringLiteral("the stego image"), image.output, message, status);
            break;
        }
    }
    if (status > 0) {
        // All or none: a set is never left half new, half old.
        std::vector<ReplacementFile *> ready;
        for (int i = 0; i < used; ++i) {
            ready.push_back(outputs_[static_cast<size_t>(i)].get());
        }
        QString error;
        int failed = -1;
        if (!CommitAll(ready, error, failed,
                       [&](int i) { host_.stepStarted(RunStep::Placing, i, used); })) {
            if (used > 1) {
                error += kCrLf + QStringLiteral("No image of the set was changed.");
            }
            placementFailed(QStringLiteral("the stego image"), r_.images[failed].output, error,
                            status);
        } else {
            for (int i = 0; i < used; ++i) {
                out_.written << r_.images[i].output;
            }
        }
    }
    for (const QString &path : produced) {
        KillFile(path, ui_);
    }
    out_.images_used = used;
    if (status > 0) {
        out_.data_bytes = state_.data_file_length;
        displayReport();
        ShowOk(ui_, kHidden, MessageIcon::None, kDone);
        end(Ending::Done, kHidden);
    }
}

void Run::completeExtraction(int32_t &status) {
    ReplacementFile &out = *outputs_.front();
    if (status > 0) {
        host_.stepStarted(RunStep::Placing, 0, 1);
        QString error;
        if (!out.commit(error)) {
            placementFailed(QStringLiteral("the data file"), r_.data_file, error, status);
            return;
        }
    } else {
        // The data file stays as it was. The blocks that checked out before
        // the damage are kept beside it, under a name that says what they are.
        const int64_t bytes = out.tempSize();
        // The engine says -16 when its first block could not be written
        // too, and -13 without the reason: a disk that cannot take the next
        // block is the reason, not the key.
        if ((status == OMBRA_E_NOTHING_EXTRACTED || status == OMBRA_E_MESSAGE_WRITE) &&
            !pixelsDamaged()) {
            const QString why = out.growthProblem(OMBRA_MESSAGE_BLOCK_BYTES);
            if (!why.isEmpty()) {
                status = OMBRA_E_MESSAGE_WRITE;
                out_.detail = QStringLiteral("Writing %1 failed: %2").arg(r_.data_file, why);
            }
        }
        QString kept;
        QString error;
        if (status != OMBRA_E_NOTHING_EXTRACTED && bytes > 0) {
            if (out.keepAs(r_.data_file + QStringLiteral(".partial"), kept, error)) {
                out_.partial = kept;
                out_.data_bytes = bytes;
                out_.written << kept;
            } else {
                partial_lost_ = QStringLiteral(
                                    "The first %1 bytes of the data could not be "
                                    "kept beside the data file: %2")
                                    .arg(GroupedNumber(bytes), error);
            }
        }
        out.discard();
        return;
    }
    out_.written << r_.data_file;
    out_.data_bytes = qMax<int64_t>(0, FileLength64(r_.data_file));
    out_.images_used = status;
    state_.data_file_length = FileLength(r_.data_file);
    displayReport();
    end(Ending::Done, kExtracted);
    const QString damage = damageText(status);
    if (!damage.isEmpty()) {
        appendReport(damage);
        out_.detail = damage;
    }
    const QString name = NamePart(r_.data_file);
    QString risky_extension;
    if (HasRiskyExtension(name, true, risky_extension) || !r_.open_after_extraction) {
        ShowOk(ui_, kExtracted, MessageIcon::None, kDone);
    } else if (AskYesNo(ui_, Question::OpenExtractedFile,
                        QStringLiteral("The data file \"") + name +
                            QStringLiteral("\" has been extracted.") + kCrLf + kCrLf +
                            QStringLiteral("Do you wish to open this file?"),
                        MessageIcon::None, kDone)) {
        OpenDocument(r_.data_file, true, ui_);
    }
}

void Run::displayReport() {
    host_.setReportText(SuccessReport(r_, state_.data_file_length, out_.images_used).join(kCrLf) +
                        kCrLf);
    if (hide() && r_.display_in_browser && count() == 1 &&
        !DisplayImagesInBrowser(r_.images[0].path, r_.images[0].output, r_.vertical_layout, ui_)) {
        return;
    }
    host_.setTheFocus();
}

Outcome Run::performOperation() {
    QList<int> slot_image;
    if (hide()) {
        appendReport(ProgramText(text::kHideStarts));
        state_.image_suitable = false;
        if (!openOutputs() || !roomInWorkingFolder()) {
            return out_;
        }
        if (anyPng()) {
            if (!convertPngs()) {
                return out_;
            }
            if (!checkInputImages()) {
                host_.setReportText(QString());
                return out_;
            }
            if (!acceptStegoKinds()) {
                return out_;
            }
        }
        for (int i = 0; i < count(); ++i) {
            slot_image.append(i);
        }
        if (!registerImages(slot_image)) {
            return out_;
        }
        state_.image_suitable = true;
    } else {
        appendReport(ProgramText(text::kExtractStarts));
        if (!openOutputs() || !roomInWorkingFolder()) {
            return out_;
        }
        if (anyPng() || count() > 1) {
            if (!convertPngs()) {
                return out_;
            }
            checkInputImages();
            if (out_.status == kStatusEngineNotBound) {
                return out_;
            }
        } else {
            record(0).file_path = r_.images[0].path;
        }
        if (!orderSetBySignatures(slot_image) || !registerImages(slot_image)) {
            return out_;
        }
    }

    // Extraction writes beside the data file; a data path the engine cannot
    // take goes to it as it is, and the engine refuses it before writing.
    QString engine_data_path = r_.data_file;
    if (!hide() && QFile::encodeName(r_.data_file).size() <= OMBRA_MAX_PATH) {
        engine_data_path = outputs_.front()->shortTempPath(OMBRA_MAX_PATH);
        if (engine_data_path.isEmpty()) {
            problem(kStatusPlacementFailed,
                    QStringLiteral("Unable to write the data file %1").arg(r_.data_file) + kCrLf +
                        QStringLiteral("Its folder's path is too long for the engine."),
                    r_.data_file);
            return out_;
        }
    }
    const int32_t init =
        Engine().operationInitialization(hide(), engine_data_path, count(), folder());
    if (init < 0) {
        QString line;
        if (init == OMBRA_INIT_MESSAGE_PATH_LONG) {
            line = QStringLiteral("Path to data file too long (is > 255 bytes).");
        } else if (init == OMBRA_INIT_OUTPUT_FOLDER_LONG) {
            line = QStringLiteral("Path to output images folder is too long (is > 255 bytes)");
        } else if (init == OMBRA_INIT_BAD_IMAGE_COUNT) {
            line = QStringLiteral("Number of suitable input images is <= 0.");
        }
        appendReport(line);
        out_.status = init;
        end(Ending::Failed, line.isEmpty() ? StatusMessage(init) : line);
        return out_;
    }

    SeedEngine(key_);
    host_.stepStarted(hide() ? RunStep::Embedding : RunStep::Extracting, 0, 1);
    int32_t status = hide() ? Engine().hideMessage() : Engine().extractMessage();
    out_.status = status;

    if (hide() && status > 0) {
        completeHide(status);
    } else if (!hide()) {
        completeExtraction(status);
    }
    out_.status = status;
    if (status >= 0) {
        if (status == 0 && out_.ending != Ending::Done) {
            end(Ending::Failed, StatusMessage(status));
        }
        return out_;
    }
    if (status == kStatusPlacementFailed) {
        return out_;
    }
    if (hide() && status == OMBRA_E_IMAGES_USED_UP) {
        out_.detail = CapacityShortfallText(CapacityOfRecords(state_.records),
                                            state_.data_file_length, count());
    }
    fail(status, out_.detail);
    if (hide() && status == OMBRA_E_IMAGES_USED_UP) {
        host_.gotFocus();
    }
    return out_;
}

Outcome Run::performTheOperation() {
    host_.setReportText(QString());
    QString not_emptied;
    EmptyFolder(folder(), not_emptied, ui_);
    const QString m = ValidateInput(r_, key_.isEmpty(), state_);
    if (!m.isEmpty()) {
        ShowOk(ui_, m, MessageIcon::Information, QStringLiteral("Invalid input"));
        host_.setReportText(m);
        end(Ending::Refused, m);
        out_.report = ReportLines(host_.reportText());
        return out_;
    }
    // BMP images are checked before the overwrite question; PNG images only
    // after their conversion, in the run.
    if (!anyPng() && !checkInputImages()) {
        out_.report = ReportLines(host_.reportText());
        return out_;
    }
    if (!askOverwrite()) {
        out_.report = ReportLines(host_.reportText());
        return out_;
    }
    host_.enableControls(false);
    host_.saveModeFields();
    performOperation();
    ui_.pause(kPauseAfterRunMs, Wait::AfterRun);
    host_.enableControls(true);
    if (r_.display_in_browser && hide()) {
        ui_.pause(kPauseAfterBrowserHideMs, Wait::AfterBrowserPage);
    }
    EmptyFolder(folder(), not_emptied, ui_);
    out_.report = ReportLines(host_.reportText());
    return out_;
}

}  // namespace

Outcome PerformTheOperation(const OperationRequest &request, const QString &key_text,
                            OperationState &state, OperationHost &host, UiPort &ui) {
    return Run(request, key_text, state, host, ui).performTheOperation();
}

Outcome PerformOperation(const OperationRequest &request, const QString &key_text,
                         OperationState &state, OperationHost &host, UiPort &ui) {
    Run run(request, key_text, state, host, ui);
    Outcome out = run.performOperation();
    out.report = ReportLines(host.reportText());
    return out;
}

}  // namespace velta
