#pragma once
// velta-cli: hide, extract and info from a terminal. Argument handling and
// printing only: every operation is the core's (driver/operation.h), its
// questions answered from flags and its typed outcome printed.
#include <QStringList>

namespace velta::cli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // refused or failed operation
constexpr int kExitUsage = 2;

// Runs one command; `args` as QCoreApplication::arguments() gives them.
// Needs a QCoreApplication.
int Run(const QStringList &args);

}  // namespace velta::cli
