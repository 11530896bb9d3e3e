#pragma once

// Starting the program when the user logs in: the current user's Run entry on Windows, an XDG
// autostart entry on Linux. Both start the program with --minimized. Plain C++ for the Win32
// side.

#include <string>

namespace corvell {

// Adds (enabled) or removes the login entry for `executable`. Answers "" when the entry is as
// asked, else why it is not. Removing an entry that is not there succeeds.
std::string setAutoStartEntry(bool enabled, const std::string& executable);

// Whether a login entry that starts `executable` is really there (an entry for another copy of
// the program, or one switched off, does not count).
bool autoStartEntryPresent(const std::string& executable);

// The same for the running program (autostart.cpp: it asks the toolkit for its own path).
std::string writeAutoStartEntry(bool enabled);
bool autoStartEntryPresentForThisProgram();

}  // namespace corvell
