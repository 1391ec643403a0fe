/*
 * Copies file content with plain POSIX calls, and copies a file to a destination through a
 * replacement file that takes the destination's place only once the copy is complete. CopyFileTo
 * checks the source and destination, opens the replacement, fills its temporary file with
 * CopyFileContents, then commits it.
 */
#include "util/file_copy.h"

#include "util/file_existence.h"
#include "util/output_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velta {

bool CopyFileContents(const QString &source, const QString &destination, QString &errText) {
    errText.clear();
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    // Opened without O_CREAT, so the destination must already exist.
    const int to =
        ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = in >= 0 && to >= 0;
    int copy_errno = errno;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), static_cast<size_t>(buffer.size()));
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            copy_errno = errno;
            break;
        }
        // write may take fewer bytes than asked, so the rest is written from where it stopped;
        // writing 0 bytes counts as a failure.
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put =
                ::write(to, buffer.constData() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            ok = put > 0;
            copy_errno = errno;
            done += ok ? put : 0;
        }
    }
    if (in >= 0) {
        ::close(in);
    }
    // A failing close can report a write that did not complete, so it fails a copy that was
    // otherwise finished; an earlier error keeps its own errno.
    if (to >= 0 && ::close(to) != 0 && ok) {
        ok = false;
        copy_errno = errno;
    }
    if (!ok) {
        // When no errno was recorded, EIO's text is used.
        errText = QString::fromLocal8Bit(std::strerror(copy_errno != 0 ? copy_errno : EIO));
    }
    return ok;
}

bool CopyFileTo(const QString &source, const QString &destination, QString &errText,
                bool overwrite) {
    errText.clear();
    if (!FileExists(source)) {
        errText = QStringLiteral("File not found: ") + source;
        return false;
    }
    if (QFileInfo(destination).isDir()) {
        errText = QStringLiteral("Destination is a folder: ") + destination;
        return false;
    }
    if (QFileInfo::exists(destination)) {
        if (!overwrite) {
            errText = QStringLiteral("File already exists: ") + destination;
            return false;
        }
    }
    // Copied into a fresh file beside the destination and moved over it only
    // when complete: a failed copy never leaves a half-written destination.
    ReplacementFile out;
    if (!out.open(destination, errText)) {
        return false;
    }
    // On failure nothing is committed, so the destination keeps its old content.
    if (!CopyFileContents(source, out.tempPath(), errText)) {
        errText = QStringLiteral("Unable to write ") + destination + QStringLiteral(": ") + errText;
        return false;
    }
    return out.commit(errText);
}

}  // namespace velta
