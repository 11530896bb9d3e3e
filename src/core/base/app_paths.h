#pragma once

#include <QString>

namespace corvell {

// Folder of the running executable (the install folder on a customer's machine).
QString executableDir();

// The program's data folder: CORVELL_DATA_DIR when set (support staff and black-box runs use
// it); otherwise on Linux $XDG_DATA_HOME/corvell (default ~/.local/share/corvell), elsewhere
// "data" beside the executable. Not created here.
QString dataDir();

// Full path of `fileName` inside the data folder.
QString dataFilePath(const QString& fileName);

namespace testing {
// Uses the Windows rule (beside the executable) on every system while set; returns the previous
// setting. The test programs pin the data folder into their temporary "executable" folder.
bool setDataBesideExecutable(bool beside);
// Pretends the executable lives in `dir` (empty = the real folder again); returns the previous
// pretence.
QString setExecutableDir(const QString& dir);
}  // namespace testing

}  // namespace corvell
