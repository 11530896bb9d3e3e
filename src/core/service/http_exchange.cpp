/*
 * Performs single HTTP requests under a time limit and an optional size limit, and turns answers
 * and failures into values for the caller. In httpExchange, signal handlers collect the body or
 * abort the reply and leave the reason as a property on it; once the wait ends, those properties
 * are read before the status, which an aborted reply may already have. The failure texts written
 * there are also input: plainServiceFailure recognises them by their opening words, so the two
 * must change together.
 */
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
constexpr const char* kStopProperty = "corvellStopReason";

QString errorKind(QNetworkReply::NetworkError error) {
  // The reply's errorString() repeats the address; the enum name says enough.
  const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
  return key ? QString::fromLatin1(key) : QString::number(static_cast<int>(error));
}

// Whole seconds stay integers: 30000 ms gives "30", 1500 ms gives "1.5".
QString secondsText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return QString::number(ms / 1000);
  return QString::number(static_cast<double>(ms) / 1000.0);
}
}  // namespace

QCoro::Task<HttpResult> httpExchange(QNetworkAccessManager* manager, QNetworkRequest request,
                                     QByteArray verb, QByteArray body,
                                     std::chrono::milliseconds limit) {
  HttpResult result = co_await httpExchange(manager, std::move(request), std::move(verb),
                                            std::move(body), limit, HttpBodyLimit{});
  co_return result;
}

QCoro::Task<HttpResult> httpExchange(QNetworkAccessManager* manager, QNetworkRequest request,
                                     QByteArray verb, QByteArray body,
                                     std::chrono::milliseconds limit, HttpBodyLimit bodyLimit) {
  HttpResult result;
  if (!manager) {
    result.failure = QStringLiteral("HTTP client is closed");
    co_return result;
  }
  // The reply can be destroyed during the wait, for instance together with its manager; QPointer
  // then turns null, which is tested after the co_await.
  QPointer<QNetworkReply> reply = manager->sendCustomRequest(request, verb, body);
  if (!reply) {
    result.failure = QStringLiteral("request could not be started");
    co_return result;
  }
  // As a child of the reply the timer goes when the reply does. Arriving data does not restart it,
  // so the limit covers the whole exchange, body included.
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, [r = reply.data()] {
    // The mark has to be set before abort(), which emits finished() and can resume the waiting
    // coroutine at once.
    r->setProperty(kTimedOutProperty, true);
    r->abort();
  });
  timer->start(scaled(limit));

  // The body is taken as it arrives, so that a bound holds before the bytes pile up in memory.
  QByteArray gathered;
  qint64 received = 0;
  const auto stop = [r = reply.data()](const char* why) {
    r->setProperty(kStopProperty, QString::fromLatin1(why));
    r->abort();
  };
  // A negative maxBytes means no bound, and the bound itself is still allowed: with 1000, a body
  // of 1000 bytes passes and one of 1001 is stopped.
  const auto tooLarge = [bodyLimit](qint64 bytes) {
    return bodyLimit.maxBytes >= 0 && bytes > bodyLimit.maxBytes;
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [r = reply.data(), stop, tooLarge] {
    // A declared length over the bound ends the request before its body is collected; an answer
    // without that header is caught by the running count.
    const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && tooLarge(length.toLongLong())) stop("large");
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply,
                   [r = reply.data(), stop, tooLarge, bodyLimit, &gathered, &received] {
                     if (!r->property(kStopProperty).isNull()) return;
                     const QByteArray chunk = r->readAll();
                     received += chunk.size();
                     if (tooLarge(received)) return stop("large");
                     // A short write counts as a failure. Chunks written earlier stay in the sink,
                     // so after a failure its contents can be incomplete and the caller has to
                     // discard them.
                     if (!bodyLimit.sink) {
                       gathered += chunk;
                     } else if (bodyLimit.sink->write(chunk) != chunk.size()) {
                       stop("sink");
                     }
                   });

  co_await reply.data();
  if (!reply) {
    result.failure = QStringLiteral("request was dropped");
    co_return result;
  }
  timer->stop();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QString stopped = reply->property(kStopProperty).toString();
  if (reply->property(kTimedOutProperty).toBool()) {
    result.failure = QStringLiteral("no response within %1 s").arg(secondsText(limit));
    result.timedOut = true;
  } else if (stopped == QLatin1String("large")) {
    result.failure = QStringLiteral("answer larger than %1 bytes").arg(bodyLimit.maxBytes);
    result.tooLarge = true;
  } else if (stopped == QLatin1String("sink")) {
    result.failure = QStringLiteral("answer could not be stored: %1")
                         .arg(bodyLimit.sink ? bodyLimit.sink->errorString() : QString());
  } else if (status.isValid()) {
    // An HTTP error such as 404 is an answer too: it sets status and leaves failure alone.
    result.status = status.toInt();
    // What readyRead has not handed over yet.
    const QByteArray rest = reply->readAll();
    received += rest.size();
    if (tooLarge(received)) {
      // The status is already filled in, so the result starts afresh; a refused body must not come
      // with one.
      result = HttpResult{};
      result.failure = QStringLiteral("answer larger than %1 bytes").arg(bodyLimit.maxBytes);
      result.tooLarge = true;
      reply->deleteLater();
      co_return result;
    }
    if (bodyLimit.sink) {
      if (bodyLimit.sink->write(rest) != rest.size()) {
        result = HttpResult{};
        result.failure = QStringLiteral("answer could not be stored: %1")
                             .arg(bodyLimit.sink->errorString());
        reply->deleteLater();
        co_return result;
      }
    } else {
      gathered += rest;
    }
    // With a sink the body is empty here, and bodyBytes tells how much was written.
    result.body = std::move(gathered);
    result.bodyBytes = received;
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
      // For charset="utf-8" the name begins after 8 characters and then loses its quotes, leaving
      // utf-8.
      charset = item.mid(8).trimmed();
      if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
        charset = charset.mid(1, charset.size() - 2);
    }
  }
  if (!charset.isEmpty()) {
    QStringDecoder decoder(charset.constData());
    if (decoder.isValid()) return decoder.decode(result.body);
  }
  // Latin-1 has a character for each byte value, so text with no charset or an unknown one still
  // decodes without error.
  return QString::fromLatin1(result.body);
}

nlohmann::ordered_json parseJsonBody(const std::string& text) {
  using Json = nlohmann::ordered_json;
  try {
    return parseBoundedJson(text);
  } catch (const std::exception&) {
    // Discarded differs from a JSON null, so callers can tell broken text from an answer of null.
    return Json(Json::value_t::discarded);
  }
}

QByteArray formEncode(const QString& value) {
  // Spaces are spared from encoding and then become plus signs; a real plus is already %2B by
  // then. "a b+c~" gives "a+b%2Bc%7E".
  return value.toUtf8().toPercentEncoding(" *", "~").replace(' ', '+');
}

void abortPendingRequests(QNetworkAccessManager* manager) {
  if (!manager) return;
  const auto replies = manager->findChildren<QNetworkReply*>();
  for (QNetworkReply* reply : replies) {
    // Waiting exchanges finish through abort(); one without a status yet ends as "network error
    // OperationCanceledError".
    if (!reply->isFinished()) reply->abort();
  }
}

}  // namespace corvell

namespace corvell {

namespace {

struct FailureWords {
  const char* kind;  // QNetworkReply's error name
  const char* words;
};

constexpr const char* kCheckConnection = "check the internet connection";

// The kinds must be spelled like the enum names errorKind produces, since they are compared as
// whole strings.
constexpr FailureWords kNetworkWords[] = {
    {"HostNotFoundError", "the server could not be found: check the internet connection"},
    {"ConnectionRefusedError", "the server refused the connection: try again later"},
    {"RemoteHostClosedError", "the server closed the connection: try again later"},
    {"TimeoutError", "the server did not answer: check the internet connection"},
    {"OperationCanceledError", "the request was stopped: try again"},
    {"SslHandshakeFailedError",
     "no secure connection could be made: check the computer's date and time, or whether a "
     "firewall inspects secure connections"},
    {"TemporaryNetworkFailureError", "the network is not available: check the internet connection"},
    {"NetworkSessionFailedError", "the network is not available: check the internet connection"},
    {"UnknownNetworkError", "the network is not available: check the internet connection"},
    {"ProxyConnectionRefusedError",
     "the proxy server refused the connection: check the proxy settings"},
    {"ProxyNotFoundError", "the proxy server could not be found: check the proxy settings"},
    {"ProxyTimeoutError", "the proxy server did not answer: check the proxy settings"},
    {"ProxyAuthenticationRequiredError",
     "the proxy server asks for a sign-in: check the proxy settings"},
};

}  // namespace

QString plainServiceFailure(const QString& failure) {
  static const QString network = QStringLiteral("network error ");
  if (failure.startsWith(network)) {
    const QString kind = failure.mid(network.size());
    for (const FailureWords& known : kNetworkWords)
      if (kind == QLatin1String(known.kind))
        return QString::fromUtf8(known.words) + QStringLiteral(" (") + kind + QLatin1Char(')');
    // Reached for kinds outside the table, including the bare numbers errorKind can give.
    return QStringLiteral("the server could not be reached: ") +
           QString::fromUtf8(kCheckConnection) + QStringLiteral(" (") + kind + QLatin1Char(')');
  }
  if (failure.startsWith(QLatin1String("no response within "))) {
    return QStringLiteral("the server did not answer in time: ") +
           QString::fromUtf8(kCheckConnection) + QStringLiteral(", or try again later (") +
           failure + QLatin1Char(')');
  }
  static const QString http = QStringLiteral("HTTP ");
  if (failure.startsWith(http)) {
    bool number = false;
    // "HTTP 503 Service Unavailable" yields 503 and is reworded; "HTTP 404" yields 404 and passes
    // through unchanged, as do the size and storage failures.
    const int status = failure.mid(http.size()).section(QLatin1Char(' '), 0, 0).toInt(&number);
    if (number && status >= 500)
      return QStringLiteral("the service had a problem: try again later (") + failure +
             QLatin1Char(')');
  }
  return failure;
}

}  // namespace corvell
