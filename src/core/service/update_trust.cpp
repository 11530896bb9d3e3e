#include "core/service/update_trust.h"

#include <cstdio>

namespace corvell {

namespace build {
extern const char* const kUpdatePublicKeys;
extern const char* const kUpdateBaseUrl;
extern const char* const kPackageSignerSha256;
}  // namespace build

namespace {
std::optional<UpdateKeys> keysForTests;

const UpdateKeys& keysOfBuild() {
  // The build checks the option's form when it configures; a key that still does not read
  // counts as none rather than as a partial list.
  static const UpdateKeys keys = parseUpdateKeys(build::kUpdatePublicKeys).value_or(UpdateKeys{});
  return keys;
}
}  // namespace

const UpdateKeys& builtInUpdateKeys() { return keysForTests ? *keysForTests : keysOfBuild(); }

QString builtInUpdateBaseUrl() {
  QString base = QString::fromUtf8(build::kUpdateBaseUrl);
  while (base.endsWith('/')) base.chop(1);
  return base;
}

std::string builtInPackageSigner() {
  std::string hex = build::kPackageSignerSha256;
  for (char& c : hex)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return hex;
}

QString manifestPath(bool testChannel) {
  return testChannel ? QStringLiteral("/cv3/updates/version_test.json")
                     : QStringLiteral("/cv3/updates/version.json");
}

std::string updateTrustLine() {
  const std::size_t count = keysOfBuild().size();
  if (count == 0) return "updates: off (this build has no update key)";
  return "updates: manifests signed with " + std::string(count == 1 ? "the" : "one of the") +
         " maker's key" + (count == 1 ? "" : "s (" + std::to_string(count) + ")") +
         (builtInPackageSigner().empty() ? "" : ", packages by the maker's certificate");
}

namespace testing {
void useUpdateKeys(std::optional<UpdateKeys> keys) { keysForTests = std::move(keys); }
}  // namespace testing

}  // namespace corvell
