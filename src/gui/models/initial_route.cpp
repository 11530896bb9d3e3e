/*
 * Picks the first screen from the local configuration, and asks the network one question only when
 * the email, phone or tag is missing. A std::exception on the way ends at the home screen.
 */
#include "gui/models/initial_route.h"

#include <iostream>
#include <optional>

#include "core/service/kelo_client.h"
#include "core/store/config.h"

namespace corvell {

namespace {

// An empty string counts as missing, just like nullopt, so a blank stored field still leads to the
// network check.
bool holdsText(const std::optional<QString>& value) { return value && !value->isEmpty(); }

}  // namespace

QCoro::Task<InitialDestination> decideInitialRoute(std::shared_ptr<MachineQueries> machine) {
  try {
    CVConfig config = CVConfig::load();
    const QString uuid = co_await CVConfig::readSystemUuid(machine);
    if (!config.matchesStoredFingerprint(uuid)) {
      config.clearBhIdentity();
      try {
        config.save();
      } catch (const std::exception& e) {
        std::cout << "[Config] Could not save the cleared identity: " << e.what() << std::endl;
      }
      // Loading again also runs the blank-identity recovery.
      config = CVConfig::load();
    }
    if (holdsText(config.email) && holdsText(config.phone) && holdsText(config.bhTag)) {
      co_return InitialDestination::home;
    }
    KeloClient client;
    const std::optional<bool> onMakersNetwork = co_await client.checkIp();
    client.close();
    // No answer counts as false, so a machine that is offline opens home; only a definite true
    // opens setup.
    co_return onMakersNetwork.value_or(false) ? InitialDestination::setup
                                              : InitialDestination::home;
  } catch (const std::exception& e) {
    std::cout << "[App] Routing failed (" << e.what() << "), opening the home screen." << std::endl;
  }
  co_return InitialDestination::home;
}

}  // namespace corvell
