// The update manifest the bucket serves and update_state.json as the updater reads them. The
// first input byte picks the reader.

#include <stdexcept>

#include "core/base/format.h"
#include "core/base/version.h"
#include "core/service/updater_service.h"
#include "fuzz_support.h"

using namespace corvell;

namespace {

void checkVersionOrder(const std::string& offered) {
  FUZZ_CHECK(!isNewer(offered, offered));
  FUZZ_CHECK(!(isNewer(offered, kAppVersion) && isNewer(kAppVersion, offered)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text = fuzz::asText(data + 1, size - 1);
  if (data[0] & 1) {
    std::optional<UpdateInfo> offer;
    try {
      offer = parseUpdateManifest(text);
    } catch (const std::runtime_error&) {
      return 0;  // logged; no update offered
    }
    if (!offer) return 0;
    FUZZ_CHECK(fuzz::isUtf8(offer->version) && fuzz::isUtf8(offer->url) &&
               fuzz::isUtf8(offer->sha256));
    checkVersionOrder(offer->version);
  } else {
    std::optional<UpdateState> state;
    try {
      state = parseUpdateState(text);
    } catch (const std::runtime_error&) {
      return 0;  // logged; treated as no earlier attempt
    }
    if (!state) return 0;
    checkVersionOrder(state->lastAttemptedVersion);
    for (UpdateCaller caller : {UpdateCaller::background, UpdateCaller::launch})
      shouldSkipUpdate(state, state->lastAttemptedVersion, caller, state->lastAttemptedAt);
    // What the updater writes after a hand-over reads back as the same attempt.
    nlohmann::ordered_json written = nlohmann::ordered_json::object();
    written["lastAttemptedVersion"] = state->lastAttemptedVersion;
    written["lastAttemptedAt"] = formatUtcIso(state->lastAttemptedAt);
    if (state->currentVersionAtAttempt)
      written["currentVersionAtAttempt"] = *state->currentVersionAtAttempt;
    const auto again = parseUpdateState(written.dump());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->lastAttemptedVersion == state->lastAttemptedVersion);
    FUZZ_CHECK(again->currentVersionAtAttempt == state->currentVersionAtAttempt);
    FUZZ_CHECK(again->lastAttemptedAt ==
               std::chrono::time_point_cast<std::chrono::microseconds>(state->lastAttemptedAt));
  }
  return 0;
}
