// corvell-service.exe: Corvell's update service. Windows starts it as LocalSystem when a
// person's Corvell asks (any interactive user may start it; only administrators may change, stop
// or delete it). It takes one argument, the channel ("production" or "test"), and trusts nothing
// else from whoever started it: the bucket, the maker's keys and the package signer are built
// into it, and it only ever runs Windows Installer from the system folder on a package it
// downloaded and checked itself. See core/service/update_install.h.
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <cstdio>
#include <string>

#include "core/base/version.h"
#include "core/service/update_install.h"
#include "core/service/update_trust.h"
#include "platform/windows/install_site.h"
#include "platform/windows/service_handover.h"
#include "platform/windows/system_folder.h"
#include "platform/windows/update_service_os.h"
#include "tools/update_service/service_host.h"

namespace {

QString logPath;

// The service's own log, beside the program: every user may read it, only the service writes.
// It never holds an address, a key or anything a person typed.
void logLine(QtMsgType, const QMessageLogContext&, const QString& message) {
  QFile file(logPath);
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  file.write(('[' + QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + "] " + message +
              '\n')
                 .toUtf8());
}

void serve(const std::vector<std::u16string>& arguments) {
  const QString folder = QString::fromStdU16String(corvell::os::ownProgramFolder());
  logPath = QDir(folder).filePath(QStringLiteral("update-service.log"));
  if (QFileInfo(logPath).size() > 1024 * 1024) QFile::remove(logPath);
  qInstallMessageHandler(logLine);

  int qtArgc = 1;
  char name[] = "corvell-service";
  char* qtArgv[] = {name, nullptr};
  QCoreApplication app(qtArgc, qtArgv);

  // Exactly one argument; anything else (none, several) is not a request of Corvell's.
  std::string channel;
  if (arguments.size() == 1) {
    channel = QString::fromStdU16String(arguments[0]).toStdString();
  } else {
    channel = std::to_string(arguments.size());
    channel += " arguments";
  }
  corvell::UpdateJob job;
  job.bucketBase = corvell::builtInUpdateBaseUrl();
  job.keys = corvell::builtInUpdateKeys();
  job.signerSha256 = corvell::builtInPackageSigner();
  job.installedVersion = corvell::kAppVersion;
  job.workFolder = QDir(folder).filePath(QStringLiteral("update"));
  job.resultPath = corvell::ServiceHandover::resultPath(folder);
  corvell::WindowsInstallSite site(
      folder, QString::fromStdU16String(corvell::os::windowsSystemFolder()));
  QNetworkAccessManager http;
  QCoro::waitFor(corvell::runUpdateJob(channel, job, &site, &http));
}

}  // namespace

int main() {
  if (!corvell::os::runAsService(corvell::os::kUpdateServiceName, serve)) {
    std::fprintf(stderr,
                 "corvell-service %s runs as the Windows service CorvellService: Corvell starts it "
                 "when the maker publishes an update.\n%s\n",
                 corvell::kAppVersion, corvell::updateTrustLine().c_str());
    return 1;
  }
  return 0;
}
