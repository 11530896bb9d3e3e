// The system-information answer (processor, memory, Windows release) as the scan reads it.

#include <stdexcept>

#include "fuzz_support.h"
#include "platform/windows/system_answers.h"
#include "platform/windows/system_scan.h"

using namespace corvell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SystemInfo info;
  try {
    info = parseSystemInfoAnswer(fuzz::asText(data, size));
  } catch (const std::exception&) {
    return 0;  // the scan logs it and reports the empty record
  }
  for (const std::string* text :
       {&info.cpuName, &info.cpuSpeed, &info.ramCapacity, &info.osName, &info.buildVersion}) {
    FUZZ_CHECK(fuzz::isUtf8(*text));
  }
  for (const std::string* text : {&info.cpuName, &info.cpuSpeed, &info.ramCapacity, &info.osName})
    FUZZ_CHECK(QString::fromStdString(*text).trimmed().toStdString() == *text);
  // A release name maps to itself: nothing the answer says is turned into something else twice.
  FUZZ_CHECK(mapOsBuildVersion(info.buildVersion) == info.buildVersion);
  return 0;
}
