/*
 * Helpers that change process-wide state for one test and put it back, plus files, fixtures and a
 * loopback HTTP server. Each scoped class saves the old value in its constructor and restores it
 * in its destructor, so nested objects must end in reverse order. Environment changes meet in
 * ScopedEnv, which the PATH helpers hold as a member.
 */
#include "support/test_support.h"

#include "core/smart/smart_parser.h"

#include <QDir>
#include <cerrno>
#include <cstdlib>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#endif
#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "core/base/app_paths.h"
#include "core/base/time_scale.h"
#ifdef Q_OS_WIN
#include "platform/windows/system_tools.h"
#endif

namespace corvell::test {

TempDir::TempDir() { EXPECT_TRUE(dir_.isValid()); }

namespace {

// Windows keeps the environment in UTF-16, and Qt reads it that way (qEnvironmentVariable,
// GetTempPathW); qputenv's 8-bit bytes pass through the ANSI code page, which lacks most
// characters. _wputenv sets the C runtime's copies and the process's own, which children inherit.
void setEnv(const QByteArray& name, const std::optional<QString>& value) {
#ifdef Q_OS_WIN
  // A null value becomes "NAME=", which the C runtime takes as a removal, so on Windows an empty
  // value unsets the variable as well.
  const QString assignment = QString::fromLatin1(name) + u'=' + value.value_or(QString());
  _wputenv(reinterpret_cast<const wchar_t*>(assignment.utf16()));
#else
  if (value)
    qputenv(name.constData(), value->toLocal8Bit());
  else
    qunsetenv(name.constData());
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
  // old_ stays empty when the variable was not set, so the destructor unsets it instead of leaving
  // it set to nothing.
  if (qEnvironmentVariableIsSet(name)) old_ = qEnvironmentVariable(name);
  if (value)
    qputenv(name, *value);
  else
    qunsetenv(name);
}

ScopedEnv::ScopedEnv(const char* name, const QString& value) : name_(name) {
  if (qEnvironmentVariableIsSet(name)) old_ = qEnvironmentVariable(name);
  setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { setEnv(name_, old_); }

// The new value is built from the current PATH before env_ changes it: "/a" before "/usr/bin"
// gives "/a:/usr/bin" on Linux.
ScopedPathPrepend::ScopedPathPrepend(const QString& dir)
    : env_("PATH", QDir::toNativeSeparators(dir).toLocal8Bit() + QDir::listSeparator().toLatin1() +
                       qgetenv("PATH")) {}

bool processRuns(qint64 pid) {
#ifdef Q_OS_WIN
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!process) return false;
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, so the exit code
  // decides.
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
#else
  // Signal 0 delivers nothing and only checks the target. A refusal such as EPERM still proves
  // that the process exists; only ESRCH means it is gone.
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#endif
}

ScopedCurrentDir::ScopedCurrentDir(const QString& dir) : old_(QDir::currentPath()) {
  EXPECT_TRUE(QDir::setCurrent(dir)) << dir.toStdString();
}
ScopedCurrentDir::~ScopedCurrentDir() { QDir::setCurrent(old_); }

ScopedPathOnly::ScopedPathOnly(const QString& dir)
    : env_("PATH", QDir::toNativeSeparators(dir))
#ifdef Q_OS_WIN
      ,
      oldSystemFolder_(testing::setSystemFolder(QDir::toNativeSeparators(dir))),
      current_(dir)
#endif
{
}

ScopedPathOnly::~ScopedPathOnly() {
#ifdef Q_OS_WIN
  // Runs before the members are destroyed; then the current folder is restored, and PATH last.
  testing::setSystemFolder(oldSystemFolder_);
#endif
}

ScopedTimeScale::ScopedTimeScale(double factor) : old_(testing::setTimeScale(factor)) {}
ScopedTimeScale::~ScopedTimeScale() { testing::setTimeScale(old_); }

ScopedExecutableDir::ScopedExecutableDir(const QString& dir)
    : old_(testing::setExecutableDir(dir)) {}
ScopedExecutableDir::~ScopedExecutableDir() { testing::setExecutableDir(old_); }

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // A failed ASSERT leaves only this function, so the caller carries on after it.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  // A file that cannot be opened gives the same empty result as an empty file.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

QString fixturePath(const QString& relativePath) {
  return QDir(QStringLiteral(CORVELL_FIXTURES_DIR)).filePath(relativePath);
}

QByteArray fixture(const QString& relativePath) {
  QFile f(fixturePath(relativePath));
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "missing fixture " << relativePath.toStdString();
  return f.readAll();
}

QString fakesDir() { return QStringLiteral(CORVELL_FAKES_DIR); }

void writeScript(const QString& path, const QByteArray& body) {
  writeFile(path, body);
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner |
                                  QFileDevice::ExeUser | QFileDevice::ExeGroup);
}

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() {
  // Stopping the server makes listen_after_bind() return, so the join can end. The thread is not
  // joinable if start() never launched it.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
  // Binding here, before the thread starts, makes the port known to the caller. The loop below
  // then holds start() back until the server is running.
  port_ = server_.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port_, 0);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QString LoopbackServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

int refusedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  probe.close();
  return port;
}

std::vector<SmartAttribute> attributeRows(const Json& answer) {
  std::vector<SmartAttribute> rows;
  const SmartReport report = SmartParser::readReport(SmartParser::normalise(answer));
  for (const auto& [id, attribute] : SmartParser::attributesOf(report)) rows.push_back(attribute);
  return rows;
}

}  // namespace corvell::test
