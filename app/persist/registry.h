#pragma once
// The one remembered value "Cnfg" (the settings file to restore), kept in
// QSettings: the very registry key on Windows, an INI file elsewhere. Status
// texts begin with their outcome digit; callers test only that digit.
#include <QString>
#include <cstdint>

#include "util/ui_port.h"

namespace velta {

constexpr uint32_t kHkeyCurrentUser = 0x80000001u;
inline const QString kRegistryKey = QStringLiteral("Software\\Brannock Works\\VELTA");
inline const QString kCnfgValue = QStringLiteral("Cnfg");

QString ReadRegistryString(uint32_t hive, const QString &keyPath, const QString &valueName,
                           QString &value);
QString WriteRegistryString(uint32_t hive, const QString &keyPath, const QString &valueName,
                            const QString &value);
// True when a status text reports success.
bool RegistryStatusOk(const QString &status);
// The sentence that tells the person the store cannot be written, so the
// settings file in use will not be restored at the next start: the store's
// file and, where it can be found, why (the file, or the first folder on
// its way, with the system's reason).
QString RegistryStoreProblem();

// The folder each file dialog was last used in, kept in the same store as
// "Cnfg" (never in settings files); empty when none is remembered.
QString ReadDialogFolder(FileEntry entry);
void WriteDialogFolder(FileEntry entry, const QString &folder);

}  // namespace velta
