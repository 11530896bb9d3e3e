#pragma once

// One HTTP request/response on the event loop, shared by the clients of the maker's services.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

class QIODevice;
class QNetworkAccessManager;

namespace corvell {

struct HttpResult {
  int status = 0;  // HTTP status; 0 when no response arrived
  QByteArray body;
  QByteArray contentType;
  // Why no response arrived; empty when one did. Safe for logs: never holds the address.
  QString failure;
  bool timedOut = false;  // the failure is the time limit
  bool tooLarge = false;  // the failure is the body limit
  qint64 bodyBytes = 0;   // the body's length, also when it went to a sink

  bool answered() const { return failure.isEmpty(); }
};

// Sends `verb` with `body` and waits for the whole reply, for at most `limit` (nominal; shrunk by
// the time scale). Never throws: a refused connection, a time-out or a missing client end up in
// `failure`. An abort of the reply (the owner closing its client) also completes the call.
QCoro::Task<HttpResult> httpExchange(QNetworkAccessManager* manager, QNetworkRequest request,
                                     QByteArray verb, QByteArray body,
                                     std::chrono::milliseconds limit);

// Bounds on a reply's body: more than `maxBytes` (negative: no bound) ends the exchange with a
// failure, announced by Content-Length or found while reading. With a `sink` the body is written
// there as it arrives instead of being gathered in memory; a write that fails ends the exchange.
struct HttpBodyLimit {
  qint64 maxBytes = -1;
  QIODevice* sink = nullptr;
};
QCoro::Task<HttpResult> httpExchange(QNetworkAccessManager* manager, QNetworkRequest request,
                                     QByteArray verb, QByteArray body,
                                     std::chrono::milliseconds limit, HttpBodyLimit bodyLimit);

// The body as text in the character set named by the Content-Type, Latin-1 when none is named
// or the name is unknown.
QString decodeHttpBody(const HttpResult& result);

// A failure as a person reads it: what went wrong and what to do, with the short technical
// reason in brackets ("network error HostNotFoundError" -> "the server could not be found:
// check the internet connection (HostNotFoundError)"). A failure it does not know stays as it
// is. The logs keep the failure itself.
QString plainServiceFailure(const QString& failure);

// A response body decoded as JSON; a discarded value (is_discarded()) when it is not JSON, or when
// it nests deeper than any answer of the maker's services: printing or copying such a value
// would overflow the stack.
nlohmann::ordered_json parseJsonBody(const std::string& text);

// One value of an application/x-www-form-urlencoded body or query: UTF-8, letters, digits and
// "*-._" kept, blank as "+", everything else %XX.
QByteArray formEncode(const QString& value);

// Aborts every request still running on `manager` (each completes with a failure) before the
// owner lets the manager go.
void abortPendingRequests(QNetworkAccessManager* manager);

}  // namespace corvell
