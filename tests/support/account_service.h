#pragma once

// The maker's customer-account service and report service on one loopback server, for the
// filing and the report upload: records every request, answers like the real service, and
// can be scripted per drive record. The service addresses point at it for the object's life.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace corvell::test {

class FakeAccountService {
 public:
  struct Call {
    std::string path;            // "/index.php/api/saveComputer", ...
    nlohmann::ordered_json data;  // the "data" field (query or form), parsed; null when none
    std::string body;
  };

  FakeAccountService();
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  // The answer to a drive record: `attempt` counts from 1 per drive letter. Default success.
  void onDriveRecord(std::function<nlohmann::ordered_json(const std::string& letter, int attempt)>
                         answer);
  // Every later call of `name` ("saveComputer", "saveBattery", ...) is answered with HTTP 500,
  // which the client takes as no answer.
  void failCall(const std::string& name);
  // Report uploads are answered with every report's id accepted (by default none is).
  void acceptReports();
  // Every record request waits this long before its answer.
  void delayRecords(std::chrono::milliseconds delay);
  // Every report upload waits this long before its answer.
  void delayReports(std::chrono::milliseconds delay);

  std::vector<Call> calls() const;
  // The paths of the account calls in order, without the "/index.php/api/" prefix.
  std::vector<std::string> accountCalls() const;
  int reportPosts() const;
  int maxConcurrentReportPosts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::function<nlohmann::ordered_json(const std::string&, int)> driveAnswer_;
  std::map<std::string, int> attempts_;
  std::set<std::string> failing_;
  bool acceptReports_ = false;
  std::chrono::milliseconds recordDelay_{0};
  std::chrono::milliseconds reportDelay_{0};
  int reportPosts_ = 0;
  int reportsRunning_ = 0;
  int maxReportsRunning_ = 0;
  LoopbackServer server_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace corvell::test
