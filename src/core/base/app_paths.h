#pragma once

#include <QString>

namespace corvell {

// Folder of the running executable (the install folder on a customer's machine).
QString executableDir();

// Where the installer puts the program for every user of the machine: on Windows the known
// folder Program Files (never %ProgramFiles%, which a user can set for their own programs) and
// "Corvell", in native separators; empty on other systems.
QString perMachineInstallFolder();

// Whether the executable runs from perMachineInstallFolder() (cleaned paths; case ignored on
// Windows). False where there is no such folder.
bool runsFromPerMachineInstall();

// The program's data folder, one per user: CORVELL_DATA_DIR when set (support staff and
// black-box runs use it); otherwise on Linux $XDG_DATA_HOME/corvell (default
// ~/.local/share/corvell); otherwise (the Windows rule) perUserDataFolder() for a program
// installed per machine, and "data" beside the executable for a copy the user owns (a developer
// build, an unpacked copy). Not created here.
QString dataDir();

// The data folder of a program installed per machine: %LOCALAPPDATA%\Corvell (the user's own
// folder), else Qt's generic local data folder and "Corvell".
QString perUserDataFolder();

// Whether dataDir() is perUserDataFolder(): installed per machine, under the Windows rule, and
// CORVELL_DATA_DIR not set.
bool dataDirIsPerUser();

// Full path of `fileName` inside the data folder.
QString dataFilePath(const QString& fileName);

namespace testing {
// Uses the Windows rule for the data folder on every system while set; returns the previous
// setting. The test programs pin the data folder into their temporary "executable" folder.
bool setWindowsDataRule(bool windowsRule);
// Pretends the executable lives in `dir` (empty = the real folder again); returns the previous
// pretence.
QString setExecutableDir(const QString& dir);
// Pretends the program is installed per machine in `dir` (empty = the system's own folder
// again); returns the previous pretence.
QString setPerMachineInstallFolder(const QString& dir);
}  // namespace testing

}  // namespace corvell
