#include "platform/windows/scheduled_task_handover.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#include "core/base/process_utils.h"
#include "platform/windows/system_tools.h"

namespace corvell {

namespace {

Q_LOGGING_CATEGORY(lcHandover, "Updater")

constexpr const char* kTaskName = "CV3Update";
constexpr const char* kScriptName = "update-handover.ps1";

void handoverLog(const QString& message) {
  qCInfo(lcHandover).noquote() << message;
}

// The first line schtasks wrote to standard error, else to standard output: it says why.
QString firstLine(const ProcessRunResult& run) {
  for (const QString& text : {run.stdErr, run.stdOut}) {
    const QString line = text.trimmed().section('\n', 0, 0).trimmed();
    if (!line.isEmpty()) return line;
  }
  return QString();
}

QString refusal(const QString& what, const ProcessRunResult& run) {
  QString text = QStringLiteral("Windows did not %1 (schtasks exit code %2")
                     .arg(what)
                     .arg(run.exitCode);
  const QString why = firstLine(run);
  if (!why.isEmpty()) text += QStringLiteral(": ") + why;
  text += QStringLiteral(").");
  // A standard account's task may not run with the highest privileges.
  if (why.contains(QStringLiteral("denied"), Qt::CaseInsensitive))
    text += QStringLiteral(" Installing an update needs an account with administrator rights.");
  return text;
}

// Runs schtasks; a tool that cannot start or does not answer is a refusal too.
QCoro::Task<ProcessRunResult> runSchtasks(QStringList arguments, QString* notRun) {
  ProcessRunResult run;
  try {
    const QString program = schtasksExe();
    run = co_await runWithTimeout(program, arguments);
  } catch (const std::exception& e) {
    *notRun = QStringLiteral("Windows' task scheduler could not be asked to install the update (") +
              QString::fromUtf8(e.what()) + QStringLiteral(").");
    run.exitCode = -1;
  }
  co_return run;
}

}  // namespace

ScheduledTaskHandover::ScheduledTaskHandover(QString programFolder)
    : programFolder_(std::move(programFolder)) {}

bool ScheduledTaskHandover::available() const { return !programFolder_.isEmpty(); }

// "powershell.exe" by name: schtasks takes at most 261 characters after /TR, and the full path
// would leave too few for the package's. The task scheduler starts it from its own service, whose
// search covers System32, the Windows folder and the system's PATH, none of which a user can
// write; the user's own PATH and folders do not take part.
QString ScheduledTaskHandover::taskCommand(const QString& programFolder,
                                           const QString& packagePath, const std::string& sha256) {
  const QString script =
      QDir::toNativeSeparators(QDir(programFolder).filePath(QString::fromLatin1(kScriptName)));
  return QStringLiteral("powershell.exe -ExecutionPolicy Bypass -WindowStyle Hidden -File \"") +
         script + QStringLiteral("\" ") + QString::fromStdString(sha256) + QStringLiteral(" \"") +
         QDir::toNativeSeparators(packagePath) + QStringLiteral("\"");
}

QCoro::Task<std::optional<QString>> ScheduledTaskHandover::prepare(QString packagePath,
                                                                   std::string sha256) {
  if (!available()) co_return QStringLiteral("This copy of Corvell is not installed for the "
                                             "whole computer, so it cannot install updates.");
  const QString script = QDir(programFolder_).filePath(QString::fromLatin1(kScriptName));
  if (!QFileInfo(script).isFile())
    co_return QStringLiteral("The update script %1 is missing: install Corvell again.")
        .arg(QDir::toNativeSeparators(script));
  // Windows paths hold no double quote; refuse rather than let one end the quoting early.
  if (packagePath.contains('"'))
    co_return QStringLiteral("The temporary folder's path holds a double quote.");
  const QString command = taskCommand(programFolder_, packagePath, sha256);
  if (command.size() > kMaxTaskCommand)
    co_return QStringLiteral("The update task's command would be %1 characters, more than "
                             "Windows takes (%2): the temporary folder's path is too long.")
        .arg(command.size())
        .arg(kMaxTaskCommand);

  handoverLog(QStringLiteral("Registering update scheduled task..."));
  const QStringList arguments = {QStringLiteral("/Create"), QStringLiteral("/TN"),
                                 QString::fromLatin1(kTaskName), QStringLiteral("/TR"),
                                 command, QStringLiteral("/SC"),
                                 QStringLiteral("ONCE"), QStringLiteral("/ST"),
                                 QStringLiteral("00:00"), QStringLiteral("/RL"),
                                 QStringLiteral("HIGHEST"), QStringLiteral("/F")};
  QString notRun;
  const ProcessRunResult created = co_await runSchtasks(arguments, &notRun);
  handoverLog(QStringLiteral("schtasks /Create: %1 %2").arg(created.exitCode).arg(created.stdErr));
  if (!notRun.isEmpty()) co_return notRun;
  if (created.exitCode != 0) co_return refusal(QStringLiteral("create the update task"), created);
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ScheduledTaskHandover::start() {
  const QStringList arguments = {QStringLiteral("/Run"), QStringLiteral("/TN"),
                                 QString::fromLatin1(kTaskName)};
  QString notRun;
  const ProcessRunResult started = co_await runSchtasks(arguments, &notRun);
  handoverLog(QStringLiteral("schtasks /Run: %1").arg(started.exitCode));
  if (!notRun.isEmpty()) co_return notRun;
  if (started.exitCode != 0) co_return refusal(QStringLiteral("start the update task"), started);
  co_return std::nullopt;
}

QCoro::Task<> ScheduledTaskHandover::withdraw() {
  const QStringList arguments = {QStringLiteral("/Delete"), QStringLiteral("/TN"),
                                 QString::fromLatin1(kTaskName), QStringLiteral("/F")};
  QString notRun;
  const ProcessRunResult deleted = co_await runSchtasks(arguments, &notRun);
  handoverLog(QStringLiteral("schtasks /Delete: %1").arg(deleted.exitCode));
}

}  // namespace corvell
