#pragma once

// Filing one scan with the customer-account service: the machine, then each drive (one retry
// two seconds after a refusal), then the battery with its model records. The machine key and
// name are made sure of first and stored field by field (CVConfig::update), so a settings change
// saved meanwhile survives. The caller gets an outcome; filingStatusText words it for the screen.

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/machine_queries.h"
#include "core/model/scan_records.h"

namespace corvell {

struct FilingOutcome {
  // A non-empty BH Tag was configured; without one nothing is shown.
  bool tagConfigured = false;
  // Drives filed, and drives the service confirmed (after the retry).
  int drivesTried = 0;
  int drivesSaved = 0;
  bool batteryExists = false;
  // The service gave no answer to any drive record, or to nothing at all (down, unreachable,
  // not JSON): the filing failed as a whole, as opposed to records the service refused.
  bool failed = false;
  // Each part the service did not take (refused, or no answer), in filing order: "the
  // computer", "drive C:", "the battery", "the laptop model", "the battery model". Empty when
  // everything went through (or, with `failed`, nothing did).
  std::vector<std::string> notFiled;
  // The computer id the service gave the machine, when it did.
  std::optional<std::string> computerId;
  // A new machine key or name could not be stored. Without a stored key nothing was filed
  // (failed); a name not stored is filed from memory.
  bool identityNotStored = false;
  // Why the filing failed as a whole, for the console: "the machine key could not be stored",
  // "no answer from the account service (network error ConnectionRefusedError)".
  std::optional<std::string> failure;
};

// Files `result` under the customer of config.json; a machine key or name still missing there
// comes from `machine` (none: nothing is asked). Never throws; every failure ends up in the
// outcome. Retries wait through scaled().
QCoro::Task<FilingOutcome> fileScanWithAccount(ScanResult result,
                                               std::shared_ptr<MachineQueries> machine);

// Whether anything was not filed: the filing failed as a whole, or a part of it did.
bool filingIncomplete(const FilingOutcome& outcome);

// The parts not filed in words: "drive D: and the battery".
std::string notFiledText(const FilingOutcome& outcome);

// The status line for the home screen, or nothing when no BH Tag is configured. Each begins
// with the cloud sign: "Updated 2 drives + battery to your Brenholt account"; with parts not
// filed "Updated 1 drive + battery to your Brenholt account; not filed: drive D: — will retry
// next scan" or, when no drive was filed, "Sync pending — not filed: drive C: and drive D: —
// will retry next scan"; "Upload failed — will retry next scan" when the filing failed as a
// whole.
std::optional<QString> filingStatusText(const FilingOutcome& outcome);

// Filings started and not yet finished, process-wide (the program may let them end before it
// quits; tests wait for them).
int accountFilingsRunning();

// The failure text, for the screen's colour choice and the console's exit code.
extern const char* const kFilingFailedText;
extern const char* const kFilingPendingText;

}  // namespace corvell
