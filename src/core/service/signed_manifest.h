#pragma once

// Fetches a channel's manifest and its signature ("<manifest>.sig") from an update bucket: the
// one download both the person's Corvell and the installing service make of them.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <string>

class QNetworkAccessManager;

namespace corvell {

struct ManifestFetch {
  QByteArray manifest;   // the exact bytes served: the signature covers them
  QByteArray signature;  // the signature file's text
  // Why the two did not both arrive; empty when they did. Never holds the address.
  std::string failure;
  int httpStatus = 0;     // the manifest's status when that was the failure
  bool timedOut = false;  // the failure is the time limit
  bool ok() const { return failure.empty(); }
};

// Both requests share `limit`.
QCoro::Task<ManifestFetch> fetchSignedManifest(QNetworkAccessManager* http, QString bucketBase,
                                               bool testChannel, std::chrono::milliseconds limit);

}  // namespace corvell
