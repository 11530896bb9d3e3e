/*
 * Runs smartctl to list devices and to read one device's SMART data, trying other device types
 * when the first answer is of no use. A device query has up to three stages: the type it was
 * given, a ladder of other types, and a run without any type; the first acceptable answer ends it.
 * Its runs go through tryRun, which turns exceptions into text, so a failed run is just another
 * branch. Scanning is split into a coroutine that waits for the process and a plain function that
 * reads the stored outcome.
 */
#include "core/smart/smartctl_query.h"

#include <QStringList>
#include <array>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/base/json_text.h"
#include "core/base/process_utils.h"
#include "core/base/scan_logger.h"
#include "core/smart/smart_parser.h"

namespace corvell {

namespace {

using namespace std::chrono_literals;

// Device types tried, in order, when the first query cannot open the device (exit 2). The two
// bridge chip types only make sense behind USB.
constexpr std::array<std::string_view, 7> kRetryLadder = {
    "auto", "nvme", "sntrealtek", "sntjmicron", "sat", "ata", "scsi"};

// Retries are many; keep each one short so a dead USB bridge cannot stall the scan for long.
constexpr auto kRetryTimeout = 10s;

void queryLog(const std::string& message) {
  ScanLogger::log(QString::fromStdString(message));
}

std::string errorText(const std::exception& e) {
  return e.what();
}

std::string codeText(qint64 code) {
  return std::to_string(code);
}

struct ParsedOutput {
  enum Kind { object, notObject, invalid } kind = invalid;
  Json value;
  std::string error;  // parse error text when invalid
};

ParsedOutput parseOutput(const QString& out) {
  ParsedOutput parsed;
  try {
    parsed.value = parseBoundedJson(out.toStdString());
    parsed.kind = parsed.value.is_object() ? ParsedOutput::object : ParsedOutput::notObject;
    // Lists, numbers and other non-objects are dropped, so the value is either an object or null,
    // whatever the kind.
    if (parsed.kind != ParsedOutput::object) parsed.value = Json();
  } catch (const std::exception& e) {
    parsed.kind = ParsedOutput::invalid;
    parsed.error = e.what();
  }
  return parsed;
}

// Converts ASCII letters only, independent of the locale, and then wants an exact match: "Usb"
// counts, " USB" with a blank does not.
bool isUsbBus(const std::string& busType) {
  std::string upper = busType;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper == "USB";
}

// (GCC 12 cannot compile QStringLiteral inside a coroutine body: argument lists are built here.)
QStringList versionArgs() {
  return {QStringLiteral("--version")};
}
QStringList scanArgs() {
  return {QStringLiteral("--scan"), QStringLiteral("-j")};
}

// A missing type and an empty one both leave out "-d", which lets smartctl choose. "--all" is the
// long form of the "-a" shown in the log messages.
QStringList queryArgs(const std::string& name, std::optional<std::string_view> type) {
  QStringList args{QStringLiteral("-j"), QStringLiteral("--all"), QString::fromStdString(name)};
  if (type && !type->empty())
    args << QStringLiteral("-d") << QString::fromUtf8(type->data(), type->size());
  return args;
}

// One smartctl run: its result, or the text of the error that kept it from finishing (start
// failure, time-out).
struct Attempt {
  // Empty exactly when the run threw; the reason is then in error.
  std::optional<ProcessRunResult> result;
  std::string error;
};

// The texts are taken by value because a coroutine can outlive its caller's temporaries. The
// runner is only pointed to and must last until the task is done; querySmartctlDevice passes one
// from its own options, which live in its frame while it waits.
QCoro::Task<Attempt> tryRun(const SmartctlRunner* runner, QString exe, QStringList args,
                            std::chrono::milliseconds timeout) {
  Attempt attempt;
  try {
    // Both the pointer and the function behind it may be unset; either way the real process is
    // started.
    if (runner && *runner) {
      attempt.result = co_await (*runner)(exe, args, timeout);
    } else {
      attempt.result = co_await runWithTimeout(exe, args, timeout);
    }
  } catch (const std::exception& e) {
    attempt.error = errorText(e);
  }
  co_return attempt;
}

// smartctl could not open the device for want of rights: no other device type will do better.
bool permissionDenied(const Json& data, const QString& stdErr) {
  auto denied = [](const std::string& text) {
    return text.find("Permission denied") != std::string::npos ||
           text.find("Operation not permitted") != std::string::npos;
  };
  // The refusal can stand on stderr or among the messages of the JSON answer, so both places are
  // searched.
  if (denied(stdErr.toStdString())) return true;
  const Json* smartctl = jsonMember(data, "smartctl");
  const Json* messages = smartctl ? jsonMember(*smartctl, "messages") : nullptr;
  if (!messages || !messages->is_array()) return false;
  for (const Json& message : *messages) {
    const Json* text = jsonMember(message, "string");
    if (text && text->is_string() && denied(text->get<std::string>())) return true;
  }
  return false;
}

}  // namespace

// A program that cannot be started, throws while running or exits with anything but 0 counts as
// not available; the caller never sees an exception derived from std::exception.
QCoro::Task<bool> isSmartctlAvailable(QString exe) {
  try {
    const ProcessRunResult result = co_await runWithTimeout(exe, versionArgs());
    co_return result.exitCode == 0;
  } catch (const std::exception&) {
  }
  co_return false;
}

// Keeps a failure as text in the run instead of throwing, so that waiting and reading can happen
// at different times and readSmartctlScan does the logging.
QCoro::Task<SmartctlScanRun> startSmartctlScan(QString exe) {
  SmartctlScanRun run;
  try {
    run.result = co_await runWithTimeout(exe, scanArgs());
  } catch (const std::exception& e) {
    run.error = errorText(e);
  }
  co_return run;
}

std::vector<SmartctlDevice> readSmartctlScan(const SmartctlScanRun& run) {
  try {
    // Thrown again so that a run that never finished takes the same way out as unreadable JSON:
    // one log line and an empty list.
    if (!run.result) throw std::runtime_error(run.error);
    const ProcessRunResult& result = *run.result;
    // A non-zero exit gives an empty list without a log line, as does an answer that has no
    // "devices" list.
    if (result.exitCode != 0) return {};
    const Json parsed = parseBoundedJson(result.stdOut.toStdString());
    if (!parsed.is_object()) return {};
    const auto list = parsed.find("devices");
    if (list == parsed.end() || !list->is_array()) return {};
    std::vector<SmartctlDevice> devices;
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      const auto name = item.find("name");
      const auto type = item.find("type");
      // An entry needs both fields as text; a faulty one is skipped and the rest of the list is
      // kept.
      if (name == item.end() || type == item.end() || !name->is_string() || !type->is_string())
        continue;
      SmartctlDevice device{name->get<std::string>(), type->get<std::string>()};
      // A nameless device could not be passed back to smartctl.
      if (device.name.empty()) continue;
      devices.push_back(std::move(device));
    }
    return devices;
  } catch (const std::exception& e) {
    queryLog("smartctl --scan exception: " + errorText(e));
  }
  return {};
}

QCoro::Task<std::vector<SmartctlDevice>> runSmartctlScan(QString exe) {
  const SmartctlScanRun run = co_await startSmartctlScan(std::move(exe));
  co_return readSmartctlScan(run);
}

bool smartctlDataUsable(const Json& data) {
  try {
    return hasUsableSmartData(data);
  } catch (const std::exception&) {
    return false;
  }
}

// Parameters are copied into the coroutine's frame, so they stay valid across each wait. When no
// stage gives an acceptable answer the result holds an empty object, not an exception, and the log
// tells what was tried.
QCoro::Task<SmartctlRunResult> querySmartctlDevice(QString exe, SmartctlDevice device,
                                                   std::string busType,
                                                   SmartctlQueryOptions options) {
  const std::string name = device.name;
  const std::string type = device.type;
  const bool plain = type.empty();
  queryLog("Running smartctl -j -a " + name + (plain ? "" : " -d " + type) + "...");
  const Attempt firstAttempt = co_await tryRun(&options.run, exe, queryArgs(name, type), 30s);
  const std::optional<ProcessRunResult>& first = firstAttempt.result;
  // Stays 0 when the first run never finished, and the empty result at the end then carries that
  // 0.
  qint64 firstCode = 0;
  if (!first) {
    // No ladder after a hang or start failure: only the plain query is worth one more try.
    queryLog("smartctl exception on " + name + ": " + firstAttempt.error);
  } else {
    firstCode = first->exitCode;
    const std::string code = codeText(firstCode);
    queryLog("smartctl exitCode=" + code);
    ParsedOutput parsed = parseOutput(first->stdOut);
    // Tested before the answer is judged, because a refused open also exits with 2 and would
    // otherwise start the whole ladder.
    if (options.stopWhenDenied && firstCode == 2 && permissionDenied(parsed.value, first->stdErr)) {
      // Every retry would be refused the same way.
      queryLog("smartctl cannot open " + name + ": permission denied (SMART data needs root)");
      SmartctlRunResult denied{Json::object(), firstCode, type, false, std::nullopt};
      denied.permissionDenied = true;
      co_return denied;
    }
    // An unknown USB bridge: smartctl cannot tell the device type and prints no "device" object.
    const bool unknownBridge = options.ladderOnUnknownBridge && firstCode == 1 &&
                               parsed.kind == ParsedOutput::object &&
                               !jsonMember(parsed.value, "device");
    if (parsed.kind == ParsedOutput::object) {
      queryLog("smartctl returned valid JSON on " + name + " (exitCode=" + code + ")");
      // Exit 2 with usable data is still accepted. Any other code with a JSON object is returned
      // at once, usable or not, unless the bridge is unknown: 64 ends the query here.
      if ((firstCode == 2 || unknownBridge) && !smartctlDataUsable(parsed.value)) {
        queryLog("smartctl exit 2 with no usable SMART data — proceeding to retry");
      } else {
        // Other exit-status bits (failing disk, logged errors) still come with real data.
        co_return SmartctlRunResult{std::move(parsed.value), firstCode, type, false, std::nullopt};
      }
    } else if (parsed.kind == ParsedOutput::invalid) {
      queryLog("smartctl returned invalid JSON on " + name + " (exitCode=" + code +
               "): " + parsed.error);
    }

    const std::string stdErr = first->stdErr.toStdString();
    if (firstCode == 2 || unknownBridge) {
      // Exit 2 means the device could not be opened: usually a USB bridge that needs its own
      // pass-through protocol.
      queryLog("smartctl failed on " + name + " (exitCode=" + code +
               (unknownBridge ? ", unknown device type - USB bridge?)"
                              : ", device open failed - wrong bridge protocol?)"));
      if (!stdErr.empty()) queryLog("smartctl stderr: " + stdErr);
      const bool usb = isUsbBus(busType);
      // With "sat" as the first type, a USB drive gets six retries and any other drive four, so
      // their time limits add up to 60 or 40 seconds. With no first type nothing is skipped as
      // already tried.
      for (const std::string_view retryView : kRetryLadder) {
        const std::string retryType(retryView);
        if (retryType == type) continue;
        // An unknown or differently spelt bus counts as not USB, which leaves both bridge types
        // out.
        if ((retryType == "sntrealtek" || retryType == "sntjmicron") && !usb) continue;
        queryLog("Retrying smartctl -j -a " + name + " -d " + retryType + "...");
        const Attempt retryAttempt =
            co_await tryRun(&options.run, exe, queryArgs(name, retryType), kRetryTimeout);
        const std::optional<ProcessRunResult>& retry = retryAttempt.result;
        // A retry that hangs or cannot start costs only its own turn, unlike the first query,
        // whose failure skips the ladder.
        if (!retry) {
          queryLog("smartctl retry exception on " + name + " with -d " + retryType + ": " +
                   retryAttempt.error);
          continue;
        }
        const std::string retryCode = codeText(retry->exitCode);
        queryLog("smartctl retry exitCode=" + retryCode);
        ParsedOutput retryParsed = parseOutput(retry->stdOut);
        if (retryParsed.kind == ParsedOutput::object) {
          queryLog("smartctl retry returned valid JSON on " + name + " with -d " + retryType +
                   " (exitCode=" + retryCode + ")");
          // The retry's exit code plays no part: usable data is enough to accept it, and data
          // without any is never accepted here.
          if (smartctlDataUsable(retryParsed.value)) {
            queryLog("smartctl retry with -d " + retryType +
                     " produced usable SMART data — accepting");
            // The result keeps the type that was asked for and names the one that worked
            // separately.
            co_return SmartctlRunResult{std::move(retryParsed.value), retry->exitCode, type, true,
                                        retryType};
          }
          queryLog("smartctl retry with -d " + retryType +
                   " returned JSON but no usable SMART data — trying next");
        } else if (retryParsed.kind == ParsedOutput::invalid) {
          queryLog("smartctl retry returned invalid JSON on " + name + " with -d " + retryType +
                   " (exitCode=" + retryCode + "): " + retryParsed.error);
        }
        // Also reached by a retry whose JSON was valid but held no usable data.
        queryLog("smartctl retry failed on " + name + " with -d " + retryType +
                 " (exitCode=" + retryCode + ")");
        const std::string retryStdErr = retry->stdErr.toStdString();
        if (!retryStdErr.empty()) queryLog("smartctl retry stderr: " + retryStdErr);
      }
    } else {
      // Other exit codes without a JSON object skip the ladder, since the open itself is not known
      // to have failed, and go straight to the last resort.
      queryLog("smartctl failed on " + name + " (exitCode=" + code + ")");
      if (!stdErr.empty()) queryLog("smartctl stderr: " + stdErr);
    }
  }

  // Last resort: let smartctl pick the device type itself (already done when the first query
  // named no type).
  if (plain)
    co_return SmartctlRunResult{Json::object(), firstCode, std::nullopt, false, std::nullopt};
  // Reached after a used-up ladder, a first run that never finished, or an answer without a JSON
  // object. It gets the full 30 seconds again, not the short retry limit.
  queryLog("Last resort: trying " + name + " without -d flag");
  const Attempt lastAttempt =
      co_await tryRun(&options.run, exe, queryArgs(name, std::nullopt), 30s);
  const std::optional<ProcessRunResult>& last = lastAttempt.result;
  if (!last) {
    queryLog("Last resort smartctl exception on " + name + ": " + lastAttempt.error);
  } else {
    const std::string code = codeText(last->exitCode);
    queryLog("Last resort smartctl exitCode=" + code);
    ParsedOutput parsed = parseOutput(last->stdOut);
    // Any JSON object is accepted now, even one without usable data, because nothing is left to
    // try. The empty type records that none was named.
    if (parsed.kind == ParsedOutput::object) {
      queryLog("Last resort smartctl returned valid JSON on " + name + " (exitCode=" + code + ")");
      co_return SmartctlRunResult{std::move(parsed.value), last->exitCode, std::nullopt, false,
                                  std::nullopt};
    }
    if (parsed.kind == ParsedOutput::invalid) {
      queryLog("Last resort smartctl returned invalid JSON on " + name + " (exitCode=" + code +
               "): " + parsed.error);
    }
  }
  // The exit code is the first query's, not the last run's: a first exit of 2 followed by a last
  // one of 1 is reported as 2.
  co_return SmartctlRunResult{Json::object(), firstCode, type, false, std::nullopt};
}

}  // namespace corvell
