#include "core/service/http_exchange.h"

#include <qcoro/qcoronetworkreply.h>

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <stdexcept>

#include "core/base/json_text.h"
#include "core/base/time_scale.h"

namespace corvell {

namespace {
constexpr const char* kTimedOutProperty = "corvellTimedOut";

QString errorKind(QNetworkReply::NetworkError error) {
  // The reply's errorString() repeats the address; the enum name says enough.
  const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
  return key ? QString::fromLatin1(key) : QString::number(static_cast<int>(error));
}

QString secondsText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return QString::number(ms / 1000);
  return QString::number(static_cast<double>(ms) / 1000.0);
}
}  // namespace

QCoro::Task<HttpResult> httpExchange(QNetworkAccessManager* manager, QNetworkRequest request,
                                     QByteArray verb, QByteArray body,
                                     std::chrono::milliseconds limit) {
  HttpResult result;
  if (!manager) {
    result.failure = QStringLiteral("HTTP client is closed");
    co_return result;
  }
  QPointer<QNetworkReply> reply = manager->sendCustomRequest(request, verb, body);
  if (!reply) {
    result.failure = QStringLiteral("request could not be started");
    co_return result;
  }
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, [r = reply.data()] {
    r->setProperty(kTimedOutProperty, true);
    r->abort();
  });
  timer->start(scaled(limit));

  co_await reply.data();
  if (!reply) {
    result.failure = QStringLiteral("request was dropped");
    co_return result;
  }
  timer->stop();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (reply->property(kTimedOutProperty).toBool()) {
    result.failure = QStringLiteral("no response within %1 s").arg(secondsText(limit));
    result.timedOut = true;
  } else if (status.isValid()) {
    result.status = status.toInt();
    result.body = reply->readAll();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
  } else {
    result.failure = QStringLiteral("network error %1").arg(errorKind(reply->error()));
  }
  reply->deleteLater();
  co_return result;
}

QString decodeHttpBody(const HttpResult& result) {
  QByteArray charset;
  for (const QByteArray& part : result.contentType.split(';')) {
    const QByteArray item = part.trimmed();
    if (item.toLower().startsWith("charset=")) {
      charset = item.mid(8).trimmed();
      if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
        charset = charset.mid(1, charset.size() - 2);
    }
  }
  if (!charset.isEmpty()) {
    QStringDecoder decoder(charset.constData());
    if (decoder.isValid()) return decoder.decode(result.body);
  }
  return QString::fromLatin1(result.body);
}

nlohmann::ordered_json parseJsonBody(const std::string& text) {
  using Json = nlohmann::ordered_json;
  try {
    return parseBoundedJson(text);
  } catch (const std::exception&) {
    return Json(Json::value_t::discarded);
  }
}

QByteArray formEncode(const QString& value) {
  return value.toUtf8().toPercentEncoding(" *", "~").replace(' ', '+');
}

void abortPendingRequests(QNetworkAccessManager* manager) {
  if (!manager) return;
  const auto replies = manager->findChildren<QNetworkReply*>();
  for (QNetworkReply* reply : replies) {
    if (!reply->isFinished()) reply->abort();
  }
}

}  // namespace corvell
