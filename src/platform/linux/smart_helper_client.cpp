#include "platform/linux/smart_helper_client.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <chrono>
#include <exception>

#include "core/base/json_text.h"
#include "platform/linux/sysroot.h"

namespace corvell::linuxsys {

namespace {

// pkexec's own exit codes when it did not run the program: not authorised (or an error), and
// the authentication dialog dismissed.
constexpr int64_t kPkexecNotAuthorised = 127;
constexpr int64_t kPkexecDismissed = 126;

// The helper stops smartctl after 25 s by itself; the rest is time for a password prompt in
// sessions that need one.
constexpr std::chrono::seconds kHelperTimeout{120};

const std::string kHelperPrefix = "corvell-smart-helper: ";

std::string lastLine(const QString& text) {
  const QStringList lines = text.trimmed().split('\n', Qt::SkipEmptyParts);
  return lines.isEmpty() ? std::string() : lines.last().trimmed().toStdString();
}

std::optional<nvme::LogPage> pageFromHex(const std::string& hex) {
  if (hex.size() != nvme::kLogPageSize * 2) return std::nullopt;
  nvme::LogPage page{};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < page.size(); ++i) {
    const int high = digit(hex[2 * i]);
    const int low = digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    page[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return page;
}

// No password prompt on the terminal: a scan must never wait on a console (the console scan runs
// unattended too). A session's graphical agent still asks where polkit wants a password.
QStringList helperArgs(const QString& helper, const std::string& node) {
  return {QStringLiteral("--disable-internal-agent"), helper, QString::fromStdString(node)};
}

QString pkexec() {
  return QStringLiteral("pkexec");
}

// pkexec's words when it could not ask polkit, and what a person can do about each. The first
// match wins; pkexec's own text goes to the scan log.
struct PkexecFailure {
  const char* said;
  const char* words;
};
constexpr PkexecFailure kPkexecFailures[] = {
    {"Error getting authority",
     "SMART data needs administrator rights, and the system's authorization service (polkit) is "
     "not running: start it, or run corvell-scan with sudo"},
    {"No authentication agent found",
     "SMART data needs administrator rights, and nothing in this session can ask for a password "
     "(no polkit authentication agent): scan from the desktop session, or run corvell-scan with "
     "sudo"},
    {"must be setuid root",
     "SMART data needs administrator rights, and pkexec cannot grant them (it is not installed "
     "setuid root): reinstall the pkexec package, or run corvell-scan with sudo"},
    {"Refusing to render service to dead parents",
     "SMART data needs administrator rights, and pkexec refused to ask for them for a program "
     "that was ending: scan again"},
};
constexpr const char* kPkexecOther =
    "SMART data needs administrator rights, and pkexec could not ask for them: run corvell-scan "
    "with sudo";
constexpr const char* kNotAuthorised =
    "reading SMART data was not authorised: an administrator has to allow it, or run "
    "corvell-scan with sudo";
constexpr const char* kDismissed =
    "reading SMART data was not authorised (the password prompt was dismissed): scan again to "
    "be asked again";

std::string pkexecWords(const std::string& said) {
  for (const PkexecFailure& failure : kPkexecFailures)
    if (said.find(failure.said) != std::string::npos) return failure.words;
  return kPkexecOther;
}

// The helper's own reasons, with what to do where there is something to do.
std::string helperWords(const std::string& said) {
  if (said.find("smartctl is not installed") != std::string::npos)
    return "smartctl is not installed: install the smartmontools package";
  return said;
}

}  // namespace

QString installedSmartHelper() {
  const QString helper = hostPath(QString::fromLatin1(kSmartHelperPath));
  if (!QFileInfo(helper).isExecutable()) return {};
  if (QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty()) return {};
  return helper;
}

SmartHelperAnswer readSmartHelperAnswer(const ProcessRunResult& run) {
  SmartHelperAnswer answer;
  Json parsed;
  try {
    parsed = parseBoundedJson(run.stdOut.toStdString());
  } catch (const std::exception&) {
  }
  if (parsed.is_object()) {
    const Json* log = jsonMember(parsed, "corvell_nvme_health_log");
    if (log && log->is_string()) {
      answer.page = pageFromHex(log->get<std::string>());
      if (answer.page) {
        answer.kind = SmartHelperAnswer::nvmeLog;
        return answer;
      }
      answer.message = "the SMART helper's NVMe health log was malformed";
      return answer;
    }
    // smartctl ran: its exit status bits say what it found, whatever their value.
    answer.kind = SmartHelperAnswer::smartctl;
    answer.data = std::move(parsed);
    answer.exitCode = run.exitCode;
    return answer;
  }
  const std::string said = lastLine(run.stdErr);
  answer.raw = said.empty() ? "exit code " + std::to_string(run.exitCode) : said;
  if (said.rfind(kHelperPrefix, 0) == 0) {
    answer.message = helperWords(said.substr(kHelperPrefix.size()));
  } else if (run.exitCode == kPkexecDismissed ||
             (run.exitCode == kPkexecNotAuthorised && said.find("Not authorized") != std::string::npos)) {
    answer.kind = SmartHelperAnswer::denied;
    answer.message = run.exitCode == kPkexecDismissed ? kDismissed : kNotAuthorised;
  } else if (run.exitCode == kPkexecNotAuthorised) {
    // pkexec could not ask at all: no polkit daemon, no system bus, no agent, a broken install.
    answer.message = pkexecWords(said);
  } else {
    answer.message = said.empty() ? "the SMART helper stopped without an answer (exit code " +
                                        std::to_string(run.exitCode) + ")"
                                  : "the SMART helper failed: " + said;
  }
  return answer;
}

QCoro::Task<SmartHelperAnswer> askSmartHelper(QString helper, std::string node) {
  try {
    const QStringList args = helperArgs(helper, node);
    const QString program = pkexec();
    const ProcessRunResult run = co_await runWithTimeout(program, args, kHelperTimeout);
    co_return readSmartHelperAnswer(run);
  } catch (const ProcessTimeoutError&) {
    SmartHelperAnswer late;
    late.message = "the SMART helper did not answer within 2 minutes: scan again";
    late.raw = "no answer within 120 s";
    co_return late;
  } catch (const std::exception& e) {
    SmartHelperAnswer broken;
    broken.message =
        "pkexec could not be started to read SMART data: reinstall the pkexec package, or run "
        "corvell-scan with sudo";
    broken.raw = e.what();
    co_return broken;
  }
}

}  // namespace corvell::linuxsys
