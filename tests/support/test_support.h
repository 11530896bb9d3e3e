#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/model/scan_records.h"

namespace corvell::test {

// A folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  QString path() const { return dir_.path(); }
  QString filePath(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
};

// Sets (or with nullopt unsets) an environment variable for the life of the object. The bytes
// are in the local 8-bit encoding; a QString value may hold any character, also on Windows,
// whose 8-bit environment is its ANSI code page.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<QByteArray> value);
  ScopedEnv(const char* name, const QString& value);
  ScopedEnv(const char* name, const QByteArray& value)
      : ScopedEnv(name, std::optional<QByteArray>(value)) {}
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, std::optional<QByteArray>(value)) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  QByteArray name_;
  std::optional<QString> old_;
};

// Points the system's temporary folder at `value` for the life of the object: TMPDIR is what
// Linux asks, TMP and TEMP what Windows asks.
class ScopedTempPath {
 public:
  explicit ScopedTempPath(const QString& dir)
      : tmpdir_("TMPDIR", dir), tmp_("TMP", dir), temp_("TEMP", dir) {}

 private:
  ScopedEnv tmpdir_, tmp_, temp_;
};

// Puts `dir` first on PATH for the life of the object (stand-in tools).
class ScopedPathPrepend {
 public:
  explicit ScopedPathPrepend(const QString& dir);

 private:
  ScopedEnv env_;
};

// Whether the process `pid` still runs.
bool processRuns(qint64 pid);

// Makes `dir` the current folder for the life of the object.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const QString& dir);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  QString old_;
};

// Sets PATH to `dir` alone for the life of the object: a test that needs a tool to be absent
// cannot rely on the machine lacking it (smartmontools may well be installed). On Windows `dir`
// is the current folder too, which Windows searches before PATH (and where the stand-in tools
// otherwise are).
class ScopedPathOnly {
 public:
  // Also the folder the Windows platform starts the system's own tools from.
  explicit ScopedPathOnly(const QString& dir);
  ~ScopedPathOnly();
  ScopedPathOnly(const ScopedPathOnly&) = delete;
  ScopedPathOnly& operator=(const ScopedPathOnly&) = delete;

 private:
  ScopedEnv env_;
#ifdef Q_OS_WIN
  QString oldSystemFolder_;
  ScopedCurrentDir current_;
#endif
};

// Shrinks every program wait by `factor` for the life of the object.
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double factor);
  ~ScopedTimeScale();

 private:
  double old_;
};

// Pretends the executable lives in `dir` for the life of the object.
class ScopedExecutableDir {
 public:
  explicit ScopedExecutableDir(const QString& dir);
  ~ScopedExecutableDir();

 private:
  QString old_;
};

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// A file under tests/fixtures.
QByteArray fixture(const QString& relativePath);
QString fixturePath(const QString& relativePath);
// Folder of the stand-in tools (tests/fakes).
QString fakesDir();
// Writes an executable sh script.
void writeScript(const QString& path, const QByteArray& body);

// A real HTTP server on 127.0.0.1 and a free port, running on its own thread. Register handlers
// on server() before start().
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  httplib::Server& server() { return server_; }
  void start();
  int port() const { return port_; }
  QString baseUrl() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (connections are refused).
int refusedPort();

// The attribute rows a drive carries for smartctl's answer `answer`, as the assessment sets them.
std::vector<SmartAttribute> attributeRows(const Json& answer);

}  // namespace corvell::test
