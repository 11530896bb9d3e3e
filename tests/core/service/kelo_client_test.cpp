/*
 * Runs a real KeloClient against one loopback HTTP server that plays the account service, the
 * address echo and the records interface at once. SetUp points the client's environment variables
 * at that server; a test then scripts a reply for a path with answer(), runs a client task to its
 * end with QCoro::waitFor and compares the result with what seen() or last() recorded. The
 * server's threads and the test thread share the scripted answers and recorded requests, so access
 * to both goes through one mutex. Where the log matters, printed() captures standard output around
 * the call as well.
 */
#include "core/service/kelo_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <condition_variable>
#include <map>
#include <mutex>

#include "support/test_support.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// What the service saw of one request.
struct Seen {
  std::string method;
  std::string path;
  std::string target;                              // path and raw query
  std::multimap<std::string, std::string> params;  // decoded query or form fields
  std::string body;
  std::string contentType;

  // The client sends its JSON in a "data" parameter, in the query of a GET or the form body of a
  // POST, and params holds either, so this reads both. A request without it gives a null value,
  // which fails the comparison instead of throwing. The tests compare dumps, so they fix the order
  // of the fields as well as their values.
  Json data() const {
    const auto it = params.find("data");
    return it == params.end() ? Json() : Json::parse(it->second);
  }
};

// The defaults are a plain success, so a test that scripts nothing for a path gets a 200 with
// "success":true. With hang set, the other fields do not matter: the handler returns before it
// uses them.
struct Answer {
  int status = 200;
  std::string body = R"({"success":true})";
  std::string contentType = "application/json";
  bool hang = false;
};

// The customer-account service, the IP echo and the records interface on one loopback server.
class KeloTest : public ::testing::Test {
 protected:
  // One handler takes every GET and POST path and looks the reply up by path. The address is read
  // after the start because the port has to be known by then.
  void SetUp() override {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        // The block ends the lock before a hanging answer waits. The answer is copied inside it,
        // so a test can script the path anew while this reply is still being written.
        std::lock_guard lock(mutex);
        Seen seen{req.method, req.path, req.target,
                  {},         req.body, req.get_header_value("Content-Type")};
        // httplib puts decoded query fields and decoded URL-encoded form fields into the same
        // params.
        for (const auto& [k, v] : req.params) seen.params.emplace(k, v);
        requests.push_back(seen);
        // The count check keeps operator[] from adding an entry for a path nobody scripted.
        if (answers.count(req.path)) answer = answers[req.path];
      }
      if (answer.hang) {
        std::unique_lock lock(mutex);
        // Waits for TearDown, 10 s at most. The client's scaled limit of 1.5 s runs out well
        // before that, so the client sees a silent service. The predicate covers a gate that was
        // opened before the wait began.
        released.wait_for(lock, 10s, [this] { return open; });
        return;
      }
      res.status = answer.status;
      res.set_content(answer.body, answer.contentType);
    };
    server.server().Get(".*", handle);
    server.server().Post(".*", handle);
    server.start();
    const QByteArray base = server.baseUrl().toLocal8Bit();
    // The four services share one base address and the tests tell them apart by path; the echo is
    // "/". The client member already exists when SetUp runs, so this works because the client
    // reads the variables when it makes a request, not when it is built.
    for (const char* name : {"CORVELL_KELO_SITE_URL", "CORVELL_KELO_API_URL",
                             "CORVELL_KELO_RECORDS_URL", "CORVELL_IP_ECHO_URL"})
      env.push_back(std::make_unique<test::ScopedEnv>(name, base));
  }

  // Opens the gate for handlers still holding a reply. Without this the server's destructor, which
  // joins its threads, would wait out the rest of their 10 s.
  void TearDown() override {
    {
      // Set under the lock, or a handler between testing the predicate and falling asleep could
      // miss the notification.
      std::lock_guard lock(mutex);
      open = true;
    }
    released.notify_all();
  }

  // A scripted answer stays in force until the same path is scripted again; requests do not use it
  // up.
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex);
    answers[path] = std::move(a);
  }
  void answer(const std::string& path, const std::string& body, int status = 200) {
    answer(path, Answer{status, body, "application/json", false});
  }

  // Returns a copy, so the caller can read it while the server's threads go on recording.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }
  // With nothing recorded this gives an empty Seen, so a missing request shows as a failed
  // comparison and not as a read past an empty vector.
  Seen last() {
    std::lock_guard lock(mutex);
    return requests.empty() ? Seen{} : requests.back();
  }
  // Clears the recorded requests and leaves the scripted answers, so a later count covers just the
  // calls made after it.
  void forget() {
    std::lock_guard lock(mutex);
    requests.clear();
  }

  // Runs the task `start` begins to its end; returns its result and what it printed. (Tasks
  // run eagerly up to their first wait, so the capture begins before the call.)
  template <typename Start>
  auto printed(Start start) {
    ::testing::internal::CaptureStdout();
    // waitFor runs the Qt event loop until the task ends, so timers and replies are served
    // meanwhile. The value is taken first and the capture closed second, which puts everything the
    // task printed into the text.
    auto value = QCoro::waitFor(start());
    return std::make_pair(value, ::testing::internal::GetCapturedStdout());
  }

  // A drive whose numbers test the formatting: 1073741824 bytes is exactly 1024 cubed and must be
  // sent as "1.00", and 70.000001 must become "70.00". healthPercent stays unset, so the field
  // that depends on it can be checked for absence.
  static DriveInfo drive() {
    DriveInfo d;
    d.letter = "C:";
    d.model = "Samsung SSD 870";
    d.capacityBytes = 1073741824;
    // Divided by 1073741824 this is just under 0.3, so rounding to two decimals gives "0.30" where
    // cutting off would give "0.29".
    d.freeBytes = 322122547;  // 0.2999999... GB
    d.type = DriveType::sataSsd;
    d.serialNumber = "S5Y1NX0";
    d.status = HealthStatus::caution;
    d.temperature = 41;
    d.isTooFull = true;
    d.usedPercent = 70.000001;
    return d;
  }

  // The figures agree with each other: 46750 of 50000 mWh is 93.5 percent.
  static BatteryInfo battery() {
    BatteryInfo b;
    b.exists = true;
    b.capacityPercent = 93.5;
    b.status = HealthStatus::good;
    b.cycleCount = 120;
    b.designCapacityMwh = 50000;
    b.currentCapacityMwh = 46750;
    return b;
  }

  // Shared with the server's threads; declared before the server, which joins them.
  std::mutex mutex;
  std::condition_variable released;
  // Guarded by the mutex; once true, a hanging handler returns at once.
  bool open = false;
  std::vector<Seen> requests;
  std::map<std::string, Answer> answers;
  test::LoopbackServer server;
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  // 30 s -> 1.5 s: short enough for the slow-reply test, long enough for a loaded sanitizer run.
  test::ScopedTimeScale timeScale{0.05};
  // Declared last and so destroyed first, while the server, the variables and the time scale it
  // works with still exist.
  KeloClient client;
};

// Covers which fields make up a customer, which replies give no customer at all, and that a tag
// without digits never reaches the service.
TEST_F(KeloTest, LookupSendsTheTagsDigitsAndReadsTheCustomer) {
  const std::string path = "/account/api/scripts/getCustomerCV";
  answer(path, R"({"success":true,"all":{"Email":"ann@example.com","PrimaryPhone":"5551234567",)"
               R"("HomePhone":"5550000000","FirstName":"Ann","LastName":"Lee"}})");
  // Spaces, the dash and the tab are dropped, so " 12-34 5\t" goes out as 12345.
  const auto record = QCoro::waitFor(client.lookupCustomerByBhTag(" 12-34 5\t"));
  // Both phones have ten digits here, and the primary one wins over the home one.
  EXPECT_EQ(record, (CustomerRecord{"ann@example.com", "5551234567", true, "Ann Lee"}));
  EXPECT_EQ(last().method, "GET");
  EXPECT_EQ(last().target, path + "?bhTag=12345");
  EXPECT_EQ(record->toJson().dump(),
            R"({"email":"ann@example.com","phone":"5551234567","valid":true,"name":"Ann Lee"})");

  struct Case {
    const char* all;
    std::optional<CustomerRecord> expected;
  };
  // Absent, null and empty fields become empty optionals while the record itself stays valid. The
  // name is made of the trimmed parts that exist, so " Lee " alone gives "Lee". The last row
  // differs: an Email of 42 is neither null nor usable, and it costs the whole record, not just
  // that field.
  const Case cases[] = {
      // Eleven characters: the home phone instead (absent here).
      {R"({"PrimaryPhone":"15551234567","FirstName":"Ann"})",
       CustomerRecord{std::nullopt, std::nullopt, true, "Ann"}},
      {R"({"PrimaryPhone":"15551234567","HomePhone":5550001111,"LastName":" Lee "})",
       CustomerRecord{std::nullopt, "5550001111", true, "Lee"}},
      // Any type is read in its text form; a number of ten digits is a phone.
      {R"({"PrimaryPhone":5551234567,"Email":null})",
       CustomerRecord{std::nullopt, "5551234567", true, std::nullopt}},
      {R"({"FirstName":null,"LastName":""})",
       CustomerRecord{std::nullopt, std::nullopt, true, std::nullopt}},
      {R"({"Email":42,"FirstName":"Ann"})", std::nullopt},
  };
  for (const auto& c : cases) {
    answer(path, std::string(R"({"success":true,"all":)") + c.all + "}");
    EXPECT_EQ(QCoro::waitFor(client.lookupCustomerByBhTag("7")), c.expected) << c.all;
  }

  // Each row fails one condition. "success" must be the JSON value true and not the string, "all"
  // must be an object, so even an empty array is refused, and the 404 row has a well-formed body,
  // so the status alone decides it.
  for (const auto& [body, status] :
       std::vector<std::pair<std::string, int>>{{R"({"success":false,"all":{}})", 200},
                                                {R"({"success":"true","all":{}})", 200},
                                                {R"({"success":true,"all":[]})", 200},
                                                {R"({"success":true})", 200},
                                                {"[1]", 200},
                                                {"<html>", 200},
                                                {R"({"success":true,"all":{}})", 404}}) {
    answer(path, body, status);
    EXPECT_EQ(QCoro::waitFor(client.lookupCustomerByBhTag("7")), std::nullopt) << body;
  }

  // "BH-none" leaves no digits to send. The result is none, without a request and without a log
  // line.
  forget();
  const auto [none, out] = printed([&] { return client.lookupCustomerByBhTag("BH-none"); });
  EXPECT_EQ(none, std::nullopt);
  EXPECT_THAT(seen(), IsEmpty());
  EXPECT_EQ(out, "");
}

TEST_F(KeloTest, ResponsesAreReadInTheirCharacterSet) {
  const std::string path = "/account/api/scripts/getCustomerCV";
  // The two bytes C3 A9 are é in UTF-8. The same body is served twice and only the declared
  // character set changes.
  const std::string body = "{\"success\":true,\"all\":{\"FirstName\":\"Ren\xC3\xA9\"}}";
  answer(path, Answer{200, body, "application/json; charset=utf-8", false});
  EXPECT_EQ(QCoro::waitFor(client.lookupCustomerByBhTag("1"))->name, "Ren\xC3\xA9");
  // Without a character set the bytes are Latin-1: é arrives as two characters.
  answer(path, Answer{200, body, "application/json", false});
  // Read as Latin-1, byte C3 becomes U+00C3 and A9 becomes U+00A9; written back as UTF-8 these are
  // C3 83 and C2 A9.
  EXPECT_EQ(QCoro::waitFor(client.lookupCustomerByBhTag("1"))->name, "Ren\xC3\x83\xC2\xA9");
}

TEST_F(KeloTest, AnswersNestedBeyondAnyRealOneAreRefused) {
  // Printing or copying such a value would overflow the stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // The brackets are balanced, so the text is valid JSON and depth is the one reason to refuse it.
  // A good FirstName beside it does not save the record.
  answer("/account/api/scripts/getCustomerCV",
         R"({"success":true,"all":{"FirstName":"Ann","LastName":)" + deep + "}}");
  EXPECT_EQ(QCoro::waitFor(client.lookupCustomerByBhTag("1")), std::nullopt);

  answer("/index.php/api/saveComputer", R"({"id_computer":)" + deep + "}");
  const auto [id, out] =
      printed([&] { return client.saveComputer("D", std::nullopt, {}, "u", std::nullopt); });
  EXPECT_EQ(id, std::nullopt);
  // The refusal for depth is logged with the same words as a syntax error.
  EXPECT_EQ(out, "[KELO] saveComputer failed: response is not JSON\n");
}

// checkIp makes two requests in a fixed order, because the second carries the address that the
// first returned.
TEST_F(KeloTest, CheckIpAsksTheEchoThenTheService) {
  answer("/", R"({"ip":"203.0.113.7"})");
  answer("/index.php/api/checkIp", R"({"success":true})");
  EXPECT_EQ(QCoro::waitFor(client.checkIp()), true);
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/?format=json");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/index.php/api/checkIp");
  // The address travels inside the "data" JSON, not as a query parameter of its own.
  EXPECT_EQ(requests[1].params.size(), 1u);
  EXPECT_EQ(requests[1].data().dump(), R"({"ip":"203.0.113.7"})");

  // An object whose "success" is not true is a clear no and gives false. A reply that is no
  // object, or a status of 500, is no verdict and gives none. Callers can tell the two apart.
  answer("/index.php/api/checkIp", R"({"success":"yes"})");
  EXPECT_EQ(QCoro::waitFor(client.checkIp()), false);
  answer("/index.php/api/checkIp", "[]");
  EXPECT_EQ(QCoro::waitFor(client.checkIp()), std::nullopt);
  answer("/index.php/api/checkIp", R"({"success":true})", 500);
  EXPECT_EQ(QCoro::waitFor(client.checkIp()), std::nullopt);

  // No usable address from the echo: no second request.
  answer("/index.php/api/checkIp", R"({"success":true})");
  // The address must be a non-empty JSON string in "ip" from a successful reply. The number 2030
  // is refused here, although the customer lookup does accept a phone number given as a number.
  for (const auto& [body, status] :
       std::vector<std::pair<std::string, int>>{{R"({"address":"203.0.113.7"})", 200},
                                                {R"({"ip":""})", 200},
                                                {R"({"ip":null})", 200},
                                                {R"({"ip":2030})", 200},
                                                {"203.0.113.7", 200},
                                                {R"({"ip":"203.0.113.7"})", 503}}) {
    // Forgetting in each round makes the count of 1 below mean this round's echo request and
    // nothing after it.
    forget();
    answer("/", body, status);
    EXPECT_EQ(QCoro::waitFor(client.checkIp()), std::nullopt) << body;
    EXPECT_EQ(seen().size(), 1u) << body;
  }
}

TEST_F(KeloTest, SaveComputerSendsTheMachineAndReadsItsId) {
  const std::string path = "/index.php/api/saveComputer";
  // The id may come as an object with an "id" inside, as a string or as a number; the replies in
  // this test cover the three forms, and the client returns text for each.
  answer(path, R"({"success":true,"id_computer":{"id":4711}})");
  const SystemInfo info{"Intel Core i7", "2.8 GHz", "16 GB", "Windows 11 Pro", "22631"};
  EXPECT_EQ(
      QCoro::waitFor(client.saveComputer("DESK-01", "12345", info, "ann@example.com", "wk-1")),
      "4711");
  EXPECT_EQ(last().method, "GET");
  EXPECT_EQ(last().path, path);
  EXPECT_EQ(last().params.size(), 1u);
  // The machine name goes out twice, under machineName and computerName.
  EXPECT_EQ(last().data().dump(),
            R"({"machineName":"DESK-01","computerName":"DESK-01","wkey":"wk-1","bhTag":"12345",)"
            R"("username":"ann@example.com","cpu":"Intel Core i7","cpuSpeed":"2.8 GHz",)"
            R"("ramCapacity":"16 GB","os":"Windows 11 Pro","buildVersion":"22631"})");

  // Optional values and empty machine facts are left out.
  answer(path, R"({"id_computer":"88"})");
  EXPECT_EQ(
      QCoro::waitFor(client.saveComputer(
          "DESK-01", std::nullopt, SystemInfo{"", "", "8 GB", "", ""}, "DESK-01", std::nullopt)),
      "88");
  EXPECT_EQ(last().data().dump(),
            R"({"machineName":"DESK-01","computerName":"DESK-01","username":"DESK-01",)"
            R"("ramCapacity":"8 GB"})");

  // An object without "id", a null and a missing field give no id, even when the reply reports
  // success.
  const std::pair<const char*, std::optional<std::string>> replies[] = {
      {R"({"id_computer":17})", "17"},
      {R"({"id_computer":{"other":1}})", std::nullopt},
      {R"({"id_computer":null})", std::nullopt},
      {R"({"success":true})", std::nullopt},
  };
  for (const auto& [body, id] : replies) {
    answer(path, body);
    EXPECT_EQ(QCoro::waitFor(client.saveComputer("D", std::nullopt, {}, "u", std::nullopt)), id)
        << body;
  }

  // The body holds a usable id, but the status of 500 outranks it. The log line names the call and
  // the status and leaves out the tag and the user.
  answer(path, R"({"id_computer":"1"})", 500);
  const auto [none, out] =
      printed([&] { return client.saveComputer("D", "99", {}, "ann@example.com", std::nullopt); });
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(out, "[KELO] saveComputer failed: HTTP 500\n");
}

TEST_F(KeloTest, SaveComputerRecordSendsTheDrive) {
  const std::string path = "/index.php/api/saveComputerRecord";
  // No reply is scripted, so the default success answers.
  EXPECT_EQ(QCoro::waitFor(
                client.saveComputerRecord("4711", drive(), "12345", "ann@example.com", "wk-1")),
            true);
  EXPECT_EQ(last().path, path);
  // No health percentage: no "driveHealth".
  EXPECT_EQ(last().data().dump(),
            R"({"driveLetter":"C:","serial":"S5Y1NX0","model":"Samsung SSD 870",)"
            R"("totalCapacity":"1.00","freeSpace":"0.30","driveType":"sataSsd","isTooFull":true,)"
            R"("usedPercent":"70.00","status":"caution","temperature":41,"wkey":"wk-1",)"
            R"("id_computer":"4711","bhTag":"12345","username":"ann@example.com"})");

  // With a health percentage set, driveHealth appears, and 87.456 rounds to "87.46". The absent
  // id, tag and key drop out of the JSON.
  DriveInfo rated = drive();
  rated.healthPercent = 87.456;
  rated.type = DriveType::nvme;
  rated.status = HealthStatus::good;
  answer(path, R"({"success":false,"msg":"update"})");
  // "msg":"update" does not count as success for this call; the model saves accept it.
  EXPECT_EQ(QCoro::waitFor(
                client.saveComputerRecord(std::nullopt, rated, std::nullopt, "u", std::nullopt)),
            false);
  EXPECT_EQ(last().data().dump(),
            R"({"driveLetter":"C:","serial":"S5Y1NX0","model":"Samsung SSD 870",)"
            R"("totalCapacity":"1.00","freeSpace":"0.30","driveType":"nvme","isTooFull":true,)"
            R"("usedPercent":"70.00","status":"good","temperature":41,"driveHealth":"87.46",)"
            R"("username":"u"})");

  // An unreadable reply gives none, which differs from the false of a readable refusal, and the
  // log line names the drive letter.
  answer(path, "<html>oops</html>");
  const auto [none, out] =
      printed([&] { return client.saveComputerRecord("1", drive(), "12345", "u", "k"); });
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(out, "[KELO] saveComputerRecord failed (drive C:): response is not JSON\n");
}

TEST_F(KeloTest, SaveBatterySendsTheDetailAndReadsItsId) {
  const std::string path = "/index.php/api/saveBattery";
  answer(path, R"({"success":true,"batteryId":31})");
  EXPECT_EQ(QCoro::waitFor(client.saveBattery(battery(), "4711", "ann@example.com", "wk-1")), "31");
  EXPECT_EQ(last().path, path);
  // computerId is the text "4711" turned into a number.
  EXPECT_EQ(last().data().dump(),
            R"({"batteryDetail":{"designCapacity":50000,"fullChargeCapacity":46750,)"
            R"("batteryHealth":93.5,"cycleCount":120,"chargeRate":120,"computerId":4711},)"
            R"("wkey":"wk-1","username":"ann@example.com"})");

  // An id that is not a number is sent as 0, while a missing id leaves the field out altogether.
  EXPECT_EQ(QCoro::waitFor(client.saveBattery(battery(), "PC-7", "u", std::nullopt)), "31");
  EXPECT_EQ(last().data()["batteryDetail"]["computerId"], 0);
  EXPECT_EQ(QCoro::waitFor(client.saveBattery(battery(), std::nullopt, "u", std::nullopt)), "31");
  EXPECT_FALSE(last().data()["batteryDetail"].contains("computerId"));
  EXPECT_EQ(last().data().dump(),
            R"({"batteryDetail":{"designCapacity":50000,"fullChargeCapacity":46750,)"
            R"("batteryHealth":93.5,"cycleCount":120,"chargeRate":120},"username":"u"})");

  // An id counts only together with "success":true. The refusals carry a batteryId and still give
  // none, and a success without an id gives none too. None of these replies is logged.
  for (const char* body : {R"({"success":false,"batteryId":31})", R"({"success":true})",
                           R"({"success":false,"msg":"insert","batteryId":31})"}) {
    answer(path, body);
    const auto [id, out] =
        printed([&] { return client.saveBattery(battery(), "1", "u", std::nullopt); });
    EXPECT_EQ(id, std::nullopt) << body;
    EXPECT_EQ(out, "") << body;
  }
}

TEST_F(KeloTest, SaveBatteryRecordPostsAnEncodedForm) {
  const std::string path = "/index.php/api/saveBatteryRecord";
  EXPECT_EQ(QCoro::waitFor(client.saveBatteryRecord(battery(), "31")), true);
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(last().path, path);
  EXPECT_EQ(last().contentType, "application/x-www-form-urlencoded");
  // A good battery is sent as chargingStatus 2 and the caution one below as 1. Health has two
  // decimals, so 93.5 becomes 93.50 and 66.666 becomes 66.67.
  EXPECT_EQ(last().body, "id_battery=31&chargingStatus=2&remainingCapacity=46750&health=93.50");

  BatteryInfo worn = battery();
  worn.status = HealthStatus::caution;
  worn.capacityPercent = 66.666;
  answer(path, R"({"success":false,"msg":"update"})");
  EXPECT_EQ(QCoro::waitFor(client.saveBatteryRecord(worn, "31")), false);
  EXPECT_EQ(last().body, "id_battery=31&chargingStatus=1&remainingCapacity=46750&health=66.67");

  // An id that looks like more fields stays one value.
  EXPECT_EQ(QCoro::waitFor(client.saveBatteryRecord(battery(), "31&health=1 0")), false);
  // The & is sent as %26, the = as %3D and the space as +. Unescaped, the id would add a second
  // health field to the form.
  EXPECT_EQ(last().body,
            "id_battery=31%26health%3D1+0&chargingStatus=2&remainingCapacity=46750&health=93.50");
  // Checks the same request from the receiving side: after decoding there is one health field, and
  // the id comes back character for character.
  const auto fields = last().params;
  EXPECT_EQ(fields.count("health"), 1u);
  EXPECT_EQ(fields.find("id_battery")->second, "31&health=1 0");
}

TEST_F(KeloTest, ModelSavesPostTheDataFieldAndAcceptInsertOrUpdate) {
  const std::string laptop = "/index.php/api/saveLaptopModel";
  const std::string model = "/index.php/api/saveBatteryModel";

  EXPECT_EQ(QCoro::waitFor(client.saveLaptopModel("12", "ThinkPad T14 & Co")), true);
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(last().contentType, "application/x-www-form-urlencoded");
  // Decoded, this start reads data={"id_computer":12, so the JSON is escaped as one form value and
  // the & in the model name cannot split it.
  EXPECT_THAT(last().body, ::testing::StartsWith("data=%7B%22id_computer%22%3A12%2C"));
  EXPECT_EQ(last().data().dump(), R"({"id_computer":12,"laptopModel":"ThinkPad T14 & Co"})");

  EXPECT_EQ(
      QCoro::waitFor(client.saveBatteryModel("LGC", "5B10W13975", "5B10W13975", "1234", "12a")),
      true);
  EXPECT_EQ(last().path, model);
  // An id of digits goes out as a number, as in the laptop call above. "12a" is kept as text,
  // where saveBattery would send 0.
  EXPECT_EQ(last().data().dump(),
            R"({"id_computer":"12a","batteryModel":"5B10W13975","batteryName":"5B10W13975",)"
            R"("batteryManufacturer":"LGC","batterySerialNumber":"1234"})");
  // Empty strings are treated like missing ones: the manufacturer and serial number are left out.
  EXPECT_EQ(QCoro::waitFor(client.saveBatteryModel("", "M", std::nullopt, "", "12")), true);
  EXPECT_EQ(last().data().dump(), R"({"id_computer":12,"batteryModel":"M"})");

  // The hardware verdict.
  const std::pair<const char*, bool> verdicts[] = {
      {R"({"success":true})", true},
      {R"({"success":false,"msg":"update"})", true},
      {R"({"success":false,"msg":"insert"})", true},
      {R"({"success":false,"msg":"Update"})", false},
      {R"({"msg":"exists"})", false},
  };
  // Either "success":true or a msg of exactly "update" or "insert" counts as saved. Case matters,
  // so "Update" fails. Both calls are held to the same table.
  for (const auto& [body, ok] : verdicts) {
    answer(laptop, body);
    answer(model, body);
    EXPECT_EQ(QCoro::waitFor(client.saveLaptopModel("12", "T14")), ok) << body;
    EXPECT_EQ(QCoro::waitFor(
                  client.saveBatteryModel(std::nullopt, "M", std::nullopt, std::nullopt, "12")),
              ok)
        << body;
  }

  // Missing id or model: nothing is sent.
  forget();
  // An empty id or model counts as missing. Without one of them the record could not be matched,
  // so the call ends with none before any request.
  EXPECT_EQ(QCoro::waitFor(client.saveLaptopModel(std::nullopt, "T14")), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(client.saveLaptopModel("", "T14")), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(client.saveLaptopModel("12", "")), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(client.saveBatteryModel("A", std::nullopt, "N", "S", "12")),
            std::nullopt);
  EXPECT_EQ(QCoro::waitFor(client.saveBatteryModel("A", "", "N", "S", "12")), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(client.saveBatteryModel("A", "M", "N", "S", std::nullopt)),
            std::nullopt);
  EXPECT_THAT(seen(), IsEmpty());

  // The text null is valid JSON but no object, so it gets its own log reason, apart from a bad
  // status.
  answer(laptop, "{}", 502);
  answer(model, "null");
  EXPECT_EQ(printed([&] { return client.saveLaptopModel("12", "T14"); }).second,
            "[KELO] saveLaptopModel failed: HTTP 502\n");
  EXPECT_EQ(printed([&] { return client.saveBatteryModel("A", "M", "N", "S", "12"); }).second,
            "[KELO] saveBatteryModel failed: response is not a JSON object\n");
}

TEST_F(KeloTest, SlowAndUnreachableServicesGiveNoneWithoutAddressesInTheLog) {
  answer("/index.php/api/saveComputer", Answer{200, "", "", true});
  const auto [slow, slowOut] = printed(
      [&] { return client.saveComputer("DESK-01", "12345", {}, "ann@example.com", "wk-1"); });
  EXPECT_EQ(slow, std::nullopt);
  // The line gives the nominal 30 s, although the time scale of 0.05 makes the client give up
  // after 1.5 s.
  EXPECT_EQ(slowOut, "[KELO] saveComputer failed: no response within 30 s\n");

  // The lookup has a time limit as well; otherwise this call would last until the server let go.
  answer("/account/api/scripts/getCustomerCV", Answer{200, "", "", true});
  EXPECT_EQ(QCoro::waitFor(client.lookupCustomerByBhTag("12345")), std::nullopt);

  const QByteArray refused = "http://127.0.0.1:" + QByteArray::number(test::refusedPort());
  // Replaces the fixture's address until the test ends. The existing client picks it up with its
  // next call.
  test::ScopedEnv records("CORVELL_KELO_RECORDS_URL", refused);
  const auto [gone, goneOut] = printed(
      [&] { return client.saveComputerRecord("1", drive(), "12345", "ann@example.com", "wk-1"); });
  EXPECT_EQ(gone, std::nullopt);
  EXPECT_EQ(goneOut,
            "[KELO] saveComputerRecord failed (drive C:): network error ConnectionRefusedError\n");
  const std::string everything = slowOut + goneOut;
  // Pieces of what the two calls sent or connected to: the host, the parameter name, the tag, the
  // user, the key and the machine name. Any one of them in the output means that a URL or a
  // request body reached the log.
  for (const char* secret : {"127.0.0.1", "data", "12345", "ann@example.com", "wk-1", "DESK"})
    EXPECT_THAT(everything, Not(HasSubstr(secret)));
}

TEST_F(KeloTest, CloseEndsRunningAndLaterRequests) {
  answer("/index.php/api/saveComputer", Answer{200, "", "", true});
  // Close once the request is on its way.
  QTimer::singleShot(50, [this] { client.close(); });
  // The timer fires inside waitFor's event loop, at 50 ms and so long before the 1.5 s limit,
  // while the server is holding the reply.
  const auto [id, out] =
      printed([&] { return client.saveComputer("D", std::nullopt, {}, "u", std::nullopt); });
  EXPECT_EQ(id, std::nullopt);
  // Just the start of the line is fixed; the reason after it is left open.
  EXPECT_THAT(out, HasSubstr("[KELO] saveComputer failed: "));

  // Closing is lasting: later calls give none and send nothing. Forgetting first keeps the
  // interrupted request out of that check.
  forget();
  EXPECT_EQ(QCoro::waitFor(client.checkIp()), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(client.saveBatteryRecord(battery(), "31")), std::nullopt);
  EXPECT_THAT(seen(), IsEmpty());
}

}  // namespace
}  // namespace corvell
