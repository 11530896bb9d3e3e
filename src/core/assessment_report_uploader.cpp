#include "core/assessment_report_uploader.h"

#include <qcoro/qcoronetworkreply.h>

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/drive_assessment_report.h"
#include "core/http_exchange.h"
#include "core/settings.h"
#include "core/time_scale.h"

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
  std::vector<DriveAssessmentReport> batch;
  try {
    batch = DriveAssessmentReportStore::loadReports();
  } catch (const std::exception&) {
    qCDebug(lcReportUpload) << "[Reports] upload skipped: report store unavailable";
    co_return 0;
  }
  if (batch.empty()) co_return 0;
  if (batch.size() > static_cast<size_t>(kBatchSize)) batch.resize(kBatchSize);

  // Declared before the reply so the reply goes first; destroying the manager closes the client.
  QNetworkAccessManager client;
  std::unique_ptr<QNetworkReply> reply;
  int removed = 0;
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

    reply.reset(client.post(request, QByteArray::fromStdString(payload)));
    const bool finished = co_await qCoro(reply.get()).waitForFinished(scaled(kExchangeLimit));
    if (!finished) {
      reply->abort();
      qCDebug(lcReportUpload) << "[Reports] upload timed out";
      co_return 0;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
      qCDebug(lcReportUpload) << "[Reports] upload failed: network error" << int(reply->error())
                              << "status" << status;
      co_return 0;
    }
    const QByteArray answer = reply->readAll();
    const auto accepted = parseAcceptedIds(answer.toStdString());
    if (accepted.empty()) co_return 0;

    // Each removal loads the store afresh: reports stored during the wait stay, and a drive whose
    // report was replaced meanwhile (another reportedAt) keeps the newer one.
    for (const auto& report : batch) {
      if (!accepted.contains(report.reportId())) continue;
      if (DriveAssessmentReportStore::removeReport(report)) ++removed;
    }
  } catch (const std::exception&) {
    qCDebug(lcReportUpload) << "[Reports] upload abandoned after" << removed << "removals";
    co_return 0;
  }
  co_return removed;
}

}  // namespace corvell
