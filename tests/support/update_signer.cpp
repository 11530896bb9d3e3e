/*
 * Makes an Ed25519 key pair, signs manifest bytes with it and builds manifest texts to sign. A
 * trusted signer installs its public key as the program's update keys on construction and
 * withdraws it on destruction, when the secret key is wiped too. The text builders do not sign:
 * their exact result has to be handed to sign(), as one changed byte voids the signature.
 */
#include "support/update_signer.h"

#include <sodium.h>

#include <QCryptographicHash>
#include <stdexcept>

#include "core/base/format.h"
#include "core/base/json_text.h"
#include "core/service/update_trust.h"

namespace corvell::test {

UpdateSigner::UpdateSigner(bool trusted) : trusted_(trusted) {
  // A repeated sodium_init() returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_sign_keypair(public_.data(), secret_);
  if (trusted_) testing::useUpdateKeys(UpdateKeys{public_});
}

UpdateSigner::~UpdateSigner() {
  if (trusted_) testing::useUpdateKeys(std::nullopt);
  sodium_memzero(secret_, sizeof(secret_));
}

std::string UpdateSigner::sign(std::string_view manifest) const {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
                       manifest.size(), secret_);
  return QByteArray(reinterpret_cast<const char*>(signature), sizeof(signature))
             .toBase64()
             .toStdString() +
         "\n";
}

std::string signedManifestText(const ManifestFields& fields) {
  Json manifest = Json::object();
  manifest["version"] = fields.version;
  manifest["url"] = fields.url;
  if (fields.package) {
    manifest["sha256"] =
        QCryptographicHash::hash(*fields.package, QCryptographicHash::Sha256).toHex().toStdString();
    manifest["length"] = fields.package->size();
  }
  manifest["expires"] = formatUtcIso(fields.expires.value_or(std::chrono::system_clock::now() +
                                                             std::chrono::hours(24 * 365)));
  return manifest.dump(2) + "\n";
}

// The members go in verbatim, without outer braces; an empty string adds no comma.
std::string manifestOf(const std::string& members) {
  return R"({"expires":"2099-01-01T00:00:00Z")" + (members.empty() ? "" : "," + members) + "}";
}

}  // namespace corvell::test
