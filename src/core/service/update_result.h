#pragma once

// What the installing service did with the last update request, as it leaves it for every
// person's Corvell in the program folder ("update-result.json": everyone may read it, only the
// service writes it), and the words a person reads about it.

#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/format.h"

namespace corvell {

struct UpdateResult {
  std::string channel;  // "production" or "test"; what was asked for, as asked
  std::string version;  // the version the signed manifest offered; empty when none was read
  bool installed = false;
  std::string reason;                     // why not, in a person's words; empty when installed
  std::optional<int> installerExitCode;   // the system installer's, when it ran
  Timestamp at{};                         // when the service finished
  // Every Corvell the update ended was started again in its person's session; false: those
  // start at their person's next sign-in.
  bool restarted = true;
  bool operator==(const UpdateResult&) const = default;
};

// The file's text: one JSON object, two-space indented, keys in a fixed order.
std::string formatUpdateResult(const UpdateResult& result);
// Nullopt for text that is not such an object.
std::optional<UpdateResult> parseUpdateResult(std::string_view text);

// "Updated to 3.1.0", or "Update 3.1.0 was not installed: <why>".
QString updateResultText(const UpdateResult& result);

// The result at `path` when this person has not been told of it yet; marks it told (in the data
// folder). Nullopt when there is none, it cannot be read, or it was told before.
std::optional<UpdateResult> takeUntoldUpdateResult(const QString& path);

}  // namespace corvell
