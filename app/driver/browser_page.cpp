/*
 * Builds an HTML page in memory that shows the original and stego images side by side or one above
 * the other. It writes the page to a fresh file, opens it through the UI port and can delete it
 * after a pause. BrowserPageText chains the head and the table through PageLines, which appends
 * each line as Latin-1 bytes ending in CR LF. HtmlEscaped and ImageSourceUrl keep all path-derived
 * text ASCII, so that conversion loses nothing. DisplayImagesInBrowser picks the file name, calls
 * ShowImagesInBrowser and turns its result codes into message boxes.
 */
#include "driver/browser_page.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include "util/fileutil.h"
#include "util/launch.h"
#include "util/ui_port.h"

namespace velta {

namespace {

const QString kPageBaseName = QStringLiteral("viewer");
const QString kPageExtension = QStringLiteral("htm");
const QString kOriginalCaption = QStringLiteral("Original image");
const QString kStegoCaption = QStringLiteral("Stego image");
const QString kNameErrorTitle = QStringLiteral("Hiding data");
const QString kNameErrorText = QStringLiteral("Error when attempting to display images:");
const QString kPageErrorTitle = QStringLiteral("Error");
const QString kNotCreatableText = QStringLiteral("Cannot create HTML file to display images.");
const QString kNoBrowserText = QStringLiteral("Cannot open default browser to display images.");

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// The page text, one line at a time; the text is ASCII by construction.
class PageLines {
public:
    // toLatin1 replaces characters outside Latin-1, so callers pass only literal or escaped ASCII
    // text.
    void line(const QString &text) { bytes_ += text.toLatin1() + kCrLf; }
    // A line followed by an empty one.
    void spacedLine(const QString &text) {
        line(text);
        bytes_ += kCrLf;
    }
    const QByteArray &bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

QString Quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

void WriteBrowserPageHead(PageLines &page, const QString &page_path) {
    page.line(QStringLiteral("<html><head><title>"));
    page.line(HtmlEscaped(page_path));
    page.spacedLine(QStringLiteral("</title></head>"));
    page.spacedLine(QStringLiteral("<body bgcolor=") + Quoted(QStringLiteral("#000000")) +
                    QStringLiteral(" text=") + Quoted(QStringLiteral("#FFFFFF")) +
                    QStringLiteral("><center>"));
}

void WriteImageCell(PageLines &page, const QString &caption, const QString &image_path) {
    // The size is read at the moment the page is built; QFileInfo gives 0 for a file that does not
    // exist.
    const qint64 size = QFileInfo(image_path).size();
    // The whole caption, number included, is escaped, because the locale's digit grouping may use
    // a non-ASCII separator that must become a character reference.
    page.line(HtmlEscaped(caption + QStringLiteral(", size of file is ") +
                          QLocale().toString(size) + QStringLiteral(" bytes")) +
              QStringLiteral("<br>"));
    page.line(QStringLiteral("<img src=") + Quoted(HtmlEscaped(ImageSourceUrl(image_path))) +
              QStringLiteral(" border=") + Quoted(QStringLiteral("1")) + QStringLiteral(">"));
}

void WriteTable(PageLines &page, const QString &original_image, const QString &stego_image,
                bool vertical) {
    const QString centred =
        QStringLiteral("<td align=") + Quoted(QStringLiteral("center")) + QStringLiteral(">");
    page.line(QStringLiteral("<center><table border=") + Quoted(QStringLiteral("0")) +
              QStringLiteral(">"));
    page.line(QStringLiteral("<tr>") + centred);
    WriteImageCell(page, kOriginalCaption, original_image);
    // In the vertical layout, a spacer row separates two one-cell rows. Otherwise an empty cell 32
    // pixels wide sits between two cells of one row.
    if (vertical) {
        page.line(QStringLiteral("</td></tr><tr><td>&nbsp;</td></tr><tr>") + centred);
    } else {
        page.line(QStringLiteral("</td><td width=") + Quoted(QStringLiteral("32")) +
                  QStringLiteral(">&nbsp;</td>"));
        page.line(centred);
    }
    WriteImageCell(page, kStegoCaption, stego_image);
    page.line(QStringLiteral("</td></tr>"));
    page.line(QStringLiteral("</table></center>"));
    page.spacedLine(QStringLiteral("</body></html>"));
}

}  // namespace

QString HtmlEscaped(const QString &text) {
    QString out;
    out.reserve(text.size());
    // Working on code points instead of UTF-16 units turns a character outside the BMP, such as
    // U+1F600, into one reference, &#128512;, instead of two surrogate halves.
    const QList<uint> codes = text.toUcs4();
    for (const uint c : codes) {
        switch (c) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        default:
            // Control characters and everything beyond '~' become decimal references, so a tab
            // gives &#9; and é gives &#233;, leaving the output pure ASCII.
            if (c < 0x20 || c > 0x7E) {
                out += QStringLiteral("&#%1;").arg(c);
            } else {
                out += QChar(static_cast<char16_t>(c));
            }
        }
    }
    return out;
}

QString ImageSourceUrl(const QString &path) {
    // Separators are normalised before the path is made absolute against the current directory, so
    // a relative or backslashed path still yields a complete file URL.
    const QString absolute = QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath();
    // FullyEncoded percent-encodes what a URL cannot hold literally: a space becomes %20 and '#'
    // becomes %23 instead of starting a fragment.
    return QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded);
}

QByteArray BrowserPageText(const QString &page_path, const QString &original_image,
                           const QString &stego_image, bool vertical) {
    PageLines page;
    WriteBrowserPageHead(page, page_path);
    WriteTable(page, original_image, stego_image, vertical);
    return page.bytes();
}

int16_t ShowImagesInBrowser(const QString &page_path, const QString &original_image,
                            const QString &stego_image, bool vertical, bool delete_afterwards,
                            UiPort &ui) {
    // An empty name means no free file name was found, so nothing is written.
    if (page_path.isEmpty()) return kPageNotCreatable;
    {
        // NewOnly: the name was free when it was chosen; a file that has
        // appeared there since is somebody else's and stays as it is.
        QFile page(page_path);
        if (!page.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return kPageNotCreatable;
        const QByteArray text = BrowserPageText(page_path, original_image, stego_image, vertical);
        // Success needs every byte written and then flushed; a short write counts as failure.
        const bool written = page.write(text) == text.size() && page.flush();
        page.close();
        // error() is checked after close so that a failure reported while closing also counts. The
        // partial page is then removed.
        if (!written || page.error() != QFileDevice::NoError) {
            QFile::remove(page_path);
            return kPageNotCreatable;
        }
    }

    int16_t result = kPageShown;
    // Both waits go through the port with a Wait tag, so the port decides how a pause is spent.
    // The result is fixed before deletion, and deletion happens whether or not the browser opened.
    ui.pause(kPauseBeforeOpeningMs, Wait::BeforeOpeningPage);
    if (!OpenDocument(page_path, false, ui)) result = kBrowserNotOpened;
    if (delete_afterwards) {
        ui.pause(kPauseBeforeDeletingMs, Wait::BeforeDeletingPage);
        KillFile(page_path, ui, true, true, true);
    }
    return result;
}

bool DisplayImagesInBrowser(const QString &original_image, const QString &stego_image,
                            bool vertical, UiPort &ui) {
    QString reason;
    // The page goes in the stego image's folder under a numbered name. When no name is found,
    // reason receives the explanation.
    const QString page = NewNumberedFileName(FolderOfPath(stego_image, false), kPageBaseName,
                                             kPageExtension, reason, ui);
    if (page.isEmpty()) {
        ShowOk(ui, kNameErrorText + QStringLiteral("\r\n") + reason, MessageIcon::Exclamation,
               kNameErrorTitle);
        return false;
    }
    switch (ShowImagesInBrowser(page, original_image, stego_image, vertical, true, ui)) {
    case kPageNotCreatable:
        ShowOk(ui, kNotCreatableText, MessageIcon::Exclamation, kPageErrorTitle);
        return false;
    case kBrowserNotOpened:
        ShowOk(ui, kNoBrowserText, MessageIcon::Exclamation, kPageErrorTitle);
        return false;
    // kPageShown, and any code other than the two failures, counts as success.
    default: return true;
    }
}

}  // namespace velta
