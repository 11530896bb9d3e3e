/*
 * Stands in for the account and report web services during a test. One handler takes every GET and
 * POST: under mutex_ it logs the call, picks the answer and copies the delay, then it sleeps and
 * replies with the lock released. The setters and getters take the same mutex, so a test can
 * script answers and read results while requests are running.
 */
#include "support/account_service.h"

#include <map>
#include <thread>

namespace corvell::test {

namespace {
const std::string kApi = "/index.php/api/";
}

FakeAccountService::FakeAccountService() {
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Call call{req.path, nullptr, req.body};
    if (req.has_param("data")) {
      call.data = nlohmann::ordered_json::parse(req.get_param_value("data"), nullptr, false);
    }
    nlohmann::ordered_json answer = {{"success", true}};
    std::chrono::milliseconds delay{0};
    bool report = false;
    {
      std::lock_guard lock(mutex_);
      // Logged before the failure check, so a call answered with 500 still shows up in calls().
      calls_.push_back(call);
      // rfind at position 0 is a prefix test: "/index.php/api/saveBattery" is looked up as
      // "saveBattery". The early return skips both the delay and the attempt count.
      if (req.path.rfind(kApi, 0) == 0 && failing_.contains(req.path.substr(kApi.size()))) {
        res.status = 500;
        res.set_content("Internal Server Error", "text/plain");
        return;
      }
      if (req.path == kApi + "saveComputer") {
        answer = {{"success", true}, {"id_computer", "42"}};
      } else if (req.path == kApi + "saveBattery") {
        answer = {{"success", true}, {"batteryId", "7"}};
      } else if (req.path == kApi + "saveComputerRecord") {
        const std::string letter = call.data.value("driveLetter", "");
        const int attempt = ++attempts_[letter];
        // Runs with mutex_ held: the callback must not call back into this object, whose methods
        // would lock the same non-recursive mutex again.
        if (driveAnswer_) answer = driveAnswer_(letter, attempt);
      } else if (req.path == "/api/cv3/assessment-report") {
        report = true;
        ++reportPosts_;
        maxReportsRunning_ = std::max(maxReportsRunning_, ++reportsRunning_);
        answer = {{"accepted", nlohmann::ordered_json::array()}};
        const auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
        // A body that is not JSON parses to a discarded value without throwing, fails is_object()
        // and leaves "accepted" empty.
        if (acceptReports_ && body.is_object() && body.contains("reports")) {
          for (const auto& report : body["reports"])
            answer["accepted"].push_back(report.value("reportId", ""));
        }
      }
      delay = report ? reportDelay_ : recordDelay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (report) {
      // Counted down before the reply goes out, so a client that posts one report after the other
      // is not seen as two at once.
      std::lock_guard lock(mutex_);
      --reportsRunning_;
    }
    res.set_content(answer.dump(), "application/json");
  };
  server_.server().Get(".*", handle);
  server_.server().Post(".*", handle);
  server_.start();
  const QByteArray base = server_.baseUrl().toLocal8Bit();
  for (const char* name : {"CORVELL_KELO_SITE_URL", "CORVELL_KELO_API_URL",
                           "CORVELL_KELO_RECORDS_URL", "CORVELL_REPORT_URL"}) {
    env_.push_back(std::make_unique<ScopedEnv>(name, base));
  }
}

// Members go in reverse order: the env_ guards first, then server_, and after it the mutex and
// data its handler uses.
FakeAccountService::~FakeAccountService() = default;

void FakeAccountService::onDriveRecord(
    std::function<nlohmann::ordered_json(const std::string&, int)> answer) {
  std::lock_guard lock(mutex_);
  driveAnswer_ = std::move(answer);
}

void FakeAccountService::failCall(const std::string& name) {
  std::lock_guard lock(mutex_);
  failing_.insert(name);
}

void FakeAccountService::acceptReports() {
  std::lock_guard lock(mutex_);
  acceptReports_ = true;
}

void FakeAccountService::delayRecords(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  recordDelay_ = delay;
}

void FakeAccountService::delayReports(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  reportDelay_ = delay;
}

std::vector<FakeAccountService::Call> FakeAccountService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeAccountService::accountCalls() const {
  std::vector<std::string> paths;
  // calls() returns a copy made under the lock, so mutex_ must not be held here.
  for (const Call& call : calls()) {
    if (call.path.rfind(kApi, 0) == 0) paths.push_back(call.path.substr(kApi.size()));
  }
  return paths;
}

int FakeAccountService::reportPosts() const {
  std::lock_guard lock(mutex_);
  return reportPosts_;
}

int FakeAccountService::maxConcurrentReportPosts() const {
  std::lock_guard lock(mutex_);
  return maxReportsRunning_;
}

}  // namespace corvell::test
