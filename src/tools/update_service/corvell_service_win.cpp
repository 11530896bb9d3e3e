// corvell-service.exe: Corvell's update service. Windows starts it as LocalSystem when a
// person's Corvell asks (any interactive user may start it; only administrators may change, stop
// or delete it). It takes one argument, the channel ("production" or "test"), and trusts nothing
// else from whoever started it: the bucket, the maker's keys and the package signer are built
// into it, and it only ever runs Windows Installer from the system folder on a package it
// downloaded and checked itself. See core/service/update_install.h.
#include <windows.h>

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

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
QString logPath;

void reportState(DWORD state, DWORD exitCode = NO_ERROR) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // A request runs to its end: an installer stopped half-way is worse than one that finishes.
  status.dwControlsAccepted = 0;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = state == SERVICE_START_PENDING ? 10000 : 0;
  SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD, DWORD, LPVOID, LPVOID) { return NO_ERROR; }

// The service's own log, beside the program: every user may read it, only the service writes.
// It never holds an address, a key or anything a person typed.
void logLine(QtMsgType, const QMessageLogContext&, const QString& message) {
  QFile file(logPath);
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  file.write(('[' + QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + "] " + message +
              '\n')
                 .toUtf8());
}

QString programFolder() {
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return QString();
  return QFileInfo(QString::fromWCharArray(path, static_cast<int>(n))).absolutePath();
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  statusHandle = RegisterServiceCtrlHandlerExW(L"CorvellService", control, nullptr);
  if (!statusHandle) return;
  reportState(SERVICE_START_PENDING);
  const QString folder = programFolder();
  logPath = QDir(folder).filePath(QStringLiteral("update-service.log"));
  if (QFileInfo(logPath).size() > 1024 * 1024) QFile::remove(logPath);
  qInstallMessageHandler(logLine);

  int qtArgc = 1;
  char name[] = "corvell-service";
  char* qtArgv[] = {name, nullptr};
  QCoreApplication app(qtArgc, qtArgv);
  reportState(SERVICE_RUNNING);

  // Exactly one argument; anything else (none, several) is not a request of Corvell's.
  std::string channel;
  if (argc == 2) channel = QString::fromWCharArray(argv[1]).toStdString();
  else channel = "(" + std::to_string(argc > 0 ? argc - 1 : 0) + " arguments)";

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
  reportState(SERVICE_STOPPED);
}

}  // namespace

int main() {
  wchar_t serviceName[] = L"CorvellService";
  SERVICE_TABLE_ENTRYW table[] = {{serviceName, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fprintf(stderr,
                 "corvell-service %s runs as the Windows service CorvellService: Corvell starts it "
                 "when the maker publishes an update.\n%s\n",
                 corvell::kAppVersion, corvell::updateTrustLine().c_str());
    return 1;
  }
  return 0;
}
