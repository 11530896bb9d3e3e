/*
 * Holds the rules that decide whether an update may be offered, with no network or file access of
 * its own. A manifest passes through verifySignedManifest, which checks the signature first and
 * only then parses the text, tests the expiry and compares versions. parseUpdateKeys supplies the
 * keys for that check, and shouldSkipUpdate holds back an offer that was tried recently. Malformed
 * input raises an exception in the manifest and state parsers, while input that is well formed but
 * lacks required fields gives nullopt.
 */
#include "core/service/update_rules.h"

#include <sodium.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <stdexcept>

#include "core/base/json_text.h"
#include "core/base/process_utils.h"
#include "core/base/version.h"

namespace corvell {

namespace {

// A manifest key that must be a string when present; null counts as absent.
std::optional<std::string> manifestString(const Json& manifest, const char* key) {
  const auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw std::runtime_error(std::string("manifest \"") + key + "\" is " + it->type_name() +
                             ", not a string");
  return it->get<std::string>();
}

// Splits on dots and pads to three pieces, which isNewer relies on when it indexes 0 to 2: "3.1"
// becomes 3, 1, 0. A piece that does not parse as a number counts as 0.
std::vector<long long> versionPieces(const std::string& version) {
  std::vector<long long> pieces;
  for (const QString& piece : QString::fromStdString(version).split('.')) {
    const auto number = parseDecimalInteger(piece.toStdString());
    pieces.push_back(number ? *number : 0);
  }
  while (pieces.size() < 3) pieces.push_back(0);
  return pieces;
}

// Surrounding whitespace is trimmed first, because decoding stops at the first invalid character
// and a signature file's closing newline would be one.
std::optional<QByteArray> fromBase64(std::string_view text) {
  const QByteArray trimmed =
      QByteArray(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  const auto decoded =
      QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

bool signedByAnyOf(std::string_view manifest, const QByteArray& signature, const UpdateKeys& keys) {
  // libsodium's verify call takes no signature length and reads crypto_sign_BYTES (64) bytes, so a
  // shorter buffer must not reach it.
  if (signature.size() != crypto_sign_BYTES) return false;
  // One matching key is enough, which lets a build carry several keys at once.
  for (const UpdateKey& key : keys) {
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                    reinterpret_cast<const unsigned char*>(manifest.data()),
                                    manifest.size(), key.data()) == 0)
      return true;
  }
  return false;
}

}  // namespace

// Types are checked before completeness: a numeric "version" throws, while an absent one gives
// nullopt. A missing hash, length or expiry is let through here, and the callers decide whether
// they need it.
std::optional<UpdateInfo> parseUpdateManifest(std::string_view body) {
  Json manifest;
  try {
    manifest = parseBoundedJson(body);
  } catch (const std::exception&) {
    throw std::runtime_error("manifest is not JSON");
  }
  if (!manifest.is_object()) throw std::runtime_error("manifest is not a JSON object");
  const auto version = manifestString(manifest, "version");
  const auto packageUrl = manifestString(manifest, "url");
  const auto sha256 = manifestString(manifest, "sha256");
  // The value is dropped; the call is made for its type check, so release notes that are not a
  // string still reject the manifest.
  manifestString(manifest, "releaseNotes");
  const auto expires = manifestString(manifest, "expires");
  std::optional<std::int64_t> length;
  if (const Json* value = jsonValue(manifest, "length")) {
    if (!value->is_number_integer() || value->get<std::int64_t>() < 0)
      throw std::runtime_error("manifest \"length\" is not a byte count");
    length = value->get<std::int64_t>();
  }
  if (!version || !packageUrl) return std::nullopt;
  UpdateInfo info{*version, *packageUrl, sha256.value_or(""), std::nullopt, length};
  if (expires) {
    // A date that is present but unreadable throws; it must not pass for a manifest without one.
    info.expires = parseIsoTimestamp(*expires);
    if (!info.expires) throw std::runtime_error("manifest \"expires\" is not a date and time");
  }
  return info;
}

// Text that is not a JSON object or holds a bad time throws; a missing or non-string version or
// time gives nullopt, which shouldSkipUpdate takes as no earlier attempt.
std::optional<UpdateState> parseUpdateState(std::string_view text) {
  Json state;
  try {
    state = parseBoundedJson(text);
  } catch (const std::exception&) {
    throw std::runtime_error("not JSON");
  }
  if (!state.is_object()) throw std::runtime_error("not a JSON object");
  const Json* version = jsonMember(state, "lastAttemptedVersion");
  const Json* at = jsonMember(state, "lastAttemptedAt");
  if (!version || !at || !version->is_string() || !at->is_string()) return std::nullopt;
  const auto when = parseIsoTimestamp(at->get<std::string>());
  if (!when) throw std::runtime_error("lastAttemptedAt is not an ISO-8601 time");
  UpdateState result{version->get<std::string>(), *when, std::nullopt};
  // Optional: a state without it is still valid, and shouldSkipUpdate treats its absence
  // differently for each caller.
  const Json* atAttempt = jsonValue(state, "currentVersionAtAttempt");
  if (atAttempt) {
    if (!atAttempt->is_string())
      throw std::runtime_error("currentVersionAtAttempt is not a string");
    result.currentVersionAtAttempt = atAttempt->get<std::string>();
  }
  return result;
}

bool isNewer(const std::string& candidate, const std::string& current) {
  const auto a = versionPieces(candidate);
  const auto b = versionPieces(current);
  for (size_t i = 0; i < 3; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

bool shouldSkipUpdate(const std::optional<UpdateState>& state, const std::string& offeredVersion,
                      UpdateCaller caller, Timestamp now) {
  if (!state || state->lastAttemptedVersion != offeredVersion) return false;
  const auto& atAttempt = state->currentVersionAtAttempt;
  // An attempt counts only if the program still has the version it had then. When that version was
  // not recorded, a launch takes it as changed and does not skip, while other callers take it as
  // unchanged.
  const bool versionUnchanged = caller == UpdateCaller::launch
                                    ? atAttempt == std::string(kAppVersion)
                                    : (!atAttempt || *atAttempt == kAppVersion);
  if (!versionUnchanged) return false;
  // Whole hours, fraction dropped, either direction: a clock set back counts the same.
  const auto elapsed =
      now > state->lastAttemptedAt ? now - state->lastAttemptedAt : state->lastAttemptedAt - now;
  // An attempt 23 h 59 min ago counts as 23 hours and is skipped; at exactly 24 h the offer is
  // open again.
  return std::chrono::duration_cast<std::chrono::hours>(elapsed).count() < 24;
}

// Keys are base64 words separated by commas or whitespace. Empty text gives an empty list, not
// nullopt, and verifySignedManifest then refuses every manifest.
std::optional<UpdateKeys> parseUpdateKeys(std::string_view text) {
  UpdateKeys keys;
  const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
  for (const QString& word : all.split(separators, Qt::SkipEmptyParts)) {
    const std::optional<QByteArray> bytes = fromBase64(word.toStdString());
    // One bad word rejects the whole list, so a mistyped key is noticed instead of silently
    // dropped. The size check also keeps the copy below within the key.
    if (!bytes || bytes->size() != static_cast<qsizetype>(sizeof(UpdateKey))) return std::nullopt;
    UpdateKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    keys.push_back(key);
  }
  return keys;
}

ManifestVerdict verifySignedManifest(std::string_view manifest, std::string_view signatureText,
                                     const UpdateKeys& keys, Timestamp now,
                                     const std::string& installedVersion) {
  ManifestVerdict verdict;
  if (keys.empty()) {
    verdict.refusal = "this build of Corvell has no update key, so it trusts no manifest";
    return verdict;
  }
  // Bounds the input before any decoding or signature work; the two limits apply separately to the
  // manifest and the signature text.
  if (manifest.size() > kManifestMaxBytes || signatureText.size() > 1024) {
    verdict.refusal = "the manifest is larger than any manifest of ours";
    return verdict;
  }
  // Returns 1 when the library was already initialised, so only a negative value is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) {
    verdict.refusal = "the signature library could not start";
    return verdict;
  }
  // Must stay ahead of parsing, so that the JSON parser and all later checks see only bytes that
  // one of the keys has signed.
  const std::optional<QByteArray> signature = fromBase64(signatureText);
  if (!signature || !signedByAnyOf(manifest, *signature, keys)) {
    verdict.refusal = "the manifest does not carry the maker's signature";
    return verdict;
  }
  std::optional<UpdateInfo> info;
  try {
    info = parseUpdateManifest(manifest);
  } catch (const std::exception& e) {
    verdict.refusal = std::string("the signed manifest is not readable (") + e.what() + ")";
    return verdict;
  }
  if (!info) {
    verdict.kind = ManifestVerdict::Kind::incomplete;
    verdict.refusal = "the signed manifest names no version or package";
    return verdict;
  }
  if (!info->expires) {
    verdict.refusal = "the signed manifest has no expiry date";
    return verdict;
  }
  // The expiry moment itself already counts as expired.
  if (*info->expires <= now) {
    verdict.refusal = "the signed manifest expired on " + formatUtcIso(*info->expires) +
                      " (an old manifest replayed, or the computer's clock is wrong)";
    return verdict;
  }
  if (!isNewer(info->version, installedVersion)) {
    verdict.kind = ManifestVerdict::Kind::notNewer;
    // The offer is filled in although it is refused, so the caller can name the version; a set
    // offer therefore does not mean an accepted one, and `kind` has to be checked.
    verdict.offer = info;
    verdict.refusal = "version " + info->version + " is not newer than the installed " +
                      installedVersion;
    return verdict;
  }
  verdict.kind = ManifestVerdict::Kind::offered;
  verdict.offer = std::move(info);
  return verdict;
}

}  // namespace corvell
