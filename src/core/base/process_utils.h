#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <stdexcept>

namespace corvell {

// What a finished child left behind. Default-constructible so QCoro::waitFor can hold it.
// A tool's output as text: UTF-16 with its byte-order mark, UTF-8 (with or without one), or else
// on Windows the OEM code page console programs write in. (The ANSI code page, Qt's "local 8-bit"
// on Windows, is what GUI programs use, not what a console tool writes to a pipe.)
QString decodeToolOutput(const QByteArray& bytes);

struct ProcessRunResult {
  qint64 exitCode = 0;
  QString stdOut;
  QString stdErr;
};

// The child did not exit within its time limit and was killed. Callers that treat a slow tool
// differently (the physical-disk listing retries once) catch this type specifically.
class ProcessTimeoutError : public std::runtime_error {
 public:
  ProcessTimeoutError(QString message, std::chrono::milliseconds duration);
  QString message;
  std::chrono::milliseconds duration;
};

// The executable could not be started (not found, not executable): "powershell.exe could not be
// started: not found on PATH", or the platform's own reason.
class ProcessStartError : public std::runtime_error {
 public:
  explicit ProcessStartError(const QString& platformMessage);
};

// The child's standard pipes could not be set up.
class ProcessStateError : public std::logic_error {
 public:
  explicit ProcessStateError(const QString& message);
};

// Runs `executable` (a name looked up on PATH, or a full path) with `arguments`, each passed as
// one argument, no shell. Standard input is closed at once; standard output and error are
// gathered as bytes and decoded once in the system's code page. A child still running after
// `timeout` is killed and ProcessTimeoutError is raised (the message quotes the nominal limit;
// the real wait goes through scaled()). A non-zero exit code is a normal result.
QCoro::Task<ProcessRunResult> runWithTimeout(
    QString executable, QStringList arguments,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Kills every child started by runWithTimeout that is still running (the program is quitting);
// their coroutines resume from the event loop and clean up after themselves.
void killRunningProcesses();
// Children started by runWithTimeout whose coroutine has not finished yet.
std::size_t runningProcessCount();

}  // namespace corvell
