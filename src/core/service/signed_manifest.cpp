/*
 * Downloads a manifest and then its detached signature, one after the other under one shared time
 * budget, and hands back both bodies or a reason for failure. The signature is requested only once
 * the manifest has arrived with status 200. Both bodies are stored together at the very end, so a
 * failed fetch carries neither. Nothing is verified here: the caller has to check the signature
 * over the exact manifest bytes.
 */
#include "core/service/signed_manifest.h"

#include <QNetworkRequest>
#include <QUrl>

#include "core/service/http_exchange.h"
#include "core/service/update_rules.h"
#include "core/service/update_trust.h"

namespace corvell {

namespace {
// A signature file is one line of base64 (88 characters); a few lines more are tolerated.
constexpr qint64 kSignatureMaxBytes = 1024;
}  // namespace

QCoro::Task<ManifestFetch> fetchSignedManifest(QNetworkAccessManager* http, QString bucketBase,
                                               bool testChannel, std::chrono::milliseconds limit) {
  ManifestFetch fetched;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // What is left of the shared budget: with a limit of 30 s and 12 s spent on the manifest, the
  // signature gets 18 s. The floor of 1 ms keeps a spent budget from becoming a zero or negative
  // limit.
  const auto remaining = [deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(1));
  };
  const QString url = bucketBase + manifestPath(testChannel);
  const QByteArray verb("GET");
  const QByteArray noBody;

  const HttpResult manifest = co_await httpExchange(
      http, QNetworkRequest{QUrl(url)}, verb, noBody, limit,
      HttpBodyLimit{static_cast<qint64>(kManifestMaxBytes), nullptr});
  if (!manifest.answered()) {
    fetched.failure = manifest.failure.toStdString();
    fetched.timedOut = manifest.timedOut;
    co_return fetched;
  }
  if (manifest.status != 200) {
    fetched.failure = "HTTP " + std::to_string(manifest.status);
    fetched.httpStatus = manifest.status;
    co_return fetched;
  }
  const HttpResult signature =
      co_await httpExchange(http, QNetworkRequest{QUrl(url + QStringLiteral(".sig"))}, verb,
                            noBody, remaining(), HttpBodyLimit{kSignatureMaxBytes, nullptr});
  if (!signature.answered()) {
    fetched.failure = "the manifest's signature did not arrive: " + signature.failure.toStdString();
    fetched.timedOut = signature.timedOut;
    co_return fetched;
  }
  // This status goes into the text only; httpStatus stays 0, since it speaks for the manifest
  // alone.
  if (signature.status != 200) {
    fetched.failure = "the manifest's signature did not arrive (HTTP " +
                      std::to_string(signature.status) + ")";
    co_return fetched;
  }
  fetched.manifest = manifest.body;
  fetched.signature = signature.body;
  co_return fetched;
}

}  // namespace corvell
