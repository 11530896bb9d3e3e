/*
 * Looks the variable up again on each call, so no value is kept here.
 */
#include "core/base/settings.h"

namespace corvell {

QString setting(const char* name, const QString& builtInDefault) {
  const QString value = qEnvironmentVariable(name);
  return value.isEmpty() ? builtInDefault : value;
}

}  // namespace corvell
