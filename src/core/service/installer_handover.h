#pragma once

// The step that installs an update with the rights the system's installer needs. The platform
// provides it (src/platform): on Windows a service of the program's own, which fetches the
// channel's signed manifest and package itself and trusts nothing this side says but the
// channel's name.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <string>

namespace corvell {

class InstallerHandover {
 public:
  virtual ~InstallerHandover() = default;

  // Whether this installation can install updates at all (an installed program; not a copy the
  // user unpacked, nor a system without such an installer).
  virtual bool available() const = 0;

  // Asks for the newest signed update of the channel ("production" or "test"); `version` is what
  // this side expects, for the words it shows. When the update installs, the installer ends every
  // running Corvell, this one too, and this never completes. Otherwise answers why nothing was
  // installed, in a person's words; nothing when the installer went through.
  virtual QCoro::Task<std::optional<QString>> install(std::string channel, std::string version) = 0;

  // Where the installer leaves the outcome of its last request for every person to read
  // (core/service/update_result.h); empty when it leaves none.
  virtual QString resultFile() const { return QString(); }
};

}  // namespace corvell
