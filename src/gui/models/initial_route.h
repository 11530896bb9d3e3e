#pragma once

// Where the window goes first: the setup screen (the customer's details are missing and the
// machine is on the maker's own network) or the home screen. Decided once at start.

#include <qcoro/qcorotask.h>

#include <memory>

#include "core/base/machine_queries.h"

namespace corvell {

enum class InitialDestination { home, setup };

// Loads the configuration; when it was copied from another machine (the stored hardware
// fingerprint differs from the system UUID `machine` answers) the customer identity is cleared
// and saved first. A complete identity goes home
// without a request; otherwise the account service's address check decides (a failure counts
// as "not the maker's network"). Never throws.
QCoro::Task<InitialDestination> decideInitialRoute(std::shared_ptr<MachineQueries> machine);

}  // namespace corvell
