#include "support/test_support.h"

#include "core/smart/smart_parser.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "core/base/app_paths.h"
#include "core/base/time_scale.h"

namespace corvell::test {

TempDir::TempDir() { EXPECT_TRUE(dir_.isValid()); }

ScopedEnv::ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
  if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
  if (value)
    qputenv(name, *value);
  else
    qunsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    qputenv(name_.constData(), *old_);
  else
    qunsetenv(name_.constData());
}

ScopedPathPrepend::ScopedPathPrepend(const QString& dir)
    : env_("PATH", QDir::toNativeSeparators(dir).toLocal8Bit() + QDir::listSeparator().toLatin1() +
                       qgetenv("PATH")) {}

ScopedPathOnly::ScopedPathOnly(const QString& dir) : env_("PATH", dir.toLocal8Bit()) {}

ScopedTimeScale::ScopedTimeScale(double factor) : old_(testing::setTimeScale(factor)) {}
ScopedTimeScale::~ScopedTimeScale() { testing::setTimeScale(old_); }

ScopedExecutableDir::ScopedExecutableDir(const QString& dir)
    : old_(testing::setExecutableDir(dir)) {}
ScopedExecutableDir::~ScopedExecutableDir() { testing::setExecutableDir(old_); }

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

QString fixturePath(const QString& relativePath) {
  return QDir(QStringLiteral(CORVELL_FIXTURES_DIR)).filePath(relativePath);
}

QByteArray fixture(const QString& relativePath) {
  QFile f(fixturePath(relativePath));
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
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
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
