/*
 * Runs the velta-cli commands hide, extract and info: Run checks the command word, parses the
 * remaining flags with QCommandLineParser into an Options value, rejects bad combinations with
 * exit status 2, and then dispatches. Info inspects one image and prints its layout, suitability,
 * randomness and capacity. HideOrExtract turns Options into an OperationRequest, validates it,
 * reads the key, opens a Session and passes the run to PerformTheOperation. A CliHost turns the
 * run's steps into the progress line, and a ConsoleUiPort answers the core's questions from flags.
 * The Session's destructor removes the working folder and frees the engine buffers, so it must
 * outlive every call that uses them.
 */
#include "cli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>
#include <optional>

#include "console_ui_port.h"
#include "driver/engine_binding.h"
#include "driver/image_files.h"
#include "driver/operation.h"
#include "driver/png_convert.h"
#include "driver/prechecks.h"
#include "driver/status_messages.h"
#include "driver/validation.h"
#include "key_input.h"
#include "progress.h"
#include "util/fileutil.h"
#include "util/format.h"
#include "util/keyderivation.h"
#include "util/output_file.h"
#include "util/programtext.h"
#include "util/version.h"

namespace velta::cli {

namespace {

// Filled by Run from the parsed flags; an empty string means the flag was not given, and images
// keeps repeated --image values in the order given.
struct Options {
    QString command;
    QStringList images;
    QString data;
    QString out;
    QString out_dir;
    QString key_file;
    QString format;
    bool force = false;
    bool overwrite = false;
    bool quiet = false;
};

// Printed to stdout for help, and to stderr when no command is given at all.
const char *const kUsage =
    "Usage: velta-cli hide --image IN [--image IN2 ...] --data FILE (--out STEGO | --out-dir DIR)\n"
    "                      [--format png|bmp] [--force] [--overwrite] [--key-file F] [--quiet]\n"
    "       velta-cli extract --image STEGO [--image STEGO2 ...] --out FILE\n"
    "                      [--format png|bmp] [--overwrite] [--key-file F] [--quiet]\n"
    "       velta-cli info IMAGE\n"
    "       velta-cli --version\n"
    "\n"
    "Hides a data file in PNG or BMP images, or extracts it, with a key of 16 to 64\n"
    "characters (spaces ignored, case not significant). The key is never given on the\n"
    "command line: it is read from --key-file, from standard input when that is not a\n"
    "terminal, or asked for without echo (twice when hiding).\n"
    "\n"
    "Several --image options form an image set: hiding spreads the data over them in the\n"
    "order given and writes the stego images into --out-dir under their own names;\n"
    "extraction takes the set in any order.\n"
    "\n"
    "  --format png|bmp  image format (default: from the file extension)\n"
    "  --force           hide even when the image is probably too small\n"
    "  --overwrite       replace an existing output file\n"
    "  --quiet           no progress line\n"
    "  -h, --help        this text\n"
    "  --version         the version of velta-cli\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed, 2 bad usage.\n";

void PrintUsage(FILE *to) { std::fputs(kUsage, to); }

// Returns kExitUsage so that callers can return it directly.
int UsageError(const QString &text) {
    PrintError(QStringLiteral("velta-cli: ") + text);
    std::fputs("Try 'velta-cli --help'.\n", stderr);
    return kExitUsage;
}

// Case-insensitive, so "PNG" and "Bmp" are accepted; on false `format` is left untouched, which
// lets RequestOf fall through to its next choice.
bool FormatFromText(const QString &text, ImageFormat &format) {
    const QString t = text.toLower();
    if (t == QLatin1String("png")) {
        format = ImageFormat::Png;
        return true;
    }
    if (t == QLatin1String("bmp")) {
        format = ImageFormat::Bmp;
        return true;
    }
    return false;
}

// The engine bound with its buffers, a working folder and the program
// texts, for one command; undone on destruction.
class Session {
public:
    // The program texts are loaded first, so that the later failure messages can come from
    // ProgramText. On any failure it returns false with `error` set, and whatever already
    // succeeded is undone by the destructor.
    bool open(QString &error) {
        const QString texts =
            ProgramTextPath(QCoreApplication::applicationDirPath(), QStringLiteral("velta.dat"));
        const int32_t count = LoadProgramTextFile(texts);
        // A count of zero or less is a failure, and it is passed on so that the message can tell
        // which failure it was.
        if (count <= 0) {
            error = ProgramTextLoadMessage(count, texts);
            return false;
        }
        const EngineBindResult &r = Engine().bind();
        if (!r.ok()) {
            error = r.text;
            return false;
        }
        if (Engine().allocateBuffers() != 1) {
            error = ProgramText(text::kEngineMemoryFailed);
            return false;
        }
        // Set as soon as allocation succeeds, so that the buffers are freed even when the folder
        // cannot be created.
        allocated_ = true;
        QStringList notes;
        // `notes` collects remarks about where the folder went; they are printed both on failure
        // and when the folder is not in its usual place.
        folder_ = CreateWorkingFolder(QStringLiteral("VELTA"), true, &notes);
        if (folder_.isEmpty()) {
            error = QStringLiteral("Attempt to create temporary folder was unsuccessful.");
            if (!notes.isEmpty()) {
                error += QLatin1Char('\n') + WorkingFolderNote(QString(), notes);
            }
            return false;
        }
        // Not where it usually goes: said, with why.
        if (const QString note = WorkingFolderNote(folder_, notes); !note.isEmpty()) {
            PrintError(note);
        }
        return true;
    }
    // The folder is removed before the buffers are freed, and each step is taken only if open got
    // that far.
    ~Session() {
        // Only this command's folder: another run (a window or a script) may
        // be using the others.
        if (!folder_.isEmpty()) {
            RemoveWorkingFolders(folder_);
        }
        if (allocated_) {
            Engine().deallocateBuffers();
        }
    }
    const QString &folder() const { return folder_; }

private:
    bool allocated_ = false;
    QString folder_;
};

// The run's report is not printed; its steps become the progress line.
class CliHost : public OperationHost {
public:
    // Keeps a reference, so the Progress object must outlive the host, as it does in
    // HideOrExtract.
    explicit CliHost(Progress &progress) : progress_(progress) {}
    QString reportText() const override { return report_; }
    void setReportText(const QString &text) override { report_ = text; }
    // `index` is zero-based, so embedding with index 1 and count 3 shows "embedding image 2 of 3".
    // A single-image run shows only the verb.
    void stepStarted(RunStep step, int index, int count) override {
        QString name;
        switch (step) {
        case RunStep::Converting: name = QStringLiteral("converting"); break;
        case RunStep::Inspecting: name = QStringLiteral("inspecting"); break;
        case RunStep::Embedding: name = QStringLiteral("embedding"); break;
        case RunStep::Extracting: name = QStringLiteral("extracting"); break;
        case RunStep::Verifying: name = QStringLiteral("verifying"); break;
        case RunStep::Placing: name = QStringLiteral("writing"); break;
        }
        if (count > 1) {
            name += QStringLiteral(" image %1 of %2").arg(index + 1).arg(count);
        }
        progress_.setStep(name);
    }

private:
    Progress &progress_;
    QString report_;
};

// ---- info ------------------------------------------------------------------

QString Bytes(int64_t n) { return GroupedNumber(n) + QStringLiteral(" bytes"); }

// The PNG's own description: its kind, where the data goes, what the stego
// image will be.
void PrintPngKind(QTextStream &out, const QString &image, const PngLayout &l) {
    out << "Format:      PNG, " << PngKindText(l.colour_type, l.bit_depth)
        << (l.interlaced ? ", interlaced" : "") << '\n';
    out << "Dimensions:  " << l.width << " x " << l.height << '\n';
    // A palette image counts as one channel; otherwise grey gives 1 and colour gives 3, plus 1
    // when colour-type bit 4 (alpha) is set. For example, colour with alpha at depth 8 gives 4 × 8
    // = 32 bits per pixel.
    const int channels =
        l.colour_type == kPngPalette ? 1 : (l.grey() ? 1 : 3) + ((l.colour_type & 4) ? 1 : 0);
    out << "Bit depth:   " << channels * l.bit_depth << " bits per pixel, "
        << (l.colour_type == kPngPalette ? "colour (palette)" : (l.grey() ? "grey" : "colour"))
        << ((l.colour_type & 4) ? " with alpha" : (l.trns ? " with transparency" : "")) << '\n';
    // At depth 16 only the low byte of each sample carries data.
    QString carrier =
        l.bit_depth == 16 ? QStringLiteral("the low byte of every ") : QStringLiteral("every ");
    carrier += l.grey() ? QStringLiteral("grey sample") : QStringLiteral("colour sample");
    if (l.alpha()) {
        carrier += QStringLiteral("; the alpha stays as it is");
    }
    out << "Hidden in:   " << carrier << '\n';
    out << "Stego image: PNG, " << PngKindText(l.stegoColourType(), l.stegoBitDepth())
        << (l.keepsKind() ? ", as the original" : "") << (l.interlaced ? ", not interlaced" : "")
        << '\n';
    // Printed on its own line, indented to the value column, only when it is non-empty.
    const QString notice = StegoKindNotice(image);
    if (!notice.isEmpty()) {
        out << "             " << notice << '\n';
    }
}

// Returns kExitOk even for an unsuitable image: the verdict is printed, not signalled. Only usage
// errors, unreadable files and session failures give another status.
int Info(const Options &o) {
    if (o.images.size() != 1) {
        return UsageError(QStringLiteral("info takes one image."));
    }
    const QString image = o.images.front();
    // Missing files and dangling links pass this check so that the next one can report them as not
    // existing.
    if (const FileKind kind = KindOfFile(image);
        kind != FileKind::Regular && kind != FileKind::Missing && kind != FileKind::DanglingLink) {
        // Never opened: a FIFO would wait for a writer.
        PrintError(QStringLiteral("The image file ") + image + QStringLiteral(" is ") +
                   FileKindText(kind) + QStringLiteral(", not a regular file."));
        return kExitFailed;
    }
    if (!FileExists(image)) {
        PrintError(QStringLiteral("The image file ") + image + QStringLiteral(" does not exist."));
        return kExitFailed;
    }
    // Opened even for a BMP, since a PNG is converted into the session's working folder.
    Session session;
    QString error;
    if (!session.open(error)) {
        PrintError(error);
        return kExitFailed;
    }
    QTextStream out(stdout);
    out << "Image:       " << image << '\n';
    // Any result of IsPngFile other than 1 takes the BMP path.
    const bool png = IsPngFile(image) == 1;
    BmpRecord rec;
    rec.file_path = image;
    if (png) {
        PngLayout layout;
        // From here on the BMP reads use the converted copy in the working folder, while
        // FileLength64 below still measures the original image.
        rec.file_path = ConvertedBmpPath(session.folder(), image);
        QString message;
        if (!ReadPngLayout(image, layout, message) || !PngToBmp(image, rec.file_path, message)) {
            out << "Format:      PNG\n";
            // Multi-line messages are indented by 13 spaces, the width of "Suitable:    ", so that
            // they line up under the value.
            message.replace(QStringLiteral("\r\n"), QStringLiteral("\n             "));
            out << "Suitable:    no: " << message << ".\n";
            out.flush();
            return kExitFailed;
        }
        PrintPngKind(out, image, layout);
    }
    // A non-zero status becomes the reason the image is unsuitable, and the suitability assessment
    // is skipped.
    const int16_t s = ReadBmpInfo(rec, 0, kSignatureNotFound);
    std::optional<double> randomness;
    if (s != 0) {
        SetUnsuitable(rec.info, ReasonOfInspection(s));
    } else {
        // May fill `randomness`; if it does not, the value is computed from the file below.
        AssessImageSuitability(rec, true, kMinRandomness, &randomness);
    }
    const BmpFileInfo &i = rec.info;
    // For a PNG, the format, dimensions and depth lines were already printed by PrintPngKind.
    if (!png) {
        out << "Format:      " << (s == 0 ? "BMP" : "unknown") << '\n';
        if (s == 0) {
            out << "Dimensions:  " << i.width << " x " << i.height << '\n';
            out << "Bit depth:   " << i.bits_per_pixel << " bits per pixel, "
                << (i.is_grayscale == 1 ? "grey" : "colour") << '\n';
        }
    }
    if (i.is_suitable == 1) {
        out << "Suitable:    yes\n";
    } else {
        QString why = QStringLiteral("The image file ") + NamePart(image) + UnsuitabilityText(i);
        why.replace(QStringLiteral("\r\n"), QStringLiteral("\n             "));
        out << "Suitable:    no: " << why << '\n';
    }
    // Randomness and capacity are printed only when the header could be read, and capacity only
    // for a suitable image.
    if (s == 0) {
        const double m = randomness ? *randomness : FileRandomness(rec.file_path, 1024);
        out << "Randomness:  " << QString::number(m, 'f', 4) << " (at least "
            << QString::number(kMinRandomness, 'f', 2) << " needed)\n";
        if (i.is_suitable == 1) {
            const int64_t c = i.pixel_bytes;
            const int64_t f = FileLength64(image);
            const ImageFormat format = png ? ImageFormat::Png : ImageFormat::Bmp;
            out << "Capacity:    " << CapacityRangeText(CapacityOfRecords({rec}))
                << " of data that does not compress,\n"
                << "             depending on the key (data that compresses takes less room)\n";
            // The same pixel bytes and file length are asked about twice: once without --force and
            // once with it.
            out << "Questions:   " << Bytes(LargestDataAccepted(c, f, format, false))
                << " without a question, " << Bytes(LargestDataAccepted(c, f, format, true))
                << " at most (with --force)\n";
        }
    }
    out.flush();
    return kExitOk;
}

// ---- hide and extract --------------------------------------------------------

// The request the options describe; empty `error` when it is complete.
OperationRequest RequestOf(const Options &o, QString &error) {
    // Any command other than "hide" becomes Extract; Run passes only hide or extract here.
    OperationRequest r;
    r.operation = o.command == QLatin1String("hide") ? Operation::Hide : Operation::Extract;
    // For hide this is the data to read; for extract it is the file to write.
    r.data_file = r.hide() ? o.data : o.out;
    // Without this, the overwrite question would never reach ConsoleUiPort and --overwrite would
    // have no effect.
    r.warn_on_overwrite = true;
    for (const QString &path : o.images) {
        RequestImage image;
        image.path = path;
        if (r.hide()) {
            // With --out the single image goes to that path; with --out-dir each image keeps its
            // own name inside that folder.
            image.output = o.out.isEmpty() ? QDir(o.out_dir).filePath(NamePart(path)) : o.out;
        }
        // The output's extension decides the format of a single hide.
        if (o.format.isEmpty() || !FormatFromText(o.format, image.format)) {
            if (!(r.hide() && o.images.size() == 1 &&
                  FormatFromText(ExtensionOfPath(image.output, true), image.format))) {
                image.format = FormatOfImage(path);
            }
        }
        r.images << image;
    }
    // The request is still returned; HideOrExtract checks `error` before using it.
    if (r.hide() && !o.out_dir.isEmpty() && !QFileInfo(o.out_dir).isDir()) {
        error = QStringLiteral("The folder ") + o.out_dir + QStringLiteral(" does not exist.");
    }
    return r;
}

// Outcome text and detail go to stderr, and the detail is skipped when the text already contains
// it. Only a successful multi-image hide lists the images on stdout. With 3 images and images_used
// 2, two output paths are printed, the third is marked not written, and a closing note says 2 of 3
// were needed.
void PrintOutcome(const Outcome &outcome, const OperationRequest &r) {
    if (outcome.ending == Ending::Declined) {
        return;  // the question and its answer are on the terminal already
    }
    PrintError(outcome.text);
    if (!outcome.detail.isEmpty() && !outcome.text.contains(outcome.detail)) {
        PrintError(outcome.detail);
    }
    if (!outcome.ok() || !r.hide() || r.images.size() == 1) {
        return;
    }
    QTextStream out(stdout);
    for (int n = 0; n < r.images.size(); ++n) {
        out << (n < outcome.images_used
                    ? r.images[n].output
                    : r.images[n].path + QStringLiteral(" (not needed, not written)"))
            << '\n';
    }
    out.flush();
    if (outcome.images_used < r.images.size()) {
        PrintError(
            QStringLiteral("The data file needed %1 of the %2 images; extract it from those %1.")
                .arg(outcome.images_used)
                .arg(r.images.size()));
    }
}

// The order matters. The entries are validated before the key is read, the key is read before the
// Session is opened, and the key is wiped on every path after it has been read.
int HideOrExtract(const Options &o) {
    QString error;
    const OperationRequest request = RequestOf(o, error);
    if (!error.isEmpty()) {
        PrintError(error);
        return kExitFailed;
    }
    // The entries are checked before the key is asked for.
    OperationState precheck;
    const QString invalid = ValidateInput(request, false, precheck);
    if (!invalid.isEmpty()) {
        PrintError(invalid);
        return kExitFailed;
    }
    // Returns an empty key on failure, with `error` set.
    QString key = ReadKey(o.key_file, request.hide(), error);
    if (key.isEmpty()) {
        PrintError(error);
        return kExitFailed;
    }
    Session session;
    if (!session.open(error)) {
        WipeText(key);
        PrintError(error);
        return kExitFailed;
    }
    OperationState state;
    state.velta_folder = session.folder();
    ConsoleUiPort ui(o.force, o.overwrite);
    Progress progress(!o.quiet);
    CliHost host(progress);
    const Outcome outcome = PerformTheOperation(request, key, state, host, ui);
    WipeText(key);
    // Stopped before the outcome is printed, so that the outcome does not share a line with the
    // progress output.
    progress.stop();
    PrintOutcome(outcome, request);
    return outcome.ok() ? kExitOk : kExitFailed;
}

}  // namespace

// args[0] is the program and args[1] the command. Help, version and unknown commands are handled
// before parsing, so they need no other flags.
int Run(const QStringList &args) {
    if (args.size() < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const QString command = args.at(1);
    if (command == QLatin1String("-h") || command == QLatin1String("--help") ||
        command == QLatin1String("help")) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (command == QLatin1String("--version")) {
        std::printf("velta-cli %s\n", kVersion);
        return kExitOk;
    }
    if (command != QLatin1String("hide") && command != QLatin1String("extract") &&
        command != QLatin1String("info")) {
        return UsageError(QStringLiteral("unknown command '") + command + QStringLiteral("'."));
    }
    QCommandLineParser p;
    // Lets "-image" stand for "--image".
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption image(QStringLiteral("image"), QString(), QStringLiteral("IMAGE"));
    const QCommandLineOption data(QStringLiteral("data"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption out(QStringLiteral("out"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption out_dir(QStringLiteral("out-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption key_file(QStringLiteral("key-file"), QString(), QStringLiteral("F"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("png|bmp"));
    const QCommandLineOption force(QStringLiteral("force"), QString());
    const QCommandLineOption overwrite(QStringLiteral("overwrite"), QString());
    const QCommandLineOption quiet(QStringLiteral("quiet"), QString());
    p.addOptions({help, image, data, out, out_dir, key_file, format, force, overwrite, quiet});
    QStringList rest = args;
    // The command word is removed so that it does not appear among the positional arguments; the
    // program name stays first, as parse expects.
    rest.removeAt(1);
    if (!p.parse(rest)) {
        return UsageError(p.errorText());
    }
    if (p.isSet(help)) {
        PrintUsage(stdout);
        return kExitOk;
    }
    Options o;
    o.command = command;
    o.images = p.values(image);
    o.data = p.value(data);
    o.out = p.value(out);
    o.out_dir = p.value(out_dir);
    o.key_file = p.value(key_file);
    o.format = p.value(format);
    o.force = p.isSet(force);
    o.overwrite = p.isSet(overwrite);
    o.quiet = p.isSet(quiet);
    // Only checks the text here; RequestOf resolves the format again for each image.
    ImageFormat ignored = ImageFormat::Png;
    if (!o.format.isEmpty() && !FormatFromText(o.format, ignored)) {
        return UsageError(QStringLiteral("--format is png or bmp."));
    }
    if (command == QLatin1String("info")) {
        // The info image may be positional or given with --image, positional first. Info rejects
        // any count other than one.
        o.images = p.positionalArguments() + o.images;
        return Info(o);
    }
    if (!p.positionalArguments().isEmpty()) {
        return UsageError(QStringLiteral("unexpected argument '") +
                          p.positionalArguments().front() + QStringLiteral("'."));
    }
    if (o.images.isEmpty()) {
        return UsageError(QStringLiteral("--image is required."));
    }
    if (command == QLatin1String("hide")) {
        if (o.data.isEmpty()) {
            return UsageError(QStringLiteral("--data is required."));
        }
        // Both empty or both given is the same error: exactly one of --out and --out-dir is
        // required.
        if (o.out.isEmpty() == o.out_dir.isEmpty()) {
            return UsageError(QStringLiteral("give either --out or --out-dir."));
        }
        if (o.images.size() > 1 && !o.out.isEmpty()) {
            return UsageError(
                QStringLiteral("an image set is hidden with --out-dir DIR, not --out."));
        }
    } else if (o.out.isEmpty()) {
        return UsageError(QStringLiteral("--out is required."));
    }
    return HideOrExtract(o);
}

}  // namespace velta::cli
