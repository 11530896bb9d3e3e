#pragma once

#include <QString>

namespace corvell {

// Folder of the running executable (the install folder on a customer's machine).
QString executableDir();

// The program's data folder: "data" beside the executable, unless CORVELL_DATA_DIR names another
// folder (support staff and black-box runs use it). Not created here.
QString dataDir();

// Full path of `fileName` inside the data folder.
QString dataFilePath(const QString& fileName);

namespace testing {
// Pretends the executable lives in `dir` (empty = the real folder again); returns the previous
// pretence.
QString setExecutableDir(const QString& dir);
}  // namespace testing

}  // namespace corvell
