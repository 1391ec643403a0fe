/*
 * Runs every Google Test of the GUI suite inside one QApplication. It defaults to Qt's offscreen
 * platform so no display is needed, and it can switch the whole application to a dark Fusion
 * theme.
 */
#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <gtest/gtest.h>

namespace {

// A dark desktop theme, as qt6ct's "darker" scheme gives one.
QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(60, 60, 60));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::ToolTipBase, QColor(35, 35, 35));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    return p;
}

}  // namespace

int main(int argc, char **argv) {
    // The platform is set only when it is unset, so a caller can still choose a real one. It has
    // to be in place before QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // scripts/screenshots pictures the windows under a dark theme too.
    if (qEnvironmentVariable("VELTA_THEME") == QLatin1String("dark")) {
        // Fusion draws with the palette it is given, so the dark colours below take effect.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
