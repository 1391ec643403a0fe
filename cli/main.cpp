#include <QCoreApplication>

#include "cli.h"
#include "util/process_guard.h"

int main(int argc, char **argv) {
    // Before the key is read: no core file or debugger may see it, and a
    // Ctrl-C or kill leaves no temporary file behind.
    velta::HardenProcess();
    velta::RemoveTemporaryFilesOnSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velta-cli"));
    return velta::cli::Run(QCoreApplication::arguments());
}
