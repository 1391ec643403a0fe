// velta: hides a data file in a PNG or BMP image and gets it back.
#include <QApplication>

#include "frmMain.h"
#include "qt_ui_port.h"
#include "util/process_guard.h"

int main(int argc, char *argv[]) {
    // The key lives in this process's memory: no core file or debugger may
    // see it. A SIGINT or SIGTERM leaves no temporary file behind.
    velta::HardenProcess();
    velta::RemoveTemporaryFilesOnSignals();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brannock Works"));
    QApplication::setApplicationName(QStringLiteral("VELTA"));
    velta::QtUiPort ui;
    velta::frmMain window(ui);
    ui.setOwner(&window);
    if (!window.Form_Load()) {
        return 1;
    }
    return app.exec();
}
