#pragma once

// The system's own tools the Windows platform starts (PowerShell, powercfg), by
// absolute path from the system folder. Windows looks for a program named without a folder in
// the program's folder and the current one before the system folder, and the current one may be
// anyone's. Elsewhere the bare name, found on PATH (where the tests' stand-ins are).

#include <QString>

namespace corvell {

// `relativePath` under the system folder ("powercfg.exe", "WindowsPowerShell/v1.0/powershell.exe")
// in native separators; elsewhere `bareName`. A copy the user owns (not the per-machine install)
// takes the folder from CORVELL_SYSTEM_DIR when set, so the stand-in tools can answer its runs.
QString systemToolPath(const QString& relativePath, const QString& bareName);

// Windows PowerShell and powercfg (elsewhere "powershell.exe" and "powercfg", the stand-ins'
// names).
QString powerShellExe();
QString powercfgExe();

namespace testing {
// Looks for the system's tools in `folder` (empty = the system folder again); returns the
// previous setting. The stand-in tools set it on Windows.
QString setSystemFolder(const QString& folder);
}  // namespace testing

}  // namespace corvell
