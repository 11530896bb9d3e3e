/*
 * Applies the login-entry functions to the running program's own path, which Qt can supply only
 * once the QCoreApplication exists.
 */
#include "gui/os/autostart.h"

#include <QCoreApplication>

namespace corvell {

std::string writeAutoStartEntry(bool enabled) {
  return setAutoStartEntry(enabled, QCoreApplication::applicationFilePath().toStdString());
}

bool autoStartEntryPresentForThisProgram() {
  return autoStartEntryPresent(QCoreApplication::applicationFilePath().toStdString());
}

}  // namespace corvell
