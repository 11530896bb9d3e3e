#include "platform/windows/install_site.h"

#include <QCryptographicHash>
#include <QDir>

#include "core/base/process_utils.h"
#include "platform/windows/update_service_os.h"

namespace corvell {

namespace {
using namespace std::chrono_literals;
// Windows Installer may wait for another installation to finish first.
constexpr auto kInstallerLimit = std::chrono::milliseconds(15min);

std::u16string native(const QString& path) {
  return QDir::toNativeSeparators(path).toStdU16String();
}
}  // namespace

WindowsInstallSite::WindowsInstallSite(QString programFolder, QString systemFolder)
    : programFolder_(std::move(programFolder)), systemFolder_(std::move(systemFolder)) {}

QString WindowsInstallSite::program() const {
  return QDir::toNativeSeparators(QDir(programFolder_).filePath(QStringLiteral("Corvell.exe")));
}

std::optional<QString> WindowsInstallSite::preparePrivateFolder(const QString& path) {
  const std::string why = os::makePrivateFolder(native(path));
  if (why.empty()) return std::nullopt;
  return QString::fromStdString(why);
}

std::optional<QString> WindowsInstallSite::checkPackageSigner(const QString& package,
                                                              const std::string& signerSha256) {
  const os::PackageSignature signature = os::readPackageSignature(native(package));
  if (!signature.failure.empty()) return QString::fromStdString(signature.failure);
  const QByteArray certificate = QByteArray::fromStdString(signature.signerCertificate);
  const QString signer = QString::fromLatin1(
      QCryptographicHash::hash(certificate, QCryptographicHash::Sha256).toHex());
  if (signer.compare(QString::fromStdString(signerSha256), Qt::CaseInsensitive) != 0)
    return QStringLiteral("the package was signed by someone other than Corvell's maker");
  if (QString::fromStdU16String(signature.upgradeCode)
          .compare(QLatin1String(kUpgradeCode), Qt::CaseInsensitive) != 0)
    return QStringLiteral("the package does not install Corvell");
  return std::nullopt;
}

std::vector<std::uint32_t> WindowsInstallSite::stopPrograms() {
  return os::endProgramsAt(native(program()));
}

QCoro::Task<WindowsInstallSite::InstallerRun> WindowsInstallSite::runInstaller(QString package,
                                                                               QString logPath) {
  InstallerRun run;
  const QString msiexec =
      QDir::toNativeSeparators(QDir(systemFolder_).filePath(QStringLiteral("msiexec.exe")));
  // Built before the wait: GCC 12 cannot keep a braced list alive across co_await.
  QStringList arguments;
  arguments << QStringLiteral("/i") << QDir::toNativeSeparators(package) << QStringLiteral("/qn")
            << QStringLiteral("/norestart") << QStringLiteral("/l*v")
            << QDir::toNativeSeparators(logPath);
  try {
    const ProcessRunResult done = co_await runWithTimeout(msiexec, arguments, kInstallerLimit);
    run.exitCode = done.exitCode;
  } catch (const std::exception& e) {
    run.failure = QString::fromUtf8(e.what());
  }
  co_return run;
}

bool WindowsInstallSite::restartPrograms(const std::vector<std::uint32_t>& sessions) {
  return os::startProgramInSessions(native(program()), u"--minimized", sessions);
}

}  // namespace corvell
