#pragma once

// The step that installs a downloaded, verified update package with the rights the system's
// installer needs. The platform provides it (src/platform); the update service drives it in
// three moves so that it can record the attempt between registering and starting, and take the
// registration back when recording fails.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <string>

namespace corvell {

class InstallerHandover {
 public:
  virtual ~InstallerHandover() = default;

  // Whether this installation can hand a package over at all (an installed program; not a copy
  // the user unpacked, nor a system without such an installer).
  virtual bool available() const = 0;

  // Registers the step for the package at `packagePath` whose SHA-256 is `sha256` (lower-case
  // hexadecimal). Nothing runs yet. Answers why it could not, in a person's words, or nothing.
  virtual QCoro::Task<std::optional<QString>> prepare(QString packagePath, std::string sha256) = 0;

  // Starts the registered step; the step ends this program itself. Answers why it could not.
  virtual QCoro::Task<std::optional<QString>> start() = 0;

  // Takes back a registered step that will not be started.
  virtual QCoro::Task<> withdraw() = 0;
};

}  // namespace corvell
