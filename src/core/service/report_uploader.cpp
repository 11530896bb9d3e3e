#include "core/service/report_uploader.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/base/settings.h"
#include "core/base/time_scale.h"
#include "core/model/assessment_report.h"
#include "core/service/http_exchange.h"
#include "core/store/report_store.h"

namespace corvell {

// Developer channel, off unless enabled: upload failures are silent for the user, and the next
// scan offers the reports again. Lines name the failure kind only, never the address or key.
Q_LOGGING_CATEGORY(lcReportUpload, "corvell.reports.upload", QtWarningMsg)

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {
constexpr auto kExchangeLimit = 6s;  // whole exchange, response body included
}  // namespace

std::set<std::string> AssessmentReportUploader::parseAcceptedIds(const std::string& body) {
  std::set<std::string> ids;
  try {
    const auto doc = parseJsonBody(body);
    if (!doc.is_object()) return ids;
    const auto it = doc.find("accepted");
    if (it == doc.end() || !it->is_array()) return ids;
    for (const auto& element : *it)
      ids.insert(element.is_string() ? element.get<std::string>() : element.dump());
  } catch (const std::exception&) {
    ids.clear();
  }
  return ids;
}

QCoro::Task<int> AssessmentReportUploader::uploadPending() {
  const ReportUploadOutcome outcome = co_await uploadPendingWithOutcome();
  co_return outcome.accepted;
}

QCoro::Task<ReportUploadOutcome> AssessmentReportUploader::uploadPendingWithOutcome() {
  ReportUploadOutcome outcome;
  std::vector<DriveAssessmentReport> batch;
  try {
    batch = DriveAssessmentReportStore::loadReports();
  } catch (const std::exception& e) {
    outcome.failure = std::string("the report store is unavailable: ") + e.what();
    co_return outcome;
  }
  if (batch.empty()) co_return outcome;
  if (batch.size() > static_cast<size_t>(kBatchSize)) batch.resize(kBatchSize);
  outcome.sent = static_cast<int>(batch.size());

  // Destroying the manager closes the client.
  QNetworkAccessManager client;
  try {
    ordered_json body = ordered_json::object();
    body["reports"] = ordered_json::array();
    for (const auto& report : batch) body["reports"].push_back(report.toUploadJson());
    const std::string payload = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);

    const QString base = setting(kUrlSetting, QString::fromLatin1(kDefaultBaseUrl));
    QNetworkRequest request(QUrl(base + QString::fromLatin1(kEndpointPath)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("X-CV3-Report-Key"),
                         setting(kKeySetting, QString::fromLatin1(kDefaultKey)).toUtf8());

    QByteArray verb("POST");
    QByteArray bytes = QByteArray::fromStdString(payload);
    const HttpResult answer =
        co_await httpExchange(&client, request, std::move(verb), std::move(bytes), kExchangeLimit);
    outcome.status = answer.status;
    if (!answer.answered()) {
      outcome.failure = answer.failure.toStdString();
      qCDebug(lcReportUpload).noquote() << "[Reports] upload failed:" << answer.failure;
      co_return outcome;
    }
    if (answer.status < 200 || answer.status > 299) {
      outcome.failure = "HTTP " + std::to_string(answer.status);
      qCDebug(lcReportUpload) << "[Reports] upload failed: status" << answer.status;
      co_return outcome;
    }
    const auto accepted = parseAcceptedIds(answer.body.toStdString());

    // Each removal loads the store afresh: reports stored during the wait stay, and a drive whose
    // report was replaced meanwhile (another reportedAt) keeps the newer one.
    for (const auto& report : batch) {
      if (!accepted.contains(report.reportId())) continue;
      if (DriveAssessmentReportStore::removeReport(report)) ++outcome.accepted;
    }
  } catch (const std::exception& e) {
    outcome.failure = std::string("the report store could not be written: ") + e.what();
    qCDebug(lcReportUpload) << "[Reports] upload abandoned after" << outcome.accepted
                            << "removals";
    // As before: a failure part-way counts nothing.
    outcome.accepted = 0;
  }
  co_return outcome;
}

}  // namespace corvell
