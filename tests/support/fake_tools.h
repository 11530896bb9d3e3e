#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "support/test_support.h"

namespace corvell::test {

// One scripted answer of a stand-in tool; every setter writes its file at once.
class FakeCase {
 public:
  explicit FakeCase(QString dir) : dir_(std::move(dir)) {}
  FakeCase& out(const QByteArray& bytes);   // standard output
  FakeCase& err(const QByteArray& bytes);   // standard error
  FakeCase& exit(int code);
  FakeCase& delay(double seconds);          // real seconds before answering: keep them small
  FakeCase& hang();                         // never exits (until killed)
  FakeCase& times(int n);                   // applies n times only
  FakeCase& run(const QByteArray& shCode);  // sourced with the call's arguments ("$@")
  // Actions both stand-ins (sh and Windows) understand, counting arguments from 1: answer
  // standard output only when the file named by argument `n` holds `text`; copy `source` to the
  // path given as argument `n`.
  FakeCase& whenArgFileHas(int n, const QByteArray& text);
  FakeCase& copyToArg(int n, const QString& source);
  QString dir() const { return dir_; }

 private:
  QString dir_;
};

// Stand-in Windows tools on PATH for the life of the object. Tools are copies of
// tests/fakes/fake_tool (on Windows: of the program built from tests/fakes/fake_tool.cpp, named
// <tool>.exe) under their Windows names; answers are scripted per exact argument list
// (or a shell pattern), and every call is recorded.
class FakeTools {
 public:
  explicit FakeTools(const QStringList& tools = {"powershell.exe", "smartctl", "powercfg",
                                                 "schtasks.exe"});
  ~FakeTools();

  // Answer calls whose arguments are exactly `args`.
  FakeCase on(const QString& tool, const QStringList& args);
  // Answer calls whose arguments, joined by single blanks, match the sh pattern `glob`.
  FakeCase onGlob(const QString& tool, const QString& glob);

  // Also installs `tool` as `path` (for tools looked up at a fixed place, like smartctl).
  void installAt(const QString& tool, const QString& path) const;

  struct Call {
    QStringList args;
    QByteArray script;  // the -File script's text, when there was one
    QByteArray commandLine;  // on Windows: the command line exactly as the tool received it
    bool matched = true;
    // When the call started and when it answered and exited (nanoseconds since 1970; 0 for a
    // call that never did, such as one left hanging).
    unsigned long long startedNs = 0;
    unsigned long long endedNs = 0;
    qint64 pid = 0;  // the stand-in's process
  };
  // Calls made to `tool`, in the order they started (the order the system created them, where
  // the stand-in could tell).
  QList<Call> calls(const QString& tool) const;
  QString binDir() const { return bin_.path(); }

 private:
  FakeCase addCase(const QString& tool);
  TempDir state_;
  TempDir bin_;
  int next_ = 0;
  std::unique_ptr<ScopedPathPrepend> path_;
  std::unique_ptr<ScopedEnv> env_;
  std::unique_ptr<ScopedCurrentDir> current_;  // Windows: the stand-ins' folder
  std::unique_ptr<ScopedEnv> systemEnv_;       // Windows: CORVELL_SYSTEM_DIR, the same folder
  QString oldSystemFolder_;
};

}  // namespace corvell::test
