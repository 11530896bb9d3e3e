#pragma once

// The installing side of self-update: what the privileged service does for one request. It
// trusts nothing the requester says but the channel's name. It fetches the channel's manifest
// and signature from the bucket built into it, checks the signature against the maker's keys
// built into it, the expiry and that the version is newer than the installed one, downloads the
// package into a folder only administrators can reach, checks its length and SHA-256 against the
// signed manifest (and its Authenticode signer when the build signs its packages), ends the
// running Corvells, runs the system's installer on that copy, starts Corvell again where it ran,
// and leaves the outcome in the result file.

#include <qcoro/qcorotask.h>

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/service/update_result.h"
#include "core/service/update_rules.h"

class QNetworkAccessManager;

namespace corvell {

// The channel a request names: false for "production", true for "test"; nullopt for anything
// else (the request is refused).
std::optional<bool> parseUpdateChannel(const std::string& channel);

// What the job needs of the system. Each answer that can fail says why in a person's words.
class InstallSite {
 public:
  virtual ~InstallSite() = default;
  // Makes `path` an empty folder that only administrators and the system can read or write.
  virtual std::optional<QString> preparePrivateFolder(const QString& path) = 0;
  // Whether the package's Authenticode signature is good and its signer's certificate has the
  // SHA-256 `signerSha256`, and the package is this product's; nothing when it is.
  virtual std::optional<QString> checkPackageSigner(const QString& package,
                                                    const std::string& signerSha256) = 0;
  // Ends every running Corvell of the program folder; answers the sessions they ran in.
  virtual std::vector<std::uint32_t> stopPrograms() = 0;
  // The package's file name in the private folder (the installer goes by it).
  virtual QString packageFileName() const = 0;
  // Hands the package to the system's installer through a runner started from the private
  // folder: once this service has ended (nothing of the program folder is then in use), it
  // installs quietly with its log at `logPath`, writes the outcome for `pending` (channel and
  // version) to `resultPath`, and starts Corvell again in `sessions`. Answers why it could not
  // be started.
  virtual std::optional<QString> startInstaller(const QString& package, const QString& logPath,
                                                const UpdateResult& pending,
                                                const QString& resultPath,
                                                const std::vector<std::uint32_t>& sessions) = 0;
  // Starts Corvell again in each session, at its person's normal rights; whether all started.
  virtual bool restartPrograms(const std::vector<std::uint32_t>& sessions) = 0;
};

struct UpdateJob {
  QString bucketBase;           // built into the service
  UpdateKeys keys;              // built into the service
  std::string signerSha256;     // built into the service; empty: packages are not signed
  std::string installedVersion;
  QString workFolder;           // where the package is downloaded (made private first)
  QString resultPath;           // where the outcome is left for everyone to read
};

// Runs one request. Answers the outcome it wrote to job.resultPath, or nothing when the
// installer runner took the package (the runner writes the outcome). Never throws.
QCoro::Task<std::optional<UpdateResult>> runUpdateJob(std::string channel, UpdateJob job,
                                                      InstallSite* site,
                                                      QNetworkAccessManager* http);

}  // namespace corvell
