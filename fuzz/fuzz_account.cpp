// Every answer of the customer-account service (and the IP-echo service), as the client reads
// it: the body, then each reader of the one object.

#include <string>

#include "core/service/kelo_client.h"
#include "fuzz_support.h"

using namespace corvell;

namespace {

void checkText(const std::optional<std::string>& text) {
  if (text) FUZZ_CHECK(fuzz::isUtf8(*text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Json> answer =
      kelo_answers::answerObject(std::string(fuzz::asText(data, size)));
  if (!answer) return 0;
  FUZZ_CHECK(answer->is_object());

  if (const auto record = kelo_answers::customer(*answer)) {
    FUZZ_CHECK(kelo_answers::succeeded(*answer));
    checkText(record->email);
    checkText(record->phone);
    checkText(record->name);
    if (record->name) FUZZ_CHECK(!record->name->empty());
    // The record is kept in config.json and shown on screen: its JSON form must print.
    FUZZ_CHECK(fuzz::isUtf8(record->toJson().dump()));
  }
  if (const auto ip = kelo_answers::echoedIp(*answer)) {
    FUZZ_CHECK(!ip->empty() && fuzz::isUtf8(*ip));
    // The echoed address goes back to the service inside a query: it must print as JSON.
    Json payload = Json::object();
    payload["ip"] = *ip;
    FUZZ_CHECK(fuzz::isUtf8(payload.dump()));
  }
  checkText(kelo_answers::computerId(*answer));
  const auto battery = kelo_answers::batteryId(*answer);
  checkText(battery);
  if (battery) FUZZ_CHECK(kelo_answers::succeeded(*answer));
  if (kelo_answers::succeeded(*answer)) FUZZ_CHECK(kelo_answers::hardwareSaved(*answer));
  return 0;
}
