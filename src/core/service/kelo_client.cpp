/*
 * Sends machine, drive, battery and customer requests to web services and turns each JSON answer
 * into a plain optional value. A public operation builds a payload or query, passes it directly or
 * through a small GET or POST wrapper to one exchange function, and hands the resulting object to
 * a reader that judges its content. Transport trouble, a status other than 200 and a non-object
 * body all come back as a failure text beside an empty object, so operations test the object
 * first. The operations share one network manager and a closed flag; once closed, the client stays
 * closed and further requests fail without a manager.
 */
#include "core/service/kelo_client.h"

#include <QNetworkAccessManager>
#include <QUrl>
#include <cstdio>
#include <stdexcept>

#include "core/base/json_text.h"
#include "core/base/settings.h"
#include "core/service/http_exchange.h"

namespace corvell {

namespace {

using namespace std::chrono_literals;

// Applies to each exchange separately: checkIp makes two in a row, so it may wait up to twice this
// long.
constexpr auto kRequestLimit = std::chrono::milliseconds(30s);
// 1024 * 1024 * 1024, so capacities are counted in binary units: a drive of 500107862016 bytes is
// filed as 465.76, not 500.11.
constexpr double kBytesPerGb = 1073741824.0;

// The flush makes the line appear at once even when standard output is a pipe or a file, which
// would otherwise be buffered.
void clientLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Callers append paths that begin with "/", so trailing slashes are cut here, however many a
// setting carries; otherwise the joined address would hold "//".
QString base(const char* name, const char* builtIn) {
  QString address = setting(name, QString::fromLatin1(builtIn));
  while (address.endsWith('/')) address.chop(1);
  return address;
}
QString siteBase() {
  return base("CORVELL_KELO_SITE_URL", "https://www.brenholt.com");
}
QString apiBase() {
  return base("CORVELL_KELO_API_URL", "https://api.brenholt.com");
}
QString recordsBase() {
  return base("CORVELL_KELO_RECORDS_URL", "https://kelo.brenholt.com");
}
QString ipEchoBase() {
  return base("CORVELL_IP_ECHO_URL", "https://api.ipify.org");
}

// Strict on purpose of type: the number 1 or the text "true" reads as false. The type test must
// come before get<bool>(), which throws on another type.
bool isTrue(const Json& object, const char* key) {
  const Json* value = jsonMember(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// A member in its text form; none when absent or null.
std::optional<std::string> textOf(const Json& object, const char* key) {
  const Json* value = jsonValue(object, key);
  if (!value) return std::nullopt;
  return jsonTextForm(*value);
}

// The service keeps computer ids as numbers but hands them out as text.
Json idValue(const std::string& computerId) {
  // "42" goes out as the number 42; an id that is not a decimal integer stays text instead of
  // being lost.
  if (const auto number = parseDecimalInteger(computerId)) return *number;
  return computerId;
}

// Either sign is enough: an answer with "success" false but "msg" equal to "update" still counts
// as saved. The words are compared exactly, case included.
bool hardwareSaveOk(const Json& response) {
  if (isTrue(response, "success")) return true;
  const Json* msg = jsonMember(response, "msg");
  return msg && msg->is_string() && (*msg == "insert" || *msg == "update");
}

bool present(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Unknown values are left out rather than sent as null or blank. The two kinds differ, though: the
// system fields are skipped when empty, while wkey and bhTag are skipped only when absent, so a
// present but empty one is sent.
Json computerPayload(const std::string& machineName, const std::optional<std::string>& bhTag,
                     const SystemInfo& info, const std::string& username,
                     const std::optional<std::string>& wkey) {
  Json p = Json::object();
  p["machineName"] = machineName;
  p["computerName"] = machineName;
  if (wkey) p["wkey"] = *wkey;
  if (bhTag) p["bhTag"] = *bhTag;
  p["username"] = username;
  if (!info.cpuName.empty()) p["cpu"] = info.cpuName;
  if (!info.cpuSpeed.empty()) p["cpuSpeed"] = info.cpuSpeed;
  if (!info.ramCapacity.empty()) p["ramCapacity"] = info.ramCapacity;
  if (!info.osName.empty()) p["os"] = info.osName;
  if (!info.buildVersion.empty()) p["buildVersion"] = info.buildVersion;
  return p;
}

// Sizes and percentages travel as text with two decimals, while isTooFull and temperature keep
// their own JSON types. Changing a formatFixed call to a plain number would change the type the
// service receives.
Json driveRecordPayload(const std::optional<std::string>& computerId, const DriveInfo& drive,
                        const std::optional<std::string>& bhTag, const std::string& username,
                        const std::optional<std::string>& wkey) {
  Json p = Json::object();
  p["driveLetter"] = drive.letter;
  p["serial"] = drive.serialNumber;
  p["model"] = drive.model;
  p["totalCapacity"] = formatFixed(static_cast<double>(drive.capacityBytes) / kBytesPerGb, 2);
  p["freeSpace"] = formatFixed(static_cast<double>(drive.freeBytes) / kBytesPerGb, 2);
  p["driveType"] = toString(drive.type);
  p["isTooFull"] = drive.isTooFull;
  p["usedPercent"] = formatFixed(drive.usedPercent, 2);
  p["status"] = toString(drive.status);
  p["temperature"] = drive.temperature;
  // Left out when the health is unknown, which keeps "unknown" apart from a measured "0.00".
  if (drive.healthPercent) p["driveHealth"] = formatFixed(*drive.healthPercent, 2);
  if (wkey) p["wkey"] = *wkey;
  if (computerId) p["id_computer"] = *computerId;
  if (bhTag) p["bhTag"] = *bhTag;
  p["username"] = username;
  return p;
}

// The readings and the computer id sit inside "batteryDetail"; wkey and username stay beside it at
// the top level.
Json batteryPayload(const BatteryInfo& battery, const std::optional<std::string>& computerId,
                    const std::string& username, const std::optional<std::string>& wkey) {
  Json detail = Json::object();
  detail["designCapacity"] = battery.designCapacityMwh;
  detail["fullChargeCapacity"] = battery.currentCapacityMwh;
  detail["batteryHealth"] = battery.capacityPercent;
  detail["cycleCount"] = battery.cycleCount;
  // The service reads the cycle count under this name too.
  detail["chargeRate"] = battery.cycleCount;
  // An absent id leaves the key out, but one that is not a decimal integer is sent as 0, unlike
  // idValue, which keeps such an id as text.
  if (computerId) detail["computerId"] = parseDecimalInteger(*computerId).value_or(0);
  Json p = Json::object();
  p["batteryDetail"] = detail;
  if (wkey) p["wkey"] = *wkey;
  p["username"] = username;
  return p;
}

}  // namespace

namespace kelo_answers {

std::optional<Json> answerObject(const std::string& body) {
  return answerObject(parseJsonBody(body));
}

std::optional<Json> answerObject(const Json& parsed) {
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// Only a failed "success", a missing "all" object or an email of the wrong type rejects the
// record. Missing fields do not: an empty "all" still gives a record, with no email, phone or
// name.
std::optional<CustomerRecord> customer(const Json& answer) {
  try {
    if (!isTrue(answer, "success")) return std::nullopt;
    const Json* all = jsonMember(answer, "all");
    if (!all || !all->is_object()) return std::nullopt;

    CustomerRecord record;
    // An absent or null email just stays empty; one that is present but not text discards the
    // whole record.
    if (const Json* email = jsonValue(*all, "Email")) {
      if (!email->is_string()) return std::nullopt;
      record.email = email->get<std::string>();
    }
    // The primary number is taken only when it is exactly 10 characters long: "5551234567" passes,
    // while "555-123-4567" has 12 and gives way to HomePhone. HomePhone is used at whatever
    // length, and the phone stays empty when it is missing too.
    const auto primary = textOf(*all, "PrimaryPhone");
    record.phone = primary && QString::fromStdString(*primary).size() == 10
                       ? primary
                       : textOf(*all, "HomePhone");
    // Trimming removes the joining space when one part is missing: no first name and "Smith" gives
    // "Smith". With both missing only the space is left, so the name stays empty.
    const QString name = QString::fromStdString(textOf(*all, "FirstName").value_or("") + " " +
                                                textOf(*all, "LastName").value_or(""))
                             .trimmed();
    if (!name.isEmpty()) record.name = name.toStdString();
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Checks only that the text is there, not that it has the form of an IP address; checkIp passes it
// on as received.
std::optional<std::string> echoedIp(const Json& answer) {
  const Json* ip = jsonValue(answer, "ip");
  if (!ip || !ip->is_string() || ip->get<std::string>().empty()) return std::nullopt;
  return ip->get<std::string>();
}

// An answer without the flag gives false, not none. Callers therefore report none for a request
// that got no usable answer and false for an answer that did not confirm success.
bool succeeded(const Json& answer) {
  return isTrue(answer, "success");
}

// Unlike batteryId, this does not look at "success": an id alone is enough.
std::optional<std::string> computerId(const Json& answer) {
  try {
    const Json* id = jsonMember(answer, "id_computer");
    // {"id_computer": {"id": 7}} and {"id_computer": 7} give the same result. An object without
    // "id" gives none; its own text is never used as an id.
    if (id && id->is_object()) return textOf(*id, "id");
    return textOf(answer, "id_computer");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> batteryId(const Json& answer) {
  try {
    if (!isTrue(answer, "success")) return std::nullopt;
    return textOf(answer, "batteryId");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool hardwareSaved(const Json& answer) {
  return hardwareSaveOk(answer);
}

}  // namespace kelo_answers

Json CustomerRecord::toJson() const {
  Json j = Json::object();
  j["email"] = email ? Json(*email) : Json(nullptr);
  j["phone"] = phone ? Json(*phone) : Json(nullptr);
  j["valid"] = valid;
  j["name"] = name ? Json(*name) : Json(nullptr);
  return j;
}

// The manager belongs to the thread that builds the client, and Qt allows its use from that thread
// only.
KeloClient::KeloClient() : http_(std::make_unique<QNetworkAccessManager>()) {}

KeloClient::~KeloClient() {
  close();
}

// Safe to call repeatedly, as the destructor does after an owner's own call. The flag is set
// before the abort, so that code resumed by an aborted request cannot start a new one on the
// manager about to be released.
void KeloClient::close() {
  if (closed_) return;
  closed_ = true;
  // Requests still running complete (with none) before their client goes away.
  abortPendingRequests(http_.get());
  http_.reset();
}

// Completes with either an object or a failure text. The arguments are taken by value because the
// coroutine outlives the caller's temporaries across the wait; after the wait it touches only
// locals, no member.
QCoro::Task<KeloClient::JsonReply> KeloClient::exchange(QString url, QByteArray verb,
                                                        QByteArray body) {
  JsonReply reply;
  // Queries built by getWithData are already percent-encoded, so the address is read as encoded
  // text.
  QNetworkRequest request(QUrl::fromEncoded(url.toUtf8()));
  if (verb == "POST")
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
  // A null manager makes httpExchange complete with a failure, which is how calls after close()
  // end without a special case.
  const HttpResult result =
      co_await httpExchange(closed_ ? nullptr : http_.get(), request, verb, body, kRequestLimit);
  if (!result.answered()) {
    reply.failure = result.failure.toStdString();
    co_return reply;
  }
  // Only 200 counts; another success code such as 204 is reported as "HTTP 204".
  if (result.status != 200) {
    reply.failure = "HTTP " + std::to_string(result.status);
    co_return reply;
  }
  // The detour through QString turns the body into UTF-8, which the JSON parser expects: in a
  // Latin-1 body the byte E9 becomes C3 A9.
  const Json parsed = parseJsonBody(decodeHttpBody(result).toStdString());
  reply.object = kelo_answers::answerObject(parsed);
  if (!reply.object)
    reply.failure =
        parsed.is_discarded() ? "response is not JSON" : "response is not a JSON object";
  co_return reply;
}

// The whole payload becomes one query value: {"a":1} is sent as ?data=%7B%22a%22%3A1%7D. dump()
// throws on text that is not valid UTF-8, so callers keep this call inside their try block.
QCoro::Task<KeloClient::JsonReply> KeloClient::getWithData(QString address, Json payload) {
  const QString url = address + QStringLiteral("?data=") +
                      QString::fromLatin1(formEncode(QString::fromStdString(payload.dump())));
  co_return co_await exchange(url, "GET", {});
}

// The body must already be form-encoded; the matching content type is set by exchange for the POST
// verb.
QCoro::Task<KeloClient::JsonReply> KeloClient::postForm(QString address, QByteArray body) {
  co_return co_await exchange(address, "POST", body);
}

// Drops the outcome, so an unknown tag and a failed look-up look alike here.
QCoro::Task<std::optional<CustomerRecord>> KeloClient::lookupCustomerByBhTag(std::string tag) {
  const CustomerLookup lookup = co_await lookupCustomer(std::move(tag));
  co_return lookup.record;
}

// The outcome starts as failed, so the paths that return early need only fill in the reason.
QCoro::Task<KeloClient::CustomerLookup> KeloClient::lookupCustomer(std::string tag) {
  CustomerLookup lookup;
  try {
    // "BH-1042" is looked up as "1042". With digits alone left, the tag needs no encoding in the
    // query.
    std::string digits;
    for (char c : tag)
      if (c >= '0' && c <= '9') digits += c;
    if (digits.empty()) {
      lookup.outcome = LookupOutcome::unknown;  // nothing to look up: no customer either
      co_return lookup;
    }

    const JsonReply reply = co_await exchange(
        siteBase() + "/account/api/scripts/getCustomerCV?bhTag=" + QString::fromStdString(digits),
        "GET", {});
    if (!reply.object) {
      lookup.failure = reply.failure.empty() ? "no answer" : reply.failure;
      co_return lookup;
    }
    lookup.record = kelo_answers::customer(*reply.object);
    if (lookup.record) {
      lookup.outcome = LookupOutcome::found;
    } else if (const Json* success = jsonMember(*reply.object, "success");
               success && success->is_boolean() && !success->get<bool>()) {
      // The service's own "no": it does not know this tag.
      lookup.outcome = LookupOutcome::unknown;
    } else {
      // Reached when "success" is true but the record is unusable, or when the flag is missing or
      // not a boolean. Neither says that the tag is unknown, so the outcome stays failed.
      lookup.failure = "the answer is not a customer record";
    }
  } catch (const std::exception&) {
    // The exception may come after some fields were set, so all three are put back to a consistent
    // failure.
    lookup.outcome = LookupOutcome::failed;
    lookup.record.reset();
    lookup.failure = "the answer could not be read";
  }
  co_return lookup;
}

// Two steps, the second depending on the first: the echo service tells the public address, then
// the customer API judges it. None means that either step gave nothing usable; false means the API
// answered without confirming.
QCoro::Task<std::optional<bool>> KeloClient::checkIp() {
  try {
    const JsonReply echo = co_await exchange(ipEchoBase() + "/?format=json", "GET", {});
    if (!echo.object) co_return std::nullopt;
    const std::optional<std::string> ip = kelo_answers::echoedIp(*echo.object);
    if (!ip) co_return std::nullopt;

    Json payload = Json::object();
    payload["ip"] = *ip;
    const JsonReply check = co_await getWithData(apiBase() + "/index.php/api/checkIp", payload);
    if (!check.object) co_return std::nullopt;
    co_return kelo_answers::succeeded(*check.object);
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

// The id it returns is in the form the drive, battery and model calls take as computerId, so this
// one has to complete first if they are to carry it.
QCoro::Task<std::optional<std::string>> KeloClient::saveComputer(std::string machineName,
                                                                 std::optional<std::string> bhTag,
                                                                 SystemInfo systemInfo,
                                                                 std::string username,
                                                                 std::optional<std::string> wkey) {
  // Declared outside the try block so that a failed reply and an exception share the one log line
  // below.
  std::string failure;
  try {
    const JsonReply reply =
        co_await getWithData(recordsBase() + "/index.php/api/saveComputer",
                             computerPayload(machineName, bhTag, systemInfo, username, wkey));
    // An answer without a readable id returns none from here, with no log line; only a missing
    // answer or an exception is logged.
    if (reply.object) co_return kelo_answers::computerId(*reply.object);
    failure = reply.failure;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  clientLine("[KELO] saveComputer failed: " + failure);
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> KeloClient::saveComputerRecord(
    std::optional<std::string> computerId, DriveInfo drive, std::optional<std::string> bhTag,
    std::string username, std::optional<std::string> wkey) {
  std::string failure;
  try {
    const JsonReply reply =
        co_await getWithData(recordsBase() + "/index.php/api/saveComputerRecord",
                             driveRecordPayload(computerId, drive, bhTag, username, wkey));
    if (reply.object) co_return kelo_answers::succeeded(*reply.object);
    failure = reply.failure;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The drive letter tells apart the failures of several drives filed in one scan.
  clientLine("[KELO] saveComputerRecord failed (drive " + drive.letter + "): " + failure);
  co_return std::nullopt;
}

// The returned id is what saveBatteryRecord expects as batteryId. Failures are not logged here, so
// none is the only sign of them.
QCoro::Task<std::optional<std::string>> KeloClient::saveBattery(
    BatteryInfo battery, std::optional<std::string> computerId, std::string username,
    std::optional<std::string> wkey) {
  try {
    const JsonReply reply =
        co_await getWithData(recordsBase() + "/index.php/api/saveBattery",
                             batteryPayload(battery, computerId, username, wkey));
    if (reply.object) co_return kelo_answers::batteryId(*reply.object);
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> KeloClient::saveBatteryRecord(BatteryInfo battery,
                                                               std::string batteryId) {
  // These are separate form fields, not one JSON value under "data". "chargingStatus" is taken
  // from the health status: good sends 2, any other status 1. Id 7, good, 41000 mWh and 87.5
  // percent give id_battery=7&chargingStatus=2&remainingCapacity=41000&health=87.50.
  try {
    // Every value form-encoded: an id holding "&" or "=" must not add fields of its own.
    const QByteArray body =
        "id_battery=" + formEncode(QString::fromStdString(batteryId)) +
        "&chargingStatus=" + (battery.status == HealthStatus::good ? "2" : "1") +
        "&remainingCapacity=" + formEncode(QString::number(battery.currentCapacityMwh)) +
        "&health=" + formEncode(QString::fromStdString(formatFixed(battery.capacityPercent, 2)));
    const JsonReply reply =
        co_await postForm(recordsBase() + "/index.php/api/saveBatteryRecord", body);
    if (reply.object) co_return kelo_answers::succeeded(*reply.object);
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> KeloClient::saveLaptopModel(std::optional<std::string> computerId,
                                                             std::string laptopModel) {
  // Returns before the log line, so skipping a machine without an id or model leaves no failure
  // message. It also makes the dereference of computerId below valid.
  if (!present(computerId) || laptopModel.empty()) co_return std::nullopt;
  std::string failure;
  try {
    Json payload = Json::object();
    payload["id_computer"] = idValue(*computerId);
    payload["laptopModel"] = laptopModel;
    // The JSON text is encoded as a single form value, so "&" or "=" in a model name cannot split
    // the field.
    const JsonReply reply =
        co_await postForm(recordsBase() + "/index.php/api/saveLaptopModel",
                          "data=" + formEncode(QString::fromStdString(payload.dump())));
    if (reply.object) co_return kelo_answers::hardwareSaved(*reply.object);
    failure = reply.failure;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  clientLine("[KELO] saveLaptopModel failed: " + failure);
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> KeloClient::saveBatteryModel(
    std::optional<std::string> batteryManufacturer, std::optional<std::string> batteryModel,
    std::optional<std::string> batteryName, std::optional<std::string> batterySerialNumber,
    std::optional<std::string> computerId) {
  // Guards the two dereferences below; the other three values are optional and do not stop the
  // request.
  if (!present(computerId) || !present(batteryModel)) co_return std::nullopt;
  std::string failure;
  try {
    Json payload = Json::object();
    payload["id_computer"] = idValue(*computerId);
    payload["batteryModel"] = *batteryModel;
    // Absent and empty details are both left out, so a blank never reaches the service as a value.
    if (present(batteryName)) payload["batteryName"] = *batteryName;
    if (present(batteryManufacturer)) payload["batteryManufacturer"] = *batteryManufacturer;
    if (present(batterySerialNumber)) payload["batterySerialNumber"] = *batterySerialNumber;
    const JsonReply reply =
        co_await postForm(recordsBase() + "/index.php/api/saveBatteryModel",
                          "data=" + formEncode(QString::fromStdString(payload.dump())));
    // A refusal by the service comes back as false without a log line; the line below covers only
    // requests that brought no JSON object or threw.
    if (reply.object) co_return kelo_answers::hardwareSaved(*reply.object);
    failure = reply.failure;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  clientLine("[KELO] saveBatteryModel failed: " + failure);
  co_return std::nullopt;
}

}  // namespace corvell
