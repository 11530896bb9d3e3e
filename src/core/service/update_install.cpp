/*
 * Carries one update request from a channel name to either a running installer or a written
 * refusal. The checks run from cheap to costly, and each one ends the job with a sentence that
 * becomes the result's reason. Running programs are stopped only after the downloaded package has
 * matched the signed manifest, so a refused update disturbs nobody. When the installer takes over,
 * the package stays on disk and the result file is left to it; on every other path the package is
 * removed and the outcome is written here.
 */
#include "core/service/update_install.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <chrono>

#include "core/base/data_files.h"
#include "core/service/http_exchange.h"
#include "core/service/signed_manifest.h"

namespace corvell {

namespace {

Q_LOGGING_CATEGORY(lcInstall, "UpdateService")

using namespace std::chrono_literals;

// Covers the manifest and its signature together; the package download has its own limit, which
// starts afresh.
constexpr auto kManifestLimit = std::chrono::milliseconds(30s);
constexpr auto kDownloadLimit = std::chrono::milliseconds(300s);
// A package is a few tens of megabytes: a manifest naming far more is not ours.
constexpr std::int64_t kPackageMaxBytes = 512LL * 1024 * 1024;

void log(const QString& message) { qCInfo(lcInstall).noquote() << message; }

// Feeds the file to the hash through the device, so the package is not loaded into memory whole.
// Nullopt means the file could not be opened or read, which the caller treats as a mismatch.
std::optional<QString> sha256OfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return std::nullopt;
  return QString::fromLatin1(hash.result().toHex());
}

// The steps up to the installer; an answer is the refusal, nothing means the package at
// `package` is the signed one.
struct Checked {
  // Can be set together with a refusal: a manifest that is valid but not newer still tells which
  // version it named.
  std::optional<UpdateInfo> offer;
  QString refusal;
};

// `job` is a reference held across suspensions, so the caller must keep it alive until this
// completes; runUpdateJob does so by awaiting it with the job in its own frame.
QCoro::Task<Checked> fetchAndCheck(bool testChannel, const UpdateJob& job, InstallSite* site,
                                   QNetworkAccessManager* http, QString package) {
  Checked checked;
  const ManifestFetch fetched =
      co_await fetchSignedManifest(http, job.bucketBase, testChannel, kManifestLimit);
  if (!fetched.ok()) {
    checked.refusal = QStringLiteral("the update's manifest could not be fetched (") +
                      QString::fromStdString(fetched.failure) + QStringLiteral(")");
    co_return checked;
  }
  // Verification covers the bytes as received. Nothing read from the manifest is used before this
  // verdict, and the installed version goes in so that an older or equal offer is refused here.
  const ManifestVerdict verdict = verifySignedManifest(
      std::string_view(fetched.manifest.constData(), static_cast<size_t>(fetched.manifest.size())),
      std::string_view(fetched.signature.constData(), static_cast<size_t>(fetched.signature.size())),
      job.keys, std::chrono::system_clock::now(), job.installedVersion);
  if (verdict.offer) checked.offer = verdict.offer;
  if (verdict.kind != ManifestVerdict::Kind::offered) {
    checked.refusal = QString::fromStdString(verdict.refusal);
    co_return checked;
  }
  const UpdateInfo& info = *verdict.offer;
  static const QRegularExpression hex64(QStringLiteral("^[0-9A-Fa-f]{64}$"));
  // parseUpdateManifest lets the hash and the length be absent, but the download cannot do without
  // them: the length caps the transfer and both identify the package afterwards. Zero is refused
  // as well, and so is anything above 536870912 bytes.
  if (!QString::fromStdString(info.sha256).contains(hex64) || !info.length || *info.length <= 0 ||
      *info.length > kPackageMaxBytes) {
    checked.refusal = QStringLiteral("the signed manifest gives no SHA-256 or length for the package");
    co_return checked;
  }
  const QUrl url(QString::fromStdString(info.url));
  if (url.scheme() != QLatin1String("https") &&
      !(url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"))) {
    checked.refusal = QStringLiteral("the signed manifest names a package address that is not https");
    co_return checked;
  }
  // Has to come before the file is created, because it empties the folder and restricts who can
  // reach it.
  if (const std::optional<QString> why = site->preparePrivateFolder(job.workFolder)) {
    checked.refusal = *why;
    co_return checked;
  }

  log(QStringLiteral("Downloading update %1 (%2 bytes)")
          .arg(QString::fromStdString(info.version))
          .arg(*info.length));
  QFile file(package);
  // NewOnly makes the open fail if the name already exists, so the download cannot end up in a
  // file that something else put there after the folder was emptied.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    checked.refusal = QStringLiteral("the package could not be written in ") +
                      QDir::toNativeSeparators(job.workFolder) + QStringLiteral(" (") +
                      file.errorString() + QStringLiteral(")");
    co_return checked;
  }
  // Never more than the signed length: a longer answer ends the download.
  const HttpResult download = co_await httpExchange(
      http, QNetworkRequest{url}, QByteArray("GET"), QByteArray(), kDownloadLimit,
      HttpBodyLimit{static_cast<qint64>(*info.length), &file});
  // Flushed and checked before close(), which does not report a failed flush. A full disk, for
  // example, shows up here.
  const bool written = file.flush() && file.error() == QFileDevice::NoError;
  file.close();
  // A failed transfer is reported ahead of a write error, and a status other than 200 counts as
  // failed even if a body was stored.
  if (!download.answered() || download.status != 200) {
    checked.refusal = QStringLiteral("the package could not be downloaded (") +
                      (download.answered() ? QStringLiteral("HTTP %1").arg(download.status)
                                           : download.failure) +
                      QStringLiteral(")");
    co_return checked;
  }
  if (!written) {
    checked.refusal = QStringLiteral("the package could not be written in ") +
                      QDir::toNativeSeparators(job.workFolder);
    co_return checked;
  }
  // Measured on the closed file, so the size and digest describe what is on disk, which is what
  // the installer will be given.
  const qint64 size = QFileInfo(package).size();
  const std::optional<QString> digest = sha256OfFile(package);
  // The computed digest is lowercase hex while the manifest may use capitals, hence the comparison
  // without case. A download that stopped short fails on its length.
  if (size != *info.length || !digest ||
      digest->compare(QString::fromStdString(info.sha256), Qt::CaseInsensitive) != 0) {
    log(QStringLiteral("Package refused: %1 bytes, SHA-256 %2")
            .arg(size)
            .arg(digest.value_or(QStringLiteral("unreadable"))));
    checked.refusal = QStringLiteral(
        "the downloaded package is not the one the maker signed (its length or SHA-256 differ)");
    co_return checked;
  }
  // An empty signer means this build does not sign its packages; the signed length and SHA-256 are
  // then the whole check.
  if (!job.signerSha256.empty()) {
    if (const std::optional<QString> why = site->checkPackageSigner(package, job.signerSha256)) {
      checked.refusal = *why;
      co_return checked;
    }
  }
  co_return checked;
}

}  // namespace

// The match is exact and case-sensitive: "Test" or an empty name gives nullopt, not a default
// channel.
std::optional<bool> parseUpdateChannel(const std::string& channel) {
  if (channel == "production") return false;
  if (channel == "test") return true;
  return std::nullopt;
}

// `channel` and `job` are taken by value so that they live in the coroutine across its
// suspensions; `site` and `http` are plain pointers and must outlive the returned task.
QCoro::Task<std::optional<UpdateResult>> runUpdateJob(std::string channel, UpdateJob job,
                                                      InstallSite* site,
                                                      QNetworkAccessManager* http) {
  UpdateResult result;
  const std::optional<bool> testChannel = parseUpdateChannel(channel);
  if (!testChannel) {
    // Anything else is somebody else's idea: not even echoed into the result.
    log(QStringLiteral("Request refused: not a channel name (%1 characters)").arg(channel.size()));
    result.channel = "";
    result.reason = "the request named no update channel";
  } else {
    result.channel = channel;
    log(QStringLiteral("Update requested on the %1 channel (installed: %2)")
            .arg(QString::fromStdString(channel), QString::fromStdString(job.installedVersion)));
    const QString package = QDir(job.workFolder).filePath(site->packageFileName());
    const Checked checked = co_await fetchAndCheck(*testChannel, job, site, http, package);
    // Copied before the refusal is looked at, so a result such as "not newer than the installed"
    // can still name its version.
    if (checked.offer) result.version = checked.offer->version;
    if (!checked.refusal.isEmpty()) {
      result.reason = checked.refusal.toStdString();
    } else {
      // The sessions are gathered at the moment the programs end and go on to whichever side
      // starts them again: the installer runner, or restartPrograms when the runner could not be
      // started.
      const std::vector<std::uint32_t> sessions = site->stopPrograms();
      const QString installerLog = QDir(job.workFolder).filePath(QStringLiteral("installer.log"));
      const std::optional<QString> notStarted =
          site->startInstaller(package, installerLog, result, job.resultPath, sessions);
      if (!notStarted) {
        log(QStringLiteral("Version %1 handed to the installer")
                .arg(QString::fromStdString(result.version)));
        // Leaves before the package is removed and the result written: the runner still needs the
        // package and records the outcome itself.
        co_return std::nullopt;
      }
      result.reason = notStarted->toStdString();
      // Nothing was installed: the people whose Corvell was ended get it back.
      result.restarted = sessions.empty() || site->restartPrograms(sessions);
    }
    // Also reached by refusals that came before the download; removing a file that does not exist
    // simply fails without effect.
    QFile::remove(package);
  }
  // The file keeps microseconds: the answer is what the file says.
  result.at = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  log(QStringLiteral("Outcome: %1").arg(updateResultText(result)));
  if (const std::optional<QString> error =
          replaceFile(job.resultPath, QByteArray::fromStdString(formatUpdateResult(result))))
    log(QStringLiteral("The result could not be written: ") + *error);
  // Returned even when the file could not be written; that failure is only logged.
  co_return result;
}

}  // namespace corvell
