/*
 * Opens and answers the loopback channel by which one process asks another to show its window. The
 * listener takes waiting connections from its server, counts them in open_, and gives each socket
 * one shared closing routine that data, silence, disconnection or an error can trigger. The sender
 * is a blocking client that needs no event loop.
 */
#include "gui/models/single_instance.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "core/settings.h"
#include "core/time_scale.h"

namespace corvell {

namespace {
// Applies to each wait separately, so a whole send can take longer than this.
constexpr int kClientLimitMs = 2000;
}

// Text that is no number, 0, or a value such as 70000 falls back to 39517, so the cast cannot
// truncate.
quint16 instancePort() {
  bool ok = false;
  const uint port = setting("CORVELL_INSTANCE_PORT", QStringLiteral("39517")).toUInt(&ok);
  return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : 39517;
}

ShowRequestListener::ShowRequestListener(QObject* parent) : QObject(parent) {
  server_.setMaxPendingConnections(kMaxConnections);
  connect(&server_, &QTcpServer::newConnection, this, &ShowRequestListener::accept);
}

// While already listening, a call answers true without looking at `port`.
bool ShowRequestListener::listen(quint16 port) {
  if (server_.isListening()) return true;
  return server_.listen(QHostAddress::LocalHost, port);
}

void ShowRequestListener::accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    // Sockets refused here were never counted, so they must not pass through finish, which counts
    // down.
    if (open_ >= kMaxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++open_;
    socket->setReadBufferSize(kMaxBytes);
    // Whatever happens to the connection, it ends once and counts down once.
    auto done = std::make_shared<bool>(false);
    // The flag is set before abort(), because abort() can emit disconnected and enter finish
    // again; without it open_ would drop twice. The sockets use deleteLater() since finish runs
    // inside their own signals.
    auto finish = [this, socket, done] {
      if (*done) return;
      *done = true;
      --open_;
      socket->abort();
      socket->deleteLater();
    };
    // The timer is the socket's child, so it goes away with it.
    auto* silence = new QTimer(socket);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, socket, finish);
    silence->start(scaled(kSilenceLimit));
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, finish] {
      const QByteArray chunk = socket->read(kMaxBytes);
      // One character per byte, so bytes above 127 can never spell the request.
      if (QString::fromLatin1(chunk).trimmed() == QLatin1String("SHOW_WINDOW")) emit showRequested();
      finish();
    });
    connect(socket, &QTcpSocket::disconnected, socket, finish);
    connect(socket, &QTcpSocket::errorOccurred, socket, finish);
  }
}

bool sendShowRequest(quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(kClientLimitMs)) return false;
  socket.write("SHOW_WINDOW");
  // Without waiting here the bytes die with the process that exits right after close().
  bool written = true;
  while (written && socket.bytesToWrite() > 0) written = socket.waitForBytesWritten(kClientLimitMs);
  socket.disconnectFromHost();
  // The socket may already be closed by now, and waiting on an unconnected socket is an error in
  // Qt.
  if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(kClientLimitMs);
  // True means the bytes left this socket, not that the listener acted on them.
  return written;
}

}  // namespace corvell
