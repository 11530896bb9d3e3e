/*
 * Starts the update service, polls until it has stopped and turns its result file into an answer:
 * nullopt for an installed update, otherwise a sentence to show. The program folder decides
 * whether updating is possible at all and also locates the result file. The wait is a coroutine,
 * so the program stays responsive until the service ends it or the answer is there.
 */
#include "platform/windows/service_handover.h"

#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QLoggingCategory>

#include "core/base/time_scale.h"
#include "core/service/update_result.h"
#include "platform/windows/update_service_os.h"

namespace corvell {

namespace {

Q_LOGGING_CATEGORY(lcHandover, "Updater")

using namespace std::chrono_literals;

// The service downloads (at most 300 s), checks and installs; an installer that takes longer
// than this is not waited for here.
constexpr auto kServiceLimit = std::chrono::milliseconds(20min);
// The end of the service is noticed up to about half a second late.
constexpr auto kPoll = std::chrono::milliseconds(500ms);

}  // namespace

ServiceHandover::ServiceHandover(QString programFolder) : programFolder_(std::move(programFolder)) {}

bool ServiceHandover::available() const { return !programFolder_.isEmpty(); }

QString ServiceHandover::resultFile() const {
  // Without this check an empty folder would give a path relative to the current folder.
  return available() ? resultPath(programFolder_) : QString();
}

QString ServiceHandover::resultPath(const QString& programFolder) {
  return QDir::toNativeSeparators(QDir(programFolder).filePath(QStringLiteral("update-result.json")));
}

QCoro::Task<std::optional<QString>> ServiceHandover::install(std::string channel,
                                                             std::string version) {
  if (!available())
    co_return QStringLiteral("This copy of Corvell is not installed for the whole computer, so it "
                             "cannot install updates.");
  qCInfo(lcHandover).noquote() << QStringLiteral("Starting the update service for version %1")
                                      .arg(QString::fromStdString(version));
  std::string why;
  // Only a fresh start goes on to the wait below; the other outcomes return at once, and why is
  // used just for a refusal.
  switch (os::startUpdateService(QString::fromStdString(channel).toStdU16String(), &why)) {
    case os::ServiceStart::started:
      break;
    case os::ServiceStart::alreadyRunning:
      // Another person's Corvell asked first: that request installs for everyone.
      co_return QStringLiteral("Corvell's update service is already installing an update.");
    case os::ServiceStart::notInstalled:
      co_return QStringLiteral("Corvell's update service is not installed: install Corvell again.");
    case os::ServiceStart::refused:
      co_return QString::fromStdString(why) + QStringLiteral(".");
  }
  // When the update installs, the service ends this program before it gets here again.
  const auto deadline = std::chrono::steady_clock::now() + scaled(kServiceLimit);
  // The steady clock keeps a change of the system time from shortening or stretching the limit.
  // Running out of time only ends the waiting: the service is not told to stop and may still
  // finish.
  while (os::updateServiceRunning()) {
    if (std::chrono::steady_clock::now() > deadline)
      co_return QStringLiteral("Corvell's update service did not finish in time.");
    co_await QCoro::sleepFor(kPoll);
  }
  // Read only after the service has stopped, since until then its outcome is not settled.
  const std::optional<UpdateResult> result = takeUntoldUpdateResult(resultPath(programFolder_));
  if (!result) co_return QStringLiteral("Corvell's update service stopped without a result.");
  if (result->installed) co_return std::nullopt;
  // The reason is stored without a full stop, which is added here to match the other messages.
  co_return QString::fromStdString(result->reason) + QStringLiteral(".");
}

}  // namespace corvell
