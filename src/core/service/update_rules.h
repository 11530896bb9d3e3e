#pragma once

// The rules of self-update that need no network: versions, the manifest and its signature, the
// record of the last attempt, and the bad-update rule. Both the person's Corvell (to decide
// whether to ask) and the service that installs (to decide whether to run anything) apply them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/format.h"

namespace corvell {

// An update offered by a manifest.
struct UpdateInfo {
  std::string version;
  std::string url;     // the package's download address
  std::string sha256;  // expected digest, hexadecimal in any case; empty when none was given
  std::optional<Timestamp> expires;  // when the manifest stops counting; none when not given
  std::optional<std::int64_t> length;  // the package's size in bytes; none when not given
  bool operator==(const UpdateInfo&) const = default;
};

// The last hand-over to the installer, as kept in update_state.json.
struct UpdateState {
  std::string lastAttemptedVersion;
  Timestamp lastAttemptedAt;
  std::optional<std::string> currentVersionAtAttempt;
};

// A manifest is a few lines; anything far larger is not ours and is not read.
inline constexpr std::size_t kManifestMaxBytes = 64 * 1024;

// Whether `candidate` is a later version than `current`: the first three dot-separated numbers
// decide, a piece that is not a number counts as 0, missing pieces count as 0.
bool isNewer(const std::string& candidate, const std::string& current);

// A manifest's answer: the version and package it names (sha256 empty when none is given).
// Raises std::runtime_error for a body that is not a JSON object or a member of the wrong type;
// nullopt when "version" or "url" is missing.
std::optional<UpdateInfo> parseUpdateManifest(std::string_view body);

// update_state.json's text. Nullopt when the attempt's version or time is missing; raises
// std::runtime_error for text that is not such a JSON object.
std::optional<UpdateState> parseUpdateState(std::string_view text);

// The two automatic checks treat a state without "currentVersionAtAttempt" differently.
enum class UpdateCaller { background, launch };

// The bad-update rule: a package that was handed to the installer less than 24 whole hours ago
// (either direction) and left the running version unchanged is not offered again.
bool shouldSkipUpdate(const std::optional<UpdateState>& state, const std::string& offeredVersion,
                      UpdateCaller caller, Timestamp now);

// The maker's Ed25519 public keys a manifest may be signed with.
using UpdateKey = std::array<std::uint8_t, 32>;
using UpdateKeys = std::vector<UpdateKey>;

// Keys written as base64 of their 32 bytes, separated by commas or blanks. Nullopt when one of
// them is not such a key.
std::optional<UpdateKeys> parseUpdateKeys(std::string_view text);

// What a signed manifest offers, or why it offers nothing in a person's words ("the manifest
// does not carry the maker's signature").
struct ManifestVerdict {
  enum class Kind {
    offered,     // signed, sound, unexpired and newer: `offer` holds it
    notNewer,    // signed and sound, but names no newer version (`offer` holds what it names)
    incomplete,  // signed, but names no version or package
    refused,     // anything else: not ours, unreadable, expired, too large, no key
  };
  Kind kind = Kind::refused;
  std::optional<UpdateInfo> offer;
  std::string refusal;  // empty when offered
};

// Checks, in this order: the size, the signature (Ed25519 over the manifest's exact bytes, the
// signature file being base64 text) against any of `keys`, the manifest's form, its expiry
// (required), and that it names a version newer than `installedVersion`. An offer is given only
// when every check passes.
ManifestVerdict verifySignedManifest(std::string_view manifest, std::string_view signatureText,
                                     const UpdateKeys& keys, Timestamp now,
                                     const std::string& installedVersion);

}  // namespace corvell
