#include "core/base/process_utils.h"

#include <QStringDecoder>

#include "core/base/oem_codepage.h"

#include <qcoro/qcorosignal.h>

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <coroutine>
#include <memory>
#include <set>

#include "core/base/time_scale.h"

namespace corvell {

ProcessTimeoutError::ProcessTimeoutError(QString msg, std::chrono::milliseconds limit)
    : std::runtime_error(msg.toStdString()), message(std::move(msg)), duration(limit) {}

ProcessStartError::ProcessStartError(const QString& platformMessage)
    : std::runtime_error(platformMessage.toStdString()) {}

ProcessStateError::ProcessStateError(const QString& message)
    : std::logic_error(message.toStdString()) {}

namespace {

// Every child still running, so the program can end them all when it quits.
std::set<QProcess*>& liveProcesses() {
  static std::set<QProcess*> processes;
  return processes;
}

// Whatever way the coroutine ends (result, error, or its frame destroyed while suspended), the
// child must not outlive it: stop listening, kill, reap, then delete.
struct ProcessReaper {
  void operator()(QProcess* process) const {
    liveProcesses().erase(process);
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    if (process->state() != QProcess::NotRunning) {
      process->kill();
      process->waitForFinished(5000);
    }
    delete process;
  }
};

// Resumes once the child has left the Starting state. Our own awaiter because stateChanged is a
// private signal, which QCoro's generic signal awaiter cannot carry.
class LeftStarting {
 public:
  explicit LeftStarting(QProcess* process) : process_(process) {}
  // QCoro moves awaitables before suspending; the connection is only made in await_suspend.
  LeftStarting(LeftStarting&&) = default;
  LeftStarting& operator=(LeftStarting&&) = delete;
  ~LeftStarting() { QObject::disconnect(connection_); }

  bool await_ready() const { return process_->state() != QProcess::Starting; }
  void await_suspend(std::coroutine_handle<> waiter) {
    // Queued: the coroutine resumes from the event loop, not from inside QProcess's own code.
    connection_ = QObject::connect(
        process_, &QProcess::stateChanged, process_,
        [this, waiter] {
          QObject::disconnect(connection_);
          waiter.resume();
        },
        Qt::QueuedConnection);
  }
  void await_resume() const {}

 private:
  QProcess* process_;
  QMetaObject::Connection connection_;
};

QString timeoutMessage(const QString& executable, std::chrono::milliseconds timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return QStringLiteral("Process timed out after %1s: %2").arg(seconds).arg(executable);
}

}  // namespace

QString decodeToolOutput(const QByteArray& bytes) {
  // UTF-16 (little-endian, with its byte-order mark): what Windows tools write when told to
  // write Unicode, and PowerShell's Out-File default.
  if (bytes.startsWith("\xFF\xFE")) {
    const QByteArray body = bytes.mid(2);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
  }
  const QByteArray text = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = utf8.decode(text);
  if (!utf8.hasError()) return decoded;
  // Not UTF-8: on Windows a console program's own code page (PowerShell writes disk and volume
  // names that way); elsewhere UTF-8 with the bad bytes replaced, as before.
  const std::u16string oem = oemCodePageToUtf16(text.toStdString());
  if (!oem.empty()) return QString::fromStdU16String(oem);
  return decoded;
}

QCoro::Task<ProcessRunResult> runWithTimeout(QString executable, QStringList arguments,
                                             std::chrono::milliseconds timeout) {
  // Declared before the process so the readers' targets outlive it.
  QByteArray out;
  QByteArray err;
  bool started = false;
  std::unique_ptr<QProcess, ProcessReaper> process(new QProcess());
  liveProcesses().insert(process.get());
  process->setProgram(executable);
  process->setArguments(arguments);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  QProcess* p = process.get();
  QObject::connect(p, &QProcess::readyReadStandardOutput, p,
                   [p, &out] { out += p->readAllStandardOutput(); });
  QObject::connect(p, &QProcess::readyReadStandardError, p,
                   [p, &err] { err += p->readAllStandardError(); });
  QObject::connect(p, &QProcess::started, p, [&started] { started = true; });

  p->start(QIODevice::ReadWrite);
  // The child sees end of input before it reads anything.
  p->closeWriteChannel();

  while (p->state() == QProcess::Starting) co_await LeftStarting(p);
  if (!started && p->state() == QProcess::NotRunning) {
    // Name the program: "execvp: No such file or directory" alone does not say what is missing.
    const bool onPath = QFileInfo(executable).isAbsolute() ||
                        !QStandardPaths::findExecutable(executable).isEmpty();
    throw ProcessStartError(executable + QStringLiteral(" could not be started: ") +
                            (onPath ? p->errorString() : QStringLiteral("not found on PATH")));
  }
  if (!(p->openMode() & QIODevice::ReadOnly)) {
    throw ProcessStateError(QStringLiteral("stdio is not connected"));
  }

  if (p->state() != QProcess::NotRunning) {
    const auto finished = co_await qCoro(p, &QProcess::finished, scaled(timeout));
    if (!finished && p->state() != QProcess::NotRunning) {
      // The reaper kills the child as the error unwinds the frame.
      throw ProcessTimeoutError(timeoutMessage(executable, timeout), timeout);
    }
  }

  // Whatever is still buffered in the pipes once the child has gone.
  out += p->readAllStandardOutput();
  err += p->readAllStandardError();

  ProcessRunResult result;
  result.exitCode = p->exitCode();
  result.stdOut = decodeToolOutput(out);
  result.stdErr = decodeToolOutput(err);
  co_return result;
}

void killRunningProcesses() {
  for (QProcess* process : liveProcesses()) {
    if (process->state() != QProcess::NotRunning) process->kill();
  }
}

std::size_t runningProcessCount() { return liveProcesses().size(); }

}  // namespace corvell
