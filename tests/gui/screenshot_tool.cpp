// Not a test: scripts/screenshots runs it to save pictures of the windows
// (hide mode, the key window with a key, the window after a real hide with
// its report, the help window and the browser page as Chromium draws it) for
// a person to look at; with a prefix, under a dark theme or at a scale, and
// the whole screen, to show what lies off it.
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "frmView.h"
#include "support/headless_chromium.h"

#include "gui_fixture.h"

namespace velta::test {
namespace {

// Where a picture goes: the folder, then the run's prefix ("dark-", "scale2-").
QString Shot(const QString &name) {
    return qEnvironmentVariable("VELTA_SCREENSHOT_DIR") + QLatin1Char('/') +
           qEnvironmentVariable("VELTA_SCREENSHOT_PREFIX") + name;
}

// The whole screen, where there is one to grab (not offscreen).
void SaveScreen(const QString &name) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return;
    }
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(Shot(name)));
}

TEST_F(MainWindowTest, DISABLED_SaveScreenshots) {
    const QString dir = qEnvironmentVariable("VELTA_SCREENSHOT_DIR");
    ASSERT_FALSE(dir.isEmpty()) << "set VELTA_SCREENSHOT_DIR";
    QDir().mkpath(dir);
    // As a person finds it: on the screen it fits.
    w->FitToScreen(w->screen()->availableGeometry());
    w->txbMessageFile->setText(QStringLiteral("/home/user/Documents/notes for the trip.txt"));
    w->txbImageFile[0]->setText(QStringLiteral("/home/user/Pictures/kodim03-colour.png"));
    w->txbImageFile[1]->setText(QStringLiteral("/home/user/Pictures/kodim03-stego.png"));
    w->setReportText(QStringLiteral("Key specified.\r\nOperation: Hide data\r\n"));
    QFile::copy(Corpus("kodim03-colour.png"), file(QStringLiteral("kodim03-colour.png")));
    w->txbImageFile[0]->setText(file(QStringLiteral("kodim03-colour.png")));  // its capacity shows
    w->raise();
    w->activateWindow();
    WaitFor([] { return false; }, 700);  // let the timer and the painting catch up
    EXPECT_TRUE(w->grab().save(Shot(QStringLiteral("main-hide.png"))));
    click(QStringLiteral("optExtract"));
    WaitFor([] { return false; }, 700);
    EXPECT_TRUE(w->grab().save(Shot(QStringLiteral("main-extract.png"))));
    click(QStringLiteral("optHide"));
    QTimer::singleShot(0, w.get(), [&] {
        frmKey &k = *w->keyWindow;
        WaitFor([&] { return k.isVisible(); });
        k.txbKey->setText(QStringLiteral("correct horse battery staple 42"));
        WaitFor([] { return false; }, 500);
        EXPECT_TRUE(k.grab().save(Shot(QStringLiteral("key.png"))));
        SaveScreen(QStringLiteral("screen-key.png"));
        k.cmdCancel->click();
    });
    click(QStringLiteral("cmdKey"));
    // The window during a run: disabled, the step shown.
    w->stepStarted(RunStep::Embedding, 0, 1);
    w->EnableControls(false);
    w->lblCapacity->setVisible(false);
    w->lblProgress->setVisible(true);
    w->prgProgress->setVisible(true);
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(w->grab().save(Shot(QStringLiteral("main-running.png"))));
    w->lblProgress->setVisible(false);
    w->prgProgress->setVisible(false);
    w->EnableControls(true);
}

// Draws `page` with headless Chromium into `png`, while the images it shows
// still exist (the program deletes the page a moment later).
bool RenderPage(const QString &page, const QString &png) {
    return RunHeadlessChromium(page, {QStringLiteral("--hide-scrollbars"),
                                      QStringLiteral("--window-size=1280,720"),
                                      QStringLiteral("--screenshot=") + png});
}

TEST_F(MainWindowTest, DISABLED_SaveScreenshotsAfterHide) {
    const QString dir = qEnvironmentVariable("VELTA_SCREENSHOT_DIR");
    ASSERT_FALSE(dir.isEmpty()) << "set VELTA_SCREENSHOT_DIR";
    QDir().mkpath(dir);
    ui.onLaunch = [&](const QString &page) {
        EXPECT_TRUE(RenderPage(page, Shot(QStringLiteral("browser-page.png"))));
    };
    w->FitToScreen(w->screen()->availableGeometry());
    const QString original = file(QStringLiteral("kodim03 colour.png"));
    ASSERT_TRUE(QFile::copy(Corpus("kodim03-colour.png"), original));
    WriteAll(file(QStringLiteral("trip notes.txt")), SampleData(20000, 5));
    chooseHideFiles(file(QStringLiteral("trip notes.txt")), original,
                    file(QStringLiteral("kodim03 stego #1.png")));
    setKey(QStringLiteral("correct horse battery staple 42"));
    click(QStringLiteral("cmdPerformTheOperation"));
    ASSERT_FALSE(ui.messages().isEmpty());
    EXPECT_EQ(ui.messages().last().title, QStringLiteral("Done"));
    ASSERT_EQ(launched().size(), 1);
    w->raise();
    WaitFor([] { return false; }, 700);
    EXPECT_TRUE(w->grab().save(Shot(QStringLiteral("main-after-hide.png"))));

    // The help window is modal: it is pictured and closed from inside its loop.
    QTimer::singleShot(0, w.get(), [&] {
        frmView *viewer = nullptr;
        WaitFor([&] {
            viewer = w->findChild<frmView *>(QStringLiteral("frmView"));
            return viewer && viewer->isVisible();
        });
        ASSERT_NE(viewer, nullptr);
        WaitFor([] { return false; }, 700);
        EXPECT_TRUE(viewer->grab().save(Shot(QStringLiteral("help.png"))));
        SaveScreen(QStringLiteral("screen-help.png"));
        viewer->close();
    });
    click(QStringLiteral("cmdHelp"));
}

}  // namespace
}  // namespace velta::test
