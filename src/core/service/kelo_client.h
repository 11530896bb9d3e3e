#pragma once

// Client of the maker's customer-account service: the customer look-up by BH Tag, the check
// whether the machine's public address is one of the maker's own, and the machine, drive and
// battery records filed after a scan. One client per task (one look-up, one check, one upload);
// its owner closes it.
//
// Settings (environment variables, see core/base/settings.h):
//   CORVELL_KELO_SITE_URL     customer web site, serves the look-up
//                             (default https://www.brenholt.com)
//   CORVELL_KELO_API_URL      customer API, serves the address check
//                             (default https://api.brenholt.com)
//   CORVELL_KELO_RECORDS_URL  machine-records interface
//                             (default https://kelo.brenholt.com)
//   CORVELL_IP_ECHO_URL       public service that echoes the caller's address as JSON
//                             (default https://api.ipify.org)
//
// Every operation completes with none on any failure and never throws. Lines on standard output
// begin with "[KELO] " and never hold an address, a query, a payload or contact details.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "core/model/scan_records.h"

class QNetworkAccessManager;

namespace corvell {

// What the look-up tells about a customer.
struct CustomerRecord {
  std::optional<std::string> email;
  std::optional<std::string> phone;
  bool valid = true;
  std::optional<std::string> name;

  bool operator==(const CustomerRecord&) const = default;
  // {"email", "phone", "valid", "name"} in this order, none as null.
  Json toJson() const;
};

// Readers of the service's answers, one JSON object each. Pure and never throwing: an answer
// that does not say what is asked reads as none (false for the success flags).
namespace kelo_answers {
// A response body as the JSON object every answer is; none for anything else.
std::optional<Json> answerObject(const std::string& body);
// The same for a body already decoded (parseJsonBody).
std::optional<Json> answerObject(const Json& parsed);
// The look-up's customer: none unless "success" is true and "all" is an object.
std::optional<CustomerRecord> customer(const Json& answer);
// The IP-echo service's non-empty "ip" text.
std::optional<std::string> echoedIp(const Json& answer);
// "success" is the boolean true.
bool succeeded(const Json& answer);
// saveComputer's "id_computer" (or its "id" when it is an object), in text form.
std::optional<std::string> computerId(const Json& answer);
// saveBattery's "batteryId" in text form, when "success" is true.
std::optional<std::string> batteryId(const Json& answer);
// saveLaptopModel / saveBatteryModel: success, or a "msg" of "insert" or "update".
bool hardwareSaved(const Json& answer);
}  // namespace kelo_answers

class KeloClient {
 public:
  KeloClient();
  ~KeloClient();
  KeloClient(const KeloClient&) = delete;
  KeloClient& operator=(const KeloClient&) = delete;

  // The customer behind a BH Tag; only its digits are sent. None when it has no digits or the
  // service does not know it.
  QCoro::Task<std::optional<CustomerRecord>> lookupCustomerByBhTag(std::string tag);

  // The same look-up, telling an unknown tag (the service answered that it has no such
  // customer) from a look-up that failed (no answer, an HTTP error, an answer that is not the
  // service's JSON), which says nothing about the tag.
  enum class LookupOutcome { found, unknown, failed };
  struct CustomerLookup {
    LookupOutcome outcome = LookupOutcome::failed;
    std::optional<CustomerRecord> record;  // when found
    std::string failure;                   // when failed: why, safe for logs
  };
  QCoro::Task<CustomerLookup> lookupCustomer(std::string tag);

  // Whether the machine's public address belongs to the maker's own network.
  QCoro::Task<std::optional<bool>> checkIp();

  // Files the machine; completes with the computer id the service gave it.
  QCoro::Task<std::optional<std::string>> saveComputer(std::string machineName,
                                                       std::optional<std::string> bhTag,
                                                       SystemInfo systemInfo, std::string username,
                                                       std::optional<std::string> wkey);

  // Files one drive; completes with whether the service reported success.
  QCoro::Task<std::optional<bool>> saveComputerRecord(std::optional<std::string> computerId,
                                                      DriveInfo drive,
                                                      std::optional<std::string> bhTag,
                                                      std::string username,
                                                      std::optional<std::string> wkey);

  // Files the battery; completes with the battery id the service gave it.
  QCoro::Task<std::optional<std::string>> saveBattery(BatteryInfo battery,
                                                      std::optional<std::string> computerId,
                                                      std::string username,
                                                      std::optional<std::string> wkey);

  // Files the battery's current reading under `batteryId`.
  QCoro::Task<std::optional<bool>> saveBatteryRecord(BatteryInfo battery, std::string batteryId);

  // None without a request when the computer id or the model is missing or empty.
  QCoro::Task<std::optional<bool>> saveLaptopModel(std::optional<std::string> computerId,
                                                   std::string laptopModel);

  // None without a request when the computer id or the battery model is missing or empty.
  QCoro::Task<std::optional<bool>> saveBatteryModel(std::optional<std::string> batteryManufacturer,
                                                    std::optional<std::string> batteryModel,
                                                    std::optional<std::string> batteryName,
                                                    std::optional<std::string> batterySerialNumber,
                                                    std::optional<std::string> computerId);

  // Releases the HTTP client; requests still running complete with none, later ones too.
  void close();

 private:
  struct JsonReply {
    std::optional<Json> object;  // the response's JSON object, when there was one
    std::string failure;         // why not, safe for logs
  };
  QCoro::Task<JsonReply> getWithData(QString address, Json payload);
  QCoro::Task<JsonReply> postForm(QString address, QByteArray body);
  QCoro::Task<JsonReply> exchange(QString url, QByteArray verb, QByteArray body);

  std::unique_ptr<QNetworkAccessManager> http_;
  bool closed_ = false;
};

}  // namespace corvell
