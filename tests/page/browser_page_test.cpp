// The browser page: its exact text for both layouts, its name, the
// sequence with its pauses and messages, and a real browser that must show
// both images whatever the stego file is called.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QUrl>

#include "driver/browser_page.h"
#include "driver/image_files.h"
#include "support/scripted_ui_port.h"
#include "support/headless_chromium.h"
#include "util/fileutil.h"
#include "util/launch.h"

namespace velta {
namespace {

// Gives an empty array when the file cannot be opened, so a launch URL that is not a readable
// local file leaves `page_at_open` empty rather than failing here.
QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper records a fatal failure but returns only from this function, so the
// calling test goes on. The test then fails on a later check instead.
void WriteBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Records what is opened and keeps a copy of the page as the browser would
// read it (the page is deleted after the pause that follows).
class PageCapturingPort : public ScriptedUiPort {
public:
    // The page is read before the base class records the launch. The copy is taken at the moment
    // of opening because the code under test deletes the page after a later pause.
    bool launch(const QUrl &url) override {
        page_at_open = ReadAll(url.toLocalFile());
        return ScriptedUiPort::launch(url);
    }
    // Bytes of the page at the most recent launch. It stays empty when nothing was launched or the
    // file could not be read.
    QByteArray page_at_open;
};

class BrowserPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed English (US) locale makes the file sizes in the page come out as "1,234" and
        // "1,234,567", which the expected texts spell out.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(dir_.isValid());
        original_ = dir_.filePath(QStringLiteral("original.bmp"));
        stego_ = dir_.filePath(QStringLiteral("stego.bmp"));
        // The sizes 1234 and 1234567 need one and two group separators, so the expected texts
        // check both cases.
        WriteBytes(original_, QByteArray(1234, 'o'));
        WriteBytes(stego_, QByteArray(1234567, 's'));
    }
    // Each test gets a fresh folder. The images, the pages made by the code under test and the
    // probe copies all live in it.
    QTemporaryDir dir_;
    QString original_;
    QString stego_;
    // Records launches, pauses and messages. Tests may set `launchAccepted` on it and may reset it
    // with `clearRecord`.
    PageCapturingPort ui_;
};

TEST_F(BrowserPageTest, HorizontalPageReadsLineByLine) {
    // viewer01.htm is the first name DisplayImagesInBrowser picks in the stego image's folder, as
    // the sequence test below shows.
    const QString page = dir_.filePath(QStringLiteral("viewer01.htm"));
    // Each image source is expected to be this fully encoded folder URL followed by "/" and the
    // file name.
    const QString url = QUrl::fromLocalFile(dir_.path()).toString(QUrl::FullyEncoded);
    // Every line ends in CRLF and the title holds the page path exactly as given. Only the cell
    // layout between the two images differs from the vertical text.
    const QString expected = QStringLiteral("<html><head><title>\r\n") + page +
                             QStringLiteral(
                                 "\r\n"
                                 "</title></head>\r\n"
                                 "\r\n"
                                 "<body bgcolor=\"#000000\" text=\"#FFFFFF\"><center>\r\n"
                                 "\r\n"
                                 "<center><table border=\"0\">\r\n"
                                 "<tr><td align=\"center\">\r\n"
                                 "Original image, size of file is 1,234 bytes<br>\r\n"
                                 "<img src=\"") +
                             url +
                             QStringLiteral(
                                 "/original.bmp\" border=\"1\">\r\n"
                                 "</td><td width=\"32\">&nbsp;</td>\r\n"
                                 "<td align=\"center\">\r\n"
                                 "Stego image, size of file is 1,234,567 bytes<br>\r\n"
                                 "<img src=\"") +
                             url +
                             QStringLiteral(
                                 "/stego.bmp\" border=\"1\">\r\n"
                                 "</td></tr>\r\n"
                                 "</table></center>\r\n"
                                 "</body></html>\r\n"
                                 "\r\n");
    // With false, the page puts both images in one row, separated by a 32-wide spacer cell.
    EXPECT_EQ(QString::fromLatin1(BrowserPageText(page, original_, stego_, false)), expected);
}

TEST_F(BrowserPageTest, VerticalPageReadsLineByLine) {
    const QString page = dir_.filePath(QStringLiteral("viewer01.htm"));
    const QString url = QUrl::fromLocalFile(dir_.path()).toString(QUrl::FullyEncoded);
    const QString expected = QStringLiteral("<html><head><title>\r\n") + page +
                             QStringLiteral(
                                 "\r\n"
                                 "</title></head>\r\n"
                                 "\r\n"
                                 "<body bgcolor=\"#000000\" text=\"#FFFFFF\"><center>\r\n"
                                 "\r\n"
                                 "<center><table border=\"0\">\r\n"
                                 "<tr><td align=\"center\">\r\n"
                                 "Original image, size of file is 1,234 bytes<br>\r\n"
                                 "<img src=\"") +
                             url +
                             QStringLiteral(
                                 "/original.bmp\" border=\"1\">\r\n"
                                 "</td></tr><tr><td>&nbsp;</td></tr><tr><td align=\"center\">\r\n"
                                 "Stego image, size of file is 1,234,567 bytes<br>\r\n"
                                 "<img src=\"") +
                             url +
                             QStringLiteral(
                                 "/stego.bmp\" border=\"1\">\r\n"
                                 "</td></tr>\r\n"
                                 "</table></center>\r\n"
                                 "</body></html>\r\n"
                                 "\r\n");
    // With true, the images sit in separate rows, with a spacer row between them.
    EXPECT_EQ(QString::fromLatin1(BrowserPageText(page, original_, stego_, true)), expected);
}

struct EscapeCase {
    const char *name;
    const char *html;
    const char *url_tail;
};

class PageEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(PageEscapeTest, TitleIsEscapedAndSourceIsAPercentEncodedFileUrl) {
    const EscapeCase c = GetParam();
    const QString name = QString::fromUtf8(c.name);
    // HtmlEscaped escapes &, <, > and the double quote. It writes each non-ASCII code point as a
    // decimal reference, for example é as &#233; and the emoji as a single &#128512;.
    EXPECT_EQ(HtmlEscaped(name), QString::fromLatin1(c.html));
    // ImageSourceUrl percent-encodes UTF-8 bytes and the characters space, #, %, ", <, >,
    // backslash and ?. It leaves & unchanged, as in "%3Cb%3E&amp.png".
    EXPECT_EQ(ImageSourceUrl(QStringLiteral("/pics/") + name),
              QStringLiteral("file:///pics/") + QString::fromLatin1(c.url_tail));
}

INSTANTIATE_TEST_SUITE_P(
    Names, PageEscapeTest,
    ::testing::Values(EscapeCase{"plain.png", "plain.png", "plain.png"},
                      EscapeCase{"a b#1.png", "a b#1.png", "a%20b%231.png"},
                      EscapeCase{"50%.png", "50%.png", "50%25.png"},
                      EscapeCase{"say \"hi\".png", "say &quot;hi&quot;.png", "say%20%22hi%22.png"},
                      EscapeCase{"<b>&amp.png", "&lt;b&gt;&amp;amp.png", "%3Cb%3E&amp.png"},
                      EscapeCase{"caf\xc3\xa9 \xf0\x9f\x98\x80.png", "caf&#233; &#128512;.png",
                                 "caf%C3%A9%20%F0%9F%98%80.png"},
                      EscapeCase{"back\\slash?.png", "back\\slash?.png", "back%5Cslash%3F.png"}));

// The & that ImageSourceUrl leaves in place must still be HTML-escaped when the URL goes into the
// src attribute.
TEST_F(BrowserPageTest, AmpersandInTheSourceIsEscapedInTheAttribute) {
    const QString odd = dir_.filePath(QStringLiteral("R&D.bmp"));
    WriteBytes(odd, "x");
    const QString text = QString::fromLatin1(
        BrowserPageText(dir_.filePath(QStringLiteral("v.htm")), odd, odd, true));
    EXPECT_TRUE(text.contains(QStringLiteral("/R&amp;D.bmp\" border=\"1\">")));
    // No raw "R&D" may appear anywhere, so both src attributes must carry the escaped form.
    EXPECT_FALSE(text.contains(QStringLiteral("R&D")));
}

// The pauses are 100, 2000 and 3000. The direct call without deletion below records only 2000, so
// 3000 belongs to the deletion and 100 to DisplayImagesInBrowser. Success shows no message.
TEST_F(BrowserPageTest, ShowsOpensAfterTwoSecondsAndDeletesThreeSecondsLater) {
    ASSERT_TRUE(DisplayImagesInBrowser(original_, stego_, false, ui_));
    const QString page = dir_.filePath(QStringLiteral("viewer01.htm"));
    // The page is made in the stego image's folder, here `dir_`, and opened exactly once.
    EXPECT_EQ(ui_.launched(), QStringList{page});
    EXPECT_EQ(QString::fromLatin1(ui_.page_at_open),
              QString::fromLatin1(BrowserPageText(page, original_, stego_, false)));
    EXPECT_EQ(ui_.pauses(), (QList<int>{100, 2000, 3000}));
    EXPECT_FALSE(QFile::exists(page));
    EXPECT_TRUE(ui_.messages().isEmpty());
}

TEST_F(BrowserPageTest, KeepsThePageWhenNotAskedToDelete) {
    const QString page = dir_.filePath(QStringLiteral("keep.htm"));
    // The arguments after the stego path are the layout and whether to delete. With deletion off,
    // the page stays and only the 2000 pause happens.
    EXPECT_EQ(ShowImagesInBrowser(page, original_, stego_, true, false, ui_), kPageShown);
    EXPECT_EQ(ui_.pauses(), QList<int>{2000});
    EXPECT_TRUE(QFile::exists(page));
}

TEST_F(BrowserPageTest, BrowserThatDoesNotOpenIsReportedAndThePageStillDeleted) {
    // A refused launch gives one "Error" message with an exclamation icon and a false result. The
    // page is deleted anyway.
    ui_.launchAccepted = false;
    EXPECT_FALSE(DisplayImagesInBrowser(original_, stego_, true, ui_));
    ASSERT_EQ(ui_.messages().size(), 1);
    EXPECT_EQ(ui_.messages().front().title, QStringLiteral("Error"));
    EXPECT_EQ(ui_.messages().front().text,
              QStringLiteral("Cannot open default browser to display images."));
    EXPECT_EQ(ui_.messages().front().icon, MessageIcon::Exclamation);
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("viewer01.htm"))));
}

TEST_F(BrowserPageTest, PageThatCannotBeCreatedIsReportedAndNothingOpens) {
    // An empty page path cannot be created and yields kPageNotCreatable.
    EXPECT_EQ(ShowImagesInBrowser(QString(), original_, stego_, false, true, ui_),
              kPageNotCreatable);
    // A file that appeared under the chosen name is not ours to replace.
    const QString taken = dir_.filePath(QStringLiteral("viewer01.htm"));
    // The page must be created only if no file has that name. An existing file is left byte for
    // byte unchanged.
    WriteBytes(taken, "someone else's");
    EXPECT_EQ(ShowImagesInBrowser(taken, original_, stego_, false, true, ui_), kPageNotCreatable);
    EXPECT_EQ(ReadAll(taken), QByteArray("someone else's"));
    EXPECT_TRUE(ui_.launched().isEmpty());
    // A page that was not created leads to no launch and no pauses.
    EXPECT_TRUE(ui_.pauses().isEmpty());
}

TEST_F(BrowserPageTest, FolderWhereNoFileCanBeMadeGivesTheMessagesAndOpensNothing) {
    // /proc/self is a folder in which not even root creates files.
    const QString folder = QStringLiteral("/proc/self/");
    // This direct call adds no message, which is why only one message is counted after the next
    // call.
    EXPECT_EQ(ShowImagesInBrowser(folder + QStringLiteral("viewer01.htm"), original_, stego_, false,
                                  true, ui_),
              kPageNotCreatable);
    // DisplayImagesInBrowser tries viewer01 to viewer99 in the stego image's folder. It reports
    // once, naming the 99th attempt and its file.
    EXPECT_FALSE(
        DisplayImagesInBrowser(original_, folder + QStringLiteral("stego.bmp"), false, ui_));
    ASSERT_EQ(ui_.messages().size(), 1);
    EXPECT_EQ(ui_.messages().front().text,
              QStringLiteral("Error when attempting to display images:\r\nOn 99th attempt, ") +
                  folder + QStringLiteral("viewer99.htm was not creatable."));
    EXPECT_TRUE(ui_.launched().isEmpty());
}

TEST_F(BrowserPageTest, NinetyNinthNameIsTheLastOne) {
    // `arg(n, 2, 10, '0')` pads to two digits, giving viewer01.htm up to viewer98.htm.
    for (int n = 1; n <= 98; ++n) {
        WriteBytes(dir_.filePath(QStringLiteral("viewer%1.htm").arg(n, 2, 10, QLatin1Char('0'))),
                   "x");
    }
    // With 98 names taken, the 99th is still used.
    ASSERT_TRUE(DisplayImagesInBrowser(original_, stego_, false, ui_));
    EXPECT_EQ(ui_.launched(), QStringList{dir_.filePath(QStringLiteral("viewer99.htm"))});

    WriteBytes(dir_.filePath(QStringLiteral("viewer99.htm")), "x");
    // Clears the earlier run's launches, messages and pauses, so the failing run is checked on its
    // own.
    ui_.clearRecord();
    EXPECT_FALSE(DisplayImagesInBrowser(original_, stego_, false, ui_));
    EXPECT_TRUE(ui_.launched().isEmpty());
    ASSERT_EQ(ui_.messages().size(), 1);
    const ShownMessage &m = ui_.messages().front();
    // Running out of names gives the title "Hiding data", unlike the "Error" title of a refused
    // launch.
    EXPECT_EQ(m.title, QStringLiteral("Hiding data"));
    EXPECT_EQ(m.icon, MessageIcon::Exclamation);
    EXPECT_EQ(m.text,
              QStringLiteral("Error when attempting to display images:\r\nOn 99th attempt, ") +
                  dir_.filePath(QStringLiteral("viewer99.htm")) +
                  QStringLiteral(" was not creatable."));
}

// A missing folder is reported by its path with a trailing slash. No attempt count is given.
TEST_F(BrowserPageTest, MissingFolderNamesItInTheMessage) {
    const QString gone = dir_.filePath(QStringLiteral("gone"));
    EXPECT_FALSE(
        DisplayImagesInBrowser(original_, gone + QStringLiteral("/stego.bmp"), false, ui_));
    ASSERT_EQ(ui_.messages().size(), 1);
    EXPECT_EQ(ui_.messages().front().text,
              QStringLiteral("Error when attempting to display images:\r\n") + gone +
                  QStringLiteral("/ does not exist."));
}

// The page as the browser shows it: a copy with a script that records, once
// everything has loaded, each image's natural size and the page title.
struct RenderCase {
    // `stego_name` is a UTF-8 file name for the stego copy, and `vertical` picks the layout.
    const char *stego_name;
    bool vertical;
};

// The fixture reuses BrowserPageTest for the English locale, the temporary folder and the
// capturing port.
class BrowserRenderTest : public BrowserPageTest, public ::testing::WithParamInterface<RenderCase> {
protected:
    // An empty path means no Chromium was found, which makes the render tests skip.
    static QString Chromium() { return test::ChromiumPath(); }

    // Runs headless Chromium on `page` and returns its serialised DOM (empty
    // when it failed, which the checks of the DOM then report).
    QString DumpDom(const QString &page) {
        QByteArray dom;
        // The result of the run is ignored. A failed run leaves `dom` empty, and the DOM checks
        // below then fail and print it.
        test::RunHeadlessChromium(page, {QStringLiteral("--dump-dom")}, &dom);
        return QString::fromUtf8(dom);
    }
};

TEST_P(BrowserRenderTest, ShowsBothImages) {
    if (Chromium().isEmpty()) GTEST_SKIP() << "chromium is not installed";
    // The original is a corpus photo; the stego image is its BMP conversion
    // under an awkward name (what the browser must load is the same kind of
    // file the hide writes).
    const QString original = dir_.filePath(QStringLiteral("kodim03 colour.png"));
    // VELTA_TEST_DATA_DIR is joined to the literal at compile time. The copy's name holds a space.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELTA_TEST_DATA_DIR "/kodim03-colour.png"), original));
    const QString stego = dir_.filePath(QString::fromUtf8(GetParam().stego_name));
    // Names ending in .png get a plain copy. Other names go through ConvertImageFile, which fills
    // `message` on failure.
    if (stego.endsWith(QStringLiteral(".png"))) {
        ASSERT_TRUE(QFile::copy(original, stego));
    } else {
        QString message;
        ASSERT_TRUE(ConvertImageFile(original, stego, message)) << message.toStdString();
    }

    ASSERT_TRUE(DisplayImagesInBrowser(original, stego, GetParam().vertical, ui_));
    ASSERT_EQ(ui_.launched().size(), 1);
    const QString page = ui_.launched().front();
    // The page has already been deleted by the time DisplayImagesInBrowser returns, so the probe
    // is built from the bytes captured at launch.
    QByteArray probe = ui_.page_at_open;
    // naturalWidth and naturalHeight are 0 for an image that failed to load. The title is
    // URI-encoded so that quotes, & and non-ASCII survive as an attribute and can be decoded back.
    const QByteArray script =
        "<script>window.addEventListener('load', function () {"
        " var sizes = [];"
        " for (var i = 0; i < document.images.length; ++i)"
        "   sizes.push(document.images[i].naturalWidth + 'x' + document.images[i].naturalHeight);"
        " document.body.setAttribute('data-sizes', sizes.join(','));"
        " document.body.setAttribute('data-title', encodeURIComponent(document.title.trim()));"
        "});</script>\r\n";
    // The script goes just before the final closing tags, so it runs inside the page body.
    const qsizetype end = probe.lastIndexOf("</body></html>");
    ASSERT_GE(end, 0);
    probe.insert(end, script);
    const QString probe_path = dir_.filePath(QStringLiteral("probe.htm"));
    WriteBytes(probe_path, probe);

    const QString dom = DumpDom(probe_path);
    // Both images must load at the corpus photo's 768x512. A broken source would show 0x0 instead.
    EXPECT_NE(dom.indexOf(QStringLiteral("data-sizes=\"768x512,768x512\"")), -1)
        << dom.left(2000).toStdString();
    const int at = static_cast<int>(dom.indexOf(QStringLiteral("data-title=\"")));
    ASSERT_GE(at, 0);
    // 12 is the length of `data-title="`, so `from` points at the first character of the value.
    const int from = at + 12;
    // Decoding the encodeURIComponent output as UTF-8 recovers the title text. Matching the page
    // path shows the escaped title reads back as the real path.
    const QString title = QUrl::fromPercentEncoding(
        dom.mid(from, dom.indexOf(QLatin1Char('"'), from) - from).toLatin1());
    EXPECT_EQ(title, page);
}

// The names cover spaces, #, %, quotes, &, angle brackets and non-ASCII, in both layouts, for BMP
// and PNG stego files.
INSTANTIATE_TEST_SUITE_P(StegoNames, BrowserRenderTest,
                         ::testing::Values(RenderCase{"stego.bmp", false},
                                           RenderCase{"stego image #1.bmp", false},
                                           RenderCase{"stego image #1.bmp", true},
                                           RenderCase{"100% \"real\" & <odd>.png", false},
                                           RenderCase{"caf\xc3\xa9 st\xc3\xa9go.bmp", true}));

}  // namespace
}  // namespace velta
