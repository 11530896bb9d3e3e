/*
 * Runs the uploader against a real report store in a temporary folder and a loopback server that
 * records what arrives. A typical test fills the store, sets respond to script the answer, calls
 * upload() and compares the returned count, the requests and the reports still stored. The rule
 * behind most of it is that a report leaves the store only when a 2xx answer lists its id;
 * otherwise it stays pending for a later call. The server's threads call respond without the lock,
 * so a test sets it before it starts an upload.
 */
#include "core/service/report_uploader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QLoggingCategory>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/model/assessment_report.h"
#include "core/store/report_store.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono;

// Equal arguments give equal reports because the time is fixed and not read from the clock, so
// tests can rebuild a report and compare it whole. The minute moves the time on from 09:00:
// report("SER1", 30) is the same drive half an hour later.
DriveAssessmentReport report(const std::string& serial, int minute = 0) {
  DriveAssessmentReport r;
  r.driveModel = "WDC WD10EZEX";
  r.driveSerial = serial;
  r.capacityBytes = 1000204886016;
  r.interfaceType = "HDD";
  r.reasonCodes = {reason_codes::kWeakSmartAttrs};
  r.machineName = "Front-Desk";
  r.appVersion = "3.0.55";
  r.reportedAt = Timestamp(sys_days{year{2025} / 3 / 7}.time_since_epoch() + 9h + minutes(minute));
  return r;
}

// Serials run from SER0 upwards in list order, so a serial also tells a report's place. Nothing is
// saved here; the caller does that.
std::vector<DriveAssessmentReport> storeOf(int count) {
  std::vector<DriveAssessmentReport> reports;
  for (int i = 0; i < count; ++i) reports.push_back(report("SER" + std::to_string(i)));
  return reports;
}

// SetUp fills this by position, so the order of the fields must match the list there.
struct Captured {
  std::string method, path, contentType, key, body;
};

// The report service on 127.0.0.1: records what it gets and answers through `respond`.
class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the expected path has a handler. A post to another path would not be recorded and would
    // get httplib's 404.
    server.server().Post(
        AssessmentReportUploader::kEndpointPath,
        [this](const httplib::Request& req, httplib::Response& res) {
          {
            // The lock covers the recording alone, so a slow respond does not hold it.
            std::lock_guard lock(mutex);
            requests.push_back({req.method, req.path, req.get_header_value("Content-Type"),
                                req.get_header_value("X-CV3-Report-Key"), req.body});
          }
          respond(req, res);
        });
    server.start();
    // The port is known once the server runs, which is why url is an optional filled here. Tests
    // call emplace again to move the address; that destroys the old setting before it makes the
    // new one.
    url.emplace("CORVELL_REPORT_URL", server.baseUrl().toUtf8());
  }

  int upload() { return QCoro::waitFor(AssessmentReportUploader::uploadPending()); }

  // Reads the store afresh on each call and keeps its order, so tests see what was really written.
  std::vector<std::string> storedSerials() {
    std::vector<std::string> serials;
    for (const auto& r : DriveAssessmentReportStore::loadReports())
      serials.push_back(r.driveSerial);
    return serials;
  }

  // Confirms exactly the ids found in the request, so a report that was stored but not sent is
  // never confirmed by it.
  static std::string acceptAll(const httplib::Request& req) {
    const auto body = ordered_json::parse(req.body);
    ordered_json ids = ordered_json::array();
    for (const auto& r : body["reports"]) ids.push_back(r["reportId"]);
    return ordered_json{{"accepted", ids}}.dump();
  }

  test::TempDir dir;
  test::ScopedEnv dataDir{"CORVELL_DATA_DIR", dir.filePath("data").toUtf8()};
  // With no key given, the uploader sends its built-in one, which the upload form test expects.
  test::ScopedEnv key{"CORVELL_REPORT_KEY", std::nullopt};
  std::optional<test::ScopedEnv> url;
  std::mutex mutex;
  std::vector<Captured> requests;
  std::function<void(const httplib::Request&, httplib::Response&)> respond =
      [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(acceptAll(req), "application/json");
      };
  test::LoopbackServer server;  // last: stops before the state its handler touches goes
};

// A machine that could not reach the service for a long time: a thousand pending reports load
// whole and go out ten per call, each call one request, the confirmed ones forgotten and the rest
// kept in order. (Every removal rewrites the whole store, so draining all of them takes a hundred
// calls of about a second each; a few show the behaviour.)
TEST_F(UploaderTest, AThousandPendingReportsGoOutTenPerCall) {
  const auto stored = storeOf(1000);
  DriveAssessmentReportStore::saveReports(stored);
  ASSERT_EQ(DriveAssessmentReportStore::loadReports().size(), 1000u);

  for (int call = 1; call <= 3; ++call) {
    ASSERT_EQ(upload(), 10) << "call " << call;
    // Read without the lock: the handler records before it answers, and upload() has returned.
    ASSERT_EQ(requests.size(), static_cast<size_t>(call));
    const auto body = ordered_json::parse(requests.back().body);
    ASSERT_EQ(body["reports"].size(), 10u);
    // The second call must start where the first stopped: for call 2 and k 3 the index is 13.
    for (int k = 0; k < 10; ++k)
      EXPECT_EQ(body["reports"][k]["driveSerial"], stored[(call - 1) * 10 + k].driveSerial);
  }
  const auto left = DriveAssessmentReportStore::loadReports();
  // Three calls of ten leave 970, from SER30 to SER999, so reports are taken from the front and
  // the order is kept.
  ASSERT_EQ(left.size(), 970u);
  EXPECT_EQ(left.front().driveSerial, "SER30");
  EXPECT_EQ(left.back().driveSerial, "SER999");
}

// Covers a store that was never written and one that was written empty.
TEST_F(UploaderTest, EmptyStoreSendsNothing) {
  EXPECT_EQ(upload(), 0);
  DriveAssessmentReportStore::saveReports({});
  EXPECT_EQ(upload(), 0);
  EXPECT_TRUE(requests.empty());
}

TEST_F(UploaderTest, PostsFirstTenInUploadFormAndForgetsAccepted) {
  const auto reports = storeOf(12);
  DriveAssessmentReportStore::saveReports(reports);

  EXPECT_EQ(upload(), 10);
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"SER10", "SER11"}));

  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/api/cv3/assessment-report");
  EXPECT_EQ(req.contentType, "application/json");
  EXPECT_EQ(req.key, "qv9-submission-shared-7193");
  const auto body = ordered_json::parse(req.body);
  // Parsing keeps the field order, so dumping again gives the same text only if the body held no
  // extra spaces or line breaks.
  EXPECT_EQ(req.body, body.dump());  // compact
  ordered_json expected = ordered_json::array();
  for (int i = 0; i < 10; ++i) expected.push_back(reports[i].toUploadJson());
  EXPECT_EQ(body, (ordered_json{{"reports", expected}}));
  // report() sets this machine name and the store keeps it, but the upload form must not carry it.
  EXPECT_EQ(req.body.find("Front-Desk"), std::string::npos);

  // The next call takes the rest.
  EXPECT_EQ(upload(), 2);
  EXPECT_TRUE(storedSerials().empty());
}

TEST_F(UploaderTest, RemovesOnlyWhatA2xxAnswerConfirms) {
  const auto reports = storeOf(3);
  const std::string id0 = reports[0].reportId(), id2 = reports[2].reportId();
  struct Case {
    int status;
    std::string body;
    int removed;
    std::vector<std::string> left;
  };
  // The first rows are 200 answers without a usable list: missing, a string, an object, a bare
  // array, not JSON, or empty. The 201 row mixes two real ids with a number and an unknown id,
  // which are passed over, so SER1 alone stays. The 500 and 302 rows list a valid id and still
  // remove nothing.
  const std::vector<Case> cases = {
      {200, "{}", 0, {"SER0", "SER1", "SER2"}},
      {200, R"({"accepted":")" + id0 + "\"}", 0, {"SER0", "SER1", "SER2"}},
      {200, R"({"accepted":{"id":")" + id0 + "\"}}", 0, {"SER0", "SER1", "SER2"}},
      {200, "[\"" + id0 + "\"]", 0, {"SER0", "SER1", "SER2"}},
      {200, "<html>ok</html>", 0, {"SER0", "SER1", "SER2"}},
      {200, R"({"accepted":[]})", 0, {"SER0", "SER1", "SER2"}},
      {201,
       R"({"accepted":[")" + id0 + R"(", 42, "ffffffffffffffff", ")" + id2 + "\"]}",
       2,
       {"SER1"}},
      {500, R"({"accepted":[")" + id0 + "\"]}", 0, {"SER0", "SER1", "SER2"}},
      {302, R"({"accepted":[")" + id0 + "\"]}", 0, {"SER0", "SER1", "SER2"}},
  };
  for (const auto& c : cases) {
    // Filled again in each round, because the 201 case removes two reports.
    DriveAssessmentReportStore::saveReports(reports);
    respond = [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    };
    EXPECT_EQ(upload(), c.removed) << c.status << " " << c.body;
    EXPECT_EQ(storedSerials(), c.left) << c.status << " " << c.body;
  }
}

TEST_F(UploaderTest, SlowOrRefusedExchangeRemovesNothing) {
  test::ScopedTimeScale fast(0.01);  // 6 s -> 60 ms
  DriveAssessmentReportStore::saveReports(storeOf(2));

  // Headers come at once, the body only after the limit: the limit covers the whole exchange.
  respond = [](const httplib::Request& req, httplib::Response& res) {
    // The text is copied into the provider, which runs after this handler has returned and its
    // local variables are gone.
    const std::string answer = acceptAll(req);
    res.set_chunked_content_provider("application/json", [answer](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(400ms);
      sink.write(answer.data(), answer.size());
      sink.done();
      return true;
    });
  };
  // The late body would confirm both reports, so a limit that ended with the headers would give 2
  // here.
  EXPECT_EQ(upload(), 0);
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"SER0", "SER1"}));

  url.emplace("CORVELL_REPORT_URL",
              QStringLiteral("http://127.0.0.1:%1").arg(test::refusedPort()).toUtf8());
  EXPECT_EQ(upload(), 0);
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"SER0", "SER1"}));
}

TEST_F(UploaderTest, ReportsStoredDuringTheExchangeSurviveIt) {
  DriveAssessmentReportStore::saveReports(storeOf(3));
  // While the request is in flight another scan stores a new drive and a newer SER1 report.
  respond = [](const httplib::Request& req, httplib::Response& res) {
    DriveAssessmentReportStore::appendReport(report("SER9"));
    DriveAssessmentReportStore::appendReport(report("SER1", 30));
    res.set_content(acceptAll(req), "application/json");
  };
  // The answer confirms the three reports sent, but the count is 2. The newer SER1 report has
  // already replaced the sent one and has an id of its own, so the confirmation does not touch it.
  EXPECT_EQ(upload(), 2);
  const auto left = DriveAssessmentReportStore::loadReports();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], report("SER9"));
  EXPECT_EQ(left[1], report("SER1", 30));
}

TEST_F(UploaderTest, UnusableDataFolderGivesZero) {
  // A plain file stands where a folder is needed, so the data folder below it cannot be created.
  test::writeFile(dir.filePath("plain-file"), "x");
  test::ScopedEnv blocked("CORVELL_DATA_DIR", dir.filePath("plain-file/data").toUtf8());
  EXPECT_EQ(upload(), 0);
  EXPECT_TRUE(requests.empty());
}

// Failures are logged on the developer channel by kind and status only.
QStringList* gLogLines = nullptr;
// qInstallMessageHandler takes a plain function, which cannot capture, so the lines go through a
// global pointer. While it is null, messages are dropped.
void collectLog(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (gLogLines) gLogLines->append(message);
}

TEST_F(UploaderTest, LogLinesHoldNeitherKeyNorAddress) {
  test::ScopedEnv secret("CORVELL_REPORT_KEY", "k-7f3e-secret");
  // Not shorter: the one request must reach the loopback server in time on a loaded machine.
  test::ScopedTimeScale fast(0.05);
  QStringList lines;
  gLogLines = &lines;
  // Turns on debug output for the report categories, so that the failure lines reach the handler.
  QLoggingCategory::setFilterRules(QStringLiteral("corvell.reports.*.debug=true"));
  const auto previous = qInstallMessageHandler(collectLog);

  DriveAssessmentReportStore::saveReports(storeOf(1));
  respond = [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("busy", "text/plain");
  };
  EXPECT_EQ(upload(), 0);
  url.emplace("CORVELL_REPORT_URL",
              QStringLiteral("http://127.0.0.1:%1").arg(test::refusedPort()).toUtf8());
  EXPECT_EQ(upload(), 0);

  // Undone before the assertions: a failed ASSERT leaves the test at once, and the handler would
  // then write through a pointer to the destroyed lines.
  qInstallMessageHandler(previous);
  QLoggingCategory::setFilterRules(QString());
  gLogLines = nullptr;
  // The 503 exchange reached the server and the refused one did not, yet each must leave one log
  // line.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].key, "k-7f3e-secret");
  EXPECT_EQ(lines.size(), 2);
  for (const auto& line : lines) {
    EXPECT_FALSE(line.contains(QStringLiteral("k-7f3e"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("127.0.0.1"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("assessment-report"))) << line.toStdString();
  }
  EXPECT_TRUE(lines[0].contains(QStringLiteral("503"))) << lines[0].toStdString();
}

TEST(ParseAcceptedIds, TakesTextFormsOfAnAcceptedArrayOnly) {
  using Ids = std::set<std::string>;
  // Elements that are not strings count by their JSON text, so 123 and null become "123" and
  // "null".
  EXPECT_EQ(AssessmentReportUploader::parseAcceptedIds(R"({"accepted":["a1",123,1.5,true,null]})"),
            (Ids{"a1", "123", "1.5", "true", "null"}));
  // Anything but an object with an array under "accepted" gives an empty set, and the name is
  // case-sensitive.
  for (const char* body : {"", "garbage", "{}", "[]", R"({"accepted":"a1"})",
                           R"({"accepted":{"0":"a1"}})", R"({"Accepted":["a1"]})", "null"})
    EXPECT_TRUE(AssessmentReportUploader::parseAcceptedIds(body).empty()) << body;
  // An id nested far deeper than any real answer would overflow the stack when printed.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // The whole answer is refused, so the ordinary id "a1" before the deep element is not accepted
  // either.
  EXPECT_TRUE(
      AssessmentReportUploader::parseAcceptedIds(R"({"accepted":["a1",)" + deep + "]}").empty());
}

}  // namespace
}  // namespace corvell
