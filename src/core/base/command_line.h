#pragma once

#include <QStringList>

namespace corvell {

// The arguments both programs read, the program's name first, each exactly as given: on
// Windows from the wide command line (a data folder or a serial number outside the ANSI code
// page arrives intact), elsewhere main's argv in the locale's encoding.
QStringList programArguments(int argc, char** argv);

}  // namespace corvell
