#pragma once

// What this build trusts for updates, fixed when it was built (CMake options
// CORVELL_UPDATE_PUBLIC_KEYS, CORVELL_UPDATE_BASE_URL, CORVELL_PACKAGE_SIGNER_SHA256): no
// environment variable or setting moves any of it, so nobody who can change a person's
// environment can change what the installing service fetches or trusts.

#include <QString>
#include <optional>
#include <string>

#include "core/service/update_rules.h"

namespace corvell {

// The maker's manifest keys; empty when the build was given none (it then never announces or
// installs an update).
const UpdateKeys& builtInUpdateKeys();

// The update bucket the service fetches the manifests from, without a trailing slash.
QString builtInUpdateBaseUrl();

// The SHA-256 (lower-case hexadecimal) of the certificate that signs the packages; empty when
// the build signed nothing.
std::string builtInPackageSigner();

// The manifest's path under the bucket for a channel ("production" or "test").
QString manifestPath(bool testChannel);

// One line for --version: whether and how this build checks updates.
std::string updateTrustLine();

namespace testing {
// Tests sign their own manifests: their key replaces the built-in ones (none: the built-in).
void useUpdateKeys(std::optional<UpdateKeys> keys);
}  // namespace testing

}  // namespace corvell
