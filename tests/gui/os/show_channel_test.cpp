// Not in the Windows run: needs Qt Test, which the Windows SDK leaves out.
// The show-request channel between copies of the program: what it accepts, and that nothing a
// local process sends or holds open keeps a real request out.

#include "gui/os/show_channel.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "support/idle_flood.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;

// A connection of the test to the listener's port.
std::unique_ptr<QTcpSocket> connectTo(quint16 port) {
  auto socket = std::make_unique<QTcpSocket>();
  socket->connectToHost(QHostAddress::LocalHost, port);
  EXPECT_TRUE(socket->waitForConnected(2000));
  return socket;
}

class ShowRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any free port: the listener binds what it is given.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
    probe.close();
    ASSERT_TRUE(listener.listen(port));
  }

  // Sends `bytes` (or nothing) on a fresh connection and reports how many show requests
  // followed and whether the listener closed the connection. Waits run the event loop: the
  // listener lives on this thread.
  std::pair<int, bool> send(const QByteArray& bytes) {
    QSignalSpy shows(&listener, &ShowRequestListener::showRequested);
    auto socket = connectTo(port);
    if (bytes.isEmpty()) {
      socket->disconnectFromHost();
    } else {
      socket->write(bytes);
    }
    const bool closed =
        QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, 3000);
    QTest::qWait(20);
    return {static_cast<int>(shows.count()), closed};
  }

  test::ScopedTimeScale fast{0.1};
  ShowRequestListener listener;
  quint16 port = 0;
};

TEST_F(ShowRequests, OnlyTheExactRequestShowsAndEveryConnectionIsClosed) {
  struct Case {
    QByteArray bytes;
    int shows;
  };
  const std::vector<Case> cases = {
      {"SHOW_WINDOW", 1},
      {"SHOW_WINDOW\r\n", 1},
      {" \t SHOW_WINDOW \t\n", 1},
      {"show_window", 0},
      {"SHOW_WINDOWX", 0},
      {QByteArray(4096, '\xFF'), 0},
      {"", 0},  // connect and close
  };
  for (const Case& c : cases) {
    const auto [shows, closed] = send(c.bytes);
    EXPECT_EQ(shows, c.shows) << c.bytes.left(20).toStdString();
    EXPECT_TRUE(closed) << c.bytes.left(20).toStdString();
  }
  ASSERT_TRUE(test::waitUntil([&] { return listener.openConnections() == 0; }, 5s))
      << ::testing::PrintToString(listener.openConnections());
}

TEST_F(ShowRequests, SilentConnectionsNeitherBlockARealRequestNorStayOpen) {
  std::vector<std::unique_ptr<QTcpSocket>> silent;
  for (int i = 0; i < 50; ++i) silent.push_back(connectTo(port));
  QTest::qWait(50);
  EXPECT_LE(listener.openConnections(), ShowRequestListener::kMaxConnections);
  // The silence limit (2 s, shortened here) frees the slots; a real request then gets through.
  ASSERT_TRUE(test::waitUntil([&] { return listener.openConnections() == 0; }, 3s))
      << ::testing::PrintToString(listener.openConnections());
  const auto [shows, closed] = send("SHOW_WINDOW");
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(closed);
  for (auto& socket : silent) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return socket->state() == QAbstractSocket::UnconnectedState; }, 1000));
  }
}

// A local program holds 100 idle connections and re-opens each one the listener drops. Every
// request must still get through: the newcomer takes the oldest silent connection's place, and
// a request already waiting in the system is never the one dropped. The request is sent while
// this thread (the listener's) is blocked, so it lands in the backlog between re-opened idle
// connections, the order in which it is most easily lost.
TEST_F(ShowRequests, IdleConnectionsHeldAndReopenedNeverKeepARealRequestOut) {
  test::ScopedTimeScale slow{1.0};  // the silence limit must not be what lets requests through
  QSignalSpy shows(&listener, &ShowRequestListener::showRequested);
  test::IdleConnectionFlood flood(port, 100);
  ASSERT_TRUE(test::waitUntil(
      [&] { return listener.openConnections() == ShowRequestListener::kMaxConnections; }, 3s))
      << ::testing::PrintToString(listener.openConnections());
  constexpr int kRequests = 5;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(sendShowRequest(port), std::nullopt) << i;
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows.count() == i + 1; }, 2000)) << i;
    EXPECT_LE(listener.openConnections(), ShowRequestListener::kMaxConnections);
  }
  EXPECT_EQ(shows.count(), kRequests);
  // The flood really was re-opening what the listener dropped.
  EXPECT_GT(flood.opened(), 100);
}

TEST_F(ShowRequests, SecondCopyDeliversItsRequestAndSaysWhyWithoutAFirst) {
  QSignalSpy shows(&listener, &ShowRequestListener::showRequested);
  EXPECT_EQ(sendShowRequest(port), std::nullopt);
  EXPECT_TRUE(shows.wait(2000));
  const std::optional<QString> error =
      sendShowRequest(static_cast<quint16>(test::refusedPort()), std::chrono::milliseconds(0));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->startsWith("cannot connect to 127.0.0.1:")) << error->toStdString();
}

// The first copy holds the lock a moment before it listens: a second start in that moment
// keeps trying and is heard once the first listens.
TEST_F(ShowRequests, ASecondStartIsHeardByAFirstThatListensLate) {
  ShowRequestListener late;
  const auto latePort = static_cast<quint16>(test::refusedPort());
  QSignalSpy shows(&late, &ShowRequestListener::showRequested);
  std::future<std::optional<QString>> sent =
      std::async(std::launch::async, [latePort] { return sendShowRequest(latePort); });
  QTest::qWait(300);
  ASSERT_TRUE(late.listen(latePort));
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows.count() == 1; }, 5000));
  EXPECT_EQ(sent.get(), std::nullopt);
}

}  // namespace
}  // namespace corvell
