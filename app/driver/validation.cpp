/*
 * Checks a request in a fixed order and returns the first problem's text, or an empty string when
 * there is none. The order is each image's own checks, then the output and data file names, then
 * the key, then the data file's length and the output clashes for a hide, or the data file's clash
 * with the inputs for an extract, and last the rules only a set has. File kinds go through
 * KindOfFile, so a FIFO or other non-regular path gets a message instead of being opened. Paths
 * count as one file when their text matches ignoring case or when SameFileOnDisk says so.
 */
#include "driver/validation.h"

#include <QFileInfo>
#include <QHash>

#include "ombra.h"
#include "util/fileutil.h"
#include "util/output_file.h"
#include "util/programtext.h"

namespace velta {

namespace {
// Sits between "The" and the rest of a hide's image messages, as in "The original (input) file
// does not exist."
const QString kS = QStringLiteral(" original (input) ");

// For PNG and "output" the text is "The file format is set to 'PNG'", a line break, then "but the
// output file has extension 'BMP'.": the message names the contradicting extension in upper case.
QString FormatMismatch(ImageFormat format, const QString &which) {
    const bool png = format == ImageFormat::Png;
    return QStringLiteral("The file format is set to '%1'\r\nbut the %2 file has extension '%3'.")
        .arg(png ? QStringLiteral("PNG") : QStringLiteral("BMP"), which,
             png ? QStringLiteral("BMP") : QStringLiteral("PNG"));
}

// The extension that contradicts the chosen format.
QString WrongExtension(ImageFormat format) {
    return format == ImageFormat::Png ? QStringLiteral("bmp") : QStringLiteral("png");
}

bool SameFile(const QString &a, const QString &b) {
    // Text equal ignoring case settles it without touching the disk; only otherwise is the disk
    // asked.
    if (a.compare(b, Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Any two names of one file: links, "..", hard links.
    return SameFileOnDisk(a, b);
}

// " is a FIFO (named pipe), not a regular file." for what cannot be read as
// a file (opening a FIFO would wait for a writer); empty otherwise.
QString NotAFile(const QString &path) {
    const FileKind kind = KindOfFile(path);
    // A missing path or a dangling link passes here, so that the existence check after it reports
    // "does not exist" instead.
    if (kind == FileKind::Missing || kind == FileKind::Regular || kind == FileKind::DanglingLink) {
        return QString();
    }
    return QStringLiteral(" is ") + FileKindText(kind) + QStringLiteral(", not a regular file.");
}

// As NotAFile, for a file to be written: a link to a missing file too.
QString NotAnOutput(const QString &path) {
    const FileKind kind = KindOfFile(path);
    // Unlike NotAFile, a dangling link is refused; a missing path passes, since it names a file
    // still to be written.
    if (kind == FileKind::Missing || kind == FileKind::Regular) {
        return QString();
    }
    return QStringLiteral(" is ") + FileKindText(kind) + QStringLiteral(", not a regular file.");
}

// The image's own checks (the first ones of the order).
QString ImageProblem(const RequestImage &image, bool hide) {
    // The order fixes which problem is named: an empty path first, then the input's extension, the
    // output's extension, the file kind and last existence. An empty output passes here and is
    // reported by ValidateInput only after every image passed these checks.
    const QString wrong = WrongExtension(image.format);
    if (hide) {
        if (image.path.isEmpty()) {
            return QStringLiteral("The") + kS + QStringLiteral("file has not been specified.");
        }
        if (ExtensionOfPath(image.path, true) == wrong) {
            return FormatMismatch(image.format, QStringLiteral("input"));
        }
        if (ExtensionOfPath(image.output, true) == wrong) {
            return FormatMismatch(image.format, QStringLiteral("output"));
        }
        if (const QString no = NotAFile(image.path); !no.isEmpty()) {
            return QStringLiteral("The") + kS + QStringLiteral("file") + no;
        }
        if (!FileExists(image.path)) {
            return QStringLiteral("The") + kS + QStringLiteral("file does not exist.");
        }
        return QString();
    }
    // An extract never looks at image.output.
    if (image.path.isEmpty()) {
        return QStringLiteral("The stego (input) file has not been specified.");
    }
    if (ExtensionOfPath(image.path, true) == wrong) {
        return FormatMismatch(image.format, QStringLiteral("input"));
    }
    if (const QString no = NotAFile(image.path); !no.isEmpty()) {
        return QStringLiteral("The stego (input) file") + no;
    }
    if (!FileExists(image.path)) {
        return QStringLiteral("The stego (input) file does not exist.");
    }
    return QString();
}

// Problems only a set can have.
QString SetProblem(const OperationRequest &r) {
    // The count limit is checked before the pairwise scans below, which compare every image with
    // every other one.
    if (r.images.size() > OMBRA_MAX_IMAGES) {
        return QStringLiteral("An image set has at most %1 images.").arg(OMBRA_MAX_IMAGES);
    }
    QHash<QString, QString> names;  // the engine names its outputs by the folded name part
    for (const RequestImage &image : r.images) {
        for (const RequestImage &other : r.images) {
            // A duplicate pair is met from both sides; the earlier image of the pair is the one
            // named.
            if (&other != &image && SameFile(image.path, other.path)) {
                return QStringLiteral("The image file %1 is given twice.").arg(image.path);
            }
        }
        // An extract refuses only one file given twice; the name clash below applies to a hide
        // alone.
        if (!r.hide()) {
            continue;
        }
        // Two paths in different folders whose name parts differ only in ASCII case fold to one
        // key, so the second is refused and both are named in the message.
        const QString folded = AsciiLower(NamePart(image.path));
        if (names.contains(folded)) {
            return QStringLiteral("Two images of the set have the same name: ") +
                   names.value(folded) + QStringLiteral(" and ") + image.path + QStringLiteral(".");
        }
        names.insert(folded, image.path);
    }
    return QString();
}

}  // namespace

QString ValidateInput(const OperationRequest &r, bool key_empty, OperationState &state) {
    const bool set = r.images.size() > 1;
    const bool hide = r.hide();
    if (r.images.isEmpty()) {
        // An empty list is checked as one default image, so it gets the same "has not been
        // specified" message as an empty box.
        return ImageProblem(RequestImage(), hide);
    }
    for (const RequestImage &image : r.images) {
        const QString problem = ImageProblem(image, hide);
        if (!problem.isEmpty()) {
            return set ? problem + kCrLf + image.path : problem;
        }
    }
    if (hide) {
        // Outputs are checked only after every input passed, so a missing input in the second
        // image is reported before a missing output in the first.
        for (const RequestImage &image : r.images) {
            if (image.output.isEmpty()) {
                const QString m = QStringLiteral(
                    "The image file in which to hide the data has not been specified.");
                return set ? m + kCrLf + image.path : m;
            }
        }
        if (r.data_file.isEmpty()) {
            return QStringLiteral(
                "The file containing the data to be hidden has not been specified.");
        }
        if (const QString no = NotAFile(r.data_file); !no.isEmpty()) {
            return QStringLiteral("The file containing the data to be hidden") + no;
        }
        if (!FileExists(r.data_file)) {
            return QStringLiteral("The file containing the data to be hidden does not exist.");
        }
    } else if (r.data_file.isEmpty()) {
        return QStringLiteral("The file to contain the extracted data has not been specified.");
    }
    if (key_empty) {
        // The key comes after all the path checks, so an empty key is reported only for a request
        // whose paths passed them.
        return QStringLiteral("The key has not been specified.");
    }
    if (hide) {
        const int64_t n = FileLength64(r.data_file);
        // The state gets FileLength's value even when a refusal follows below; n, from
        // FileLength64, is what the checks use.
        state.data_file_length = FileLength(r.data_file);
        if (n == 0) {
            return ProgramText(text::kDataFileEmpty);
        }
        // kMaxDataFileBytes is 1073741824 bytes, so a data file of exactly that length passes.
        if (n > kMaxDataFileBytes) {
            return ProgramText(text::kDataFileTooLarge);
        }
        if (n == -kErrBadFileName) {
            return ProgramText(text::kDataFileBadName);
        }
        for (const RequestImage &image : r.images) {
            // The same file under two names would be overwritten while read.
            for (const RequestImage &input : r.images) {
                if (SameFile(input.path, image.output)) {
                    const QString m =
                        QStringLiteral("The output file cannot be the same as the input file.");
                    return set ? m + kCrLf + image.output : m;
                }
            }
            // Only the disk comparison is made here, with no comparison of the text.
            if (SameFileOnDisk(r.data_file, image.output)) {
                const QString m = QStringLiteral("The output image file cannot be the data file.");
                return set ? m + kCrLf + image.output : m;
            }
            if (const QString no = NotAnOutput(image.output); !no.isEmpty()) {
                const QString m = QStringLiteral("The output image file") + no;
                return set ? m + kCrLf + image.output : m;
            }
        }
    } else {
        for (const RequestImage &image : r.images) {
            // Any image of the set equal to the data file refuses the extract, and this message
            // carries no path even in a set.
            if (SameFile(image.path, r.data_file)) {
                return QStringLiteral(
                    "The file to contain the extracted data cannot be the stego "
                    "(input) file.");
            }
        }
        if (const QString no = NotAnOutput(r.data_file); !no.isEmpty()) {
            return QStringLiteral("The file to contain the extracted data") + no;
        }
    }
    // The set rules come last, so any per-image problem in a set is reported before a duplicate or
    // a name clash.
    return set ? SetProblem(r) : QString();
}

}  // namespace velta
