#pragma once

// Signed update manifests for the tests: a throw-away Ed25519 key pair that the program trusts
// instead of its built-in keys while the signer lives.

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/service/update_rules.h"

namespace corvell::test {

class UpdateSigner {
 public:
  // `trusted`: the program takes this key as the maker's (false: a stranger's key).
  explicit UpdateSigner(bool trusted = true);
  ~UpdateSigner();
  UpdateSigner(const UpdateSigner&) = delete;
  UpdateSigner& operator=(const UpdateSigner&) = delete;

  // The signature file's text for these exact bytes (base64 and a newline).
  std::string sign(std::string_view manifest) const;
  const UpdateKey& publicKey() const { return public_; }

 private:
  bool trusted_;
  UpdateKey public_{};
  std::uint8_t secret_[64] = {};
};

// A manifest's text with every member a signed manifest needs: "expires" a year from now unless
// given, "sha256" and "length" from `package` when given.
struct ManifestFields {
  std::string version = "3.1.0";
  std::string url = "https://example.invalid/Corvell-3.1.0-x64.msi";
  std::optional<QByteArray> package;
  std::optional<std::chrono::system_clock::time_point> expires;
};
std::string signedManifestText(const ManifestFields& fields);

// A manifest's members with an expiry a long way off: {"expires":...,<members>}.
std::string manifestOf(const std::string& members);

}  // namespace corvell::test
