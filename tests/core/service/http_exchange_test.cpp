// A failed exchange as the person reads it: the console's upload line and the Settings update
// check say what went wrong and what to do, with the technical reason in brackets; the logs keep
// the failure as it was.

#include "core/service/http_exchange.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QNetworkAccessManager>

#include "support/test_support.h"

namespace corvell {
namespace {

TEST(ServiceFailureWords, EachFailureSaysWhatToDo) {
  const std::pair<const char*, const char*> rows[] = {
      {"network error HostNotFoundError",
       "the server could not be found: check the internet connection (HostNotFoundError)"},
      {"network error ConnectionRefusedError",
       "the server refused the connection: try again later (ConnectionRefusedError)"},
      {"network error SslHandshakeFailedError",
       "no secure connection could be made: check the computer's date and time, or whether a "
       "firewall inspects secure connections (SslHandshakeFailedError)"},
      {"network error ProxyNotFoundError",
       "the proxy server could not be found: check the proxy settings (ProxyNotFoundError)"},
      {"network error ContentReSendError",
       "the server could not be reached: check the internet connection (ContentReSendError)"},
      {"no response within 15 s",
       "the server did not answer in time: check the internet connection, or try again later (no "
       "response within 15 s)"},
      {"HTTP 503", "the service had a problem: try again later (HTTP 503)"},
      // The service's own answers stay as they are: they are not the connection's fault.
      {"HTTP 404", "HTTP 404"},
      {"the report store could not be written: disk full",
       "the report store could not be written: disk full"},
  };
  for (const auto& [failure, shown] : rows)
    EXPECT_EQ(plainServiceFailure(QString::fromUtf8(failure)), QString::fromUtf8(shown)) << failure;
}

// The words follow what a real exchange answers when nothing listens on the port.
TEST(ServiceFailureWords, ARefusedConnectionReadsAsSuch) {
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(test::refusedPort())));
  const HttpResult result = QCoro::waitFor(httpExchange(&manager, request, QByteArrayLiteral("GET"),
                                                        QByteArray(), std::chrono::seconds(10)));
  EXPECT_EQ(result.failure, "network error ConnectionRefusedError");
  EXPECT_EQ(plainServiceFailure(result.failure),
            "the server refused the connection: try again later (ConnectionRefusedError)");
}

}  // namespace
}  // namespace corvell
