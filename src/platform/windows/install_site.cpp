/*
 * Vets a downloaded package, ends the running programs and hands the installation to a separate
 * runner process, since the program folder itself gets replaced. Each step that can refuse answers
 * with an optional text: nullopt means it went through, a string says why not. Paths stay QString
 * inside the class and become native UTF-16 only where the os functions take them. startInstaller
 * and restartPrograms both take the sessions to start programs in, the first passing them on to
 * the runner as arguments.
 */
#include "platform/windows/install_site.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include "platform/windows/update_service_os.h"

namespace corvell {

namespace {
std::u16string native(const QString& path) {
  return QDir::toNativeSeparators(path).toStdU16String();
}
}  // namespace

WindowsInstallSite::WindowsInstallSite(QString programFolder, QString systemFolder,
                                       bool runnerWaits)
    : programFolder_(std::move(programFolder)),
      systemFolder_(std::move(systemFolder)),
      runnerWaits_(runnerWaits) {}

QString WindowsInstallSite::program() const {
  return QDir::toNativeSeparators(QDir(programFolder_).filePath(QStringLiteral("Corvell.exe")));
}

std::optional<QString> WindowsInstallSite::preparePrivateFolder(const QString& path) {
  const std::string why = os::makePrivateFolder(native(path));
  // The os call reports success as an empty string, which has to become nullopt here: an empty
  // QString would count as a refusal.
  if (why.empty()) return std::nullopt;
  return QString::fromStdString(why);
}

std::optional<QString> WindowsInstallSite::checkPackageSigner(const QString& package,
                                                              const std::string& signerSha256) {
  const os::PackageSignature signature = os::readPackageSignature(native(package));
  // The certificate and the upgrade code are looked at only once the read itself has succeeded, so
  // a failed read is reported with its own reason and not as a wrong signer.
  if (!signature.failure.empty()) return QString::fromStdString(signature.failure);
  const QByteArray certificate = QByteArray::fromStdString(signature.signerCertificate);
  const QString signer = QString::fromLatin1(
      QCryptographicHash::hash(certificate, QCryptographicHash::Sha256).toHex());
  // toHex gives lower-case digits, so ignoring case lets an expected digest written in upper case
  // match as well.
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

QString WindowsInstallSite::runnerFileName() {
#ifdef Q_OS_WIN
  return QStringLiteral("corvell-install-runner.exe");
#else
  return QStringLiteral("corvell-install-runner");
#endif
}

std::optional<QString> WindowsInstallSite::startInstaller(
    const QString& package, const QString& logPath, const UpdateResult& pending,
    const QString& resultPath, const std::vector<std::uint32_t>& sessions) {
  // The runner runs from the private folder: the program folder is what it replaces.
  const QString source = QDir(programFolder_).filePath(runnerFileName());
  const QString runner = QFileInfo(package).dir().filePath(runnerFileName());
  // QFile::copy never overwrites, so a runner left by an earlier update must go first or the copy
  // below would fail.
  QFile::remove(runner);
  if (!QFile::copy(source, runner))
    return QStringLiteral("the installer runner %1 is missing: install Corvell again")
        .arg(QDir::toNativeSeparators(source));
  QFile::setPermissions(runner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The runner reads names and values in pairs, so every name needs its value right behind it. A
  // process number of 0 after --wait-for stands for no process to wait for.
  std::vector<std::u16string> arguments = {
      u"--wait-for",  QString::number(runnerWaits_ ? os::ownProcessId() : 0).toStdU16String(),
      u"--installer", native(QDir(systemFolder_).filePath(QStringLiteral("msiexec.exe"))),
      u"--package",   native(package),
      u"--log",       native(logPath),
      u"--result",    native(resultPath),
      u"--program",   native(program()),
      u"--channel",   QString::fromStdString(pending.channel).toStdU16String(),
      u"--version",   QString::fromStdString(pending.version).toStdU16String()};
  // The name is repeated for each session: 1 and 3 become --session 1 --session 3, and an empty
  // list adds nothing.
  for (const std::uint32_t session : sessions) {
    arguments.push_back(u"--session");
    arguments.push_back(QString::number(session).toStdU16String());
  }
  std::string why;
  // A return of 0 means that nothing was started, and only then is the reason in why used.
  if (os::startDetached(native(runner), arguments, &why) == 0)
    return QStringLiteral("the installer runner could not be started (%1)")
        .arg(QString::fromStdString(why));
  return std::nullopt;
}

bool WindowsInstallSite::restartPrograms(const std::vector<std::uint32_t>& sessions) {
  return os::startProgramInSessions(native(program()), u"--minimized", sessions);
}

}  // namespace corvell
