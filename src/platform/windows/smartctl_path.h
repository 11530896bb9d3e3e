#pragma once

// Which smartctl the Windows scanner runs. The scan may run elevated, and another user could
// change what lay in the program's old data folder: only the smartctl shipped with Corvell, or
// the system's own search on PATH, ever runs.

#include <QString>

namespace corvell {

// "<program folder>\tools\smartctl.exe" when it is there; else smartctl.exe as found on PATH
// (absolute entries only: never the current folder); else a name that fails to start
// ("smartctl" where a bare name is looked for on PATH alone; on Windows the missing shipped
// file, since Windows would look in the current folder). A "smartctlPath" in config.json is
// honoured only when it names the shipped file; anything else is ignored, and said once per
// process (scan log and a data-problem notice).
QString windowsSmartctlPath();

}  // namespace corvell
