#pragma once

// SMART data for a user who is not root: the scanner asks the installed helper
// (corvell-smart-helper, started through pkexec) for one disk at a time and reads its answer,
// smartctl's JSON report or the NVMe health log page.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <string>

#include "core/base/process_utils.h"
#include "core/scan/smart_sources.h"
#include "core/smart/nvme_query_buffer.h"

namespace corvell::linuxsys {

inline constexpr const char* kSmartHelperPath = "/usr/libexec/corvell/corvell-smart-helper";

// Whether this process has root's rights (then smartctl runs directly).
bool runningAsRoot();

// The helper to go through: its path (under CORVELL_SYSROOT for fixture machines) when it is
// installed and pkexec is on PATH; empty otherwise.
QString installedSmartHelper();

struct SmartHelperAnswer {
  enum Kind {
    smartctl,  // `data` and `exitCode` are smartctl's
    nvmeLog,   // `page` is the disk's NVMe SMART / Health log
    failed,    // `message` says why there is nothing
    denied,    // polkit did not grant the request; `message` says so
  } kind = failed;
  Json data = Json::object();
  int64_t exitCode = 0;
  std::optional<nvme::LogPage> page;
  // For the person: what is missing and what to do ("SMART data needs administrator rights, and
  // ... polkit is not running: start it, or run corvell-scan with sudo").
  std::string message;
  // What pkexec or the helper said, as it said it, for the scan log.
  std::string raw;
};

// The answer a finished `pkexec <helper> <node>` run stands for.
SmartHelperAnswer readSmartHelperAnswer(const ProcessRunResult& run);

// Runs the helper for `node` (/dev/sda) through pkexec. Never raises.
QCoro::Task<SmartHelperAnswer> askSmartHelper(QString helper, std::string node);

}  // namespace corvell::linuxsys
