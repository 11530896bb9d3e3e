#include "gui/os/show_channel.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <iostream>
#include <memory>

#include "core/base/settings.h"
#include "core/base/time_scale.h"
#include "gui/os/socket_peek.h"

namespace corvell {

namespace {
constexpr int kClientLimitMs = 2000;
}

quint16 instancePort() {
  bool ok = false;
  const uint port = setting("CORVELL_INSTANCE_PORT", QStringLiteral("39517")).toUInt(&ok);
  return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : 39517;
}

ShowRequestListener::ShowRequestListener(QObject* parent) : QObject(parent) {
  server_.setMaxPendingConnections(kMaxConnections);
  // Connections the system has completed wait here until accepted; a queue that a flood of
  // re-opened idle connections fills would make a real request's connect wait for a retry.
  server_.setListenBacklogSize(256);
  // Queued: connections are taken on the next turn of the event loop, so the server stops
  // accepting once kMaxConnections wait. Taken at once, a program that re-opens every connection
  // we close would keep the server accepting in one call for ever, and no request would be read.
  connect(&server_, &QTcpServer::newConnection, this, &ShowRequestListener::accept,
          Qt::QueuedConnection);
}

ShowRequestListener::~ShowRequestListener() {
  // The server deletes the open sockets with it; their last signals must not reach a list that
  // is already gone.
  for (const QPointer<QTcpSocket>& socket : open_)
    if (socket) socket->disconnect();
  open_.clear();
}

bool ShowRequestListener::listen(quint16 port) {
  if (server_.isListening()) return true;
  return server_.listen(QHostAddress::LocalHost, port);
}

void ShowRequestListener::accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    if (openConnections() >= kMaxConnections && !dropOldestSilent()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    open_.emplace_back(socket);
    socket->setReadBufferSize(kMaxBytes);
    // The asking copy writes and hangs up at once: on Windows the hang-up can be seen before
    // the bytes, so whatever has arrived is read on every way a connection ends.
    const auto readAndFinish = [this, socket] {
      if (std::find(open_.begin(), open_.end(), socket) == open_.end()) return;  // already ended
      const QByteArray chunk = socket->read(kMaxBytes);
      // One character per byte, so bytes above 127 can never spell the request.
      if (QString::fromLatin1(chunk).trimmed() == QLatin1String("SHOW_WINDOW")) {
        emit showRequested();
      } else if (qEnvironmentVariableIntValue("CORVELL_TRACE_STARTUP") == 1) {
        std::cout << "[Instance] A connection ended without a request (" << chunk.size()
                  << " bytes read, state " << static_cast<int>(socket->state()) << ")."
                  << std::endl;
      }
      finish(socket);
    };
    connect(socket, &QTcpSocket::readyRead, socket, readAndFinish);
    connect(socket, &QTcpSocket::disconnected, socket, readAndFinish);
    connect(socket, &QTcpSocket::errorOccurred, socket,
            [readAndFinish](QAbstractSocket::SocketError error) {
              // A wait below that finds nothing reports a time-out: the connection goes on.
              if (error != QAbstractSocket::SocketTimeoutError) readAndFinish();
            });
    // Bytes that arrived before the accept may never be signalled under Wine: the system is
    // asked directly, now and when the silence limit ends, before giving up.
    const auto pullArrived = [socket] {
      if (socketHasPendingInput(socket->socketDescriptor())) socket->waitForReadyRead(0);
    };
    auto* silence = new QTimer(socket);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, socket, [pullArrived, readAndFinish] {
      pullArrived();
      readAndFinish();
    });
    silence->start(scaled(kSilenceLimit));
    pullArrived();
  }
}

void ShowRequestListener::finish(QTcpSocket* socket) {
  // Whatever happens to a connection, it ends once and leaves the list once.
  const auto it = std::find(open_.begin(), open_.end(), socket);
  if (it == open_.end()) return;
  open_.erase(it);
  socket->abort();
  socket->deleteLater();
}

bool ShowRequestListener::dropOldestSilent() {
  for (const QPointer<QTcpSocket>& socket : open_) {
    if (!socket) continue;
    // Bytes already read into the socket, or still waiting in the system, are a request on its
    // way to readyRead: never the one to throw away.
    if (socket->bytesAvailable() > 0 || socketHasPendingInput(socket->socketDescriptor())) continue;
    finish(socket);
    return true;
  }
  // Entries whose socket is already gone free their place too.
  const auto gone = std::find(open_.begin(), open_.end(), nullptr);
  if (gone != open_.end()) {
    open_.erase(gone);
    return true;
  }
  return false;
}

namespace {

// One try: connect, write, wait until written, disconnect. `retry` says whether a failure is
// one that trying again can mend: nobody listening yet, or a connection the listener closed to
// make room for newcomers before the request reached it (it only closes silent ones).
std::optional<QString> trySendShowRequest(quint16 port, bool* retry) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(kClientLimitMs)) {
    *retry = socket.error() == QAbstractSocket::ConnectionRefusedError;
    return QStringLiteral("cannot connect to 127.0.0.1:%1: %2")
        .arg(port)
        .arg(socket.errorString());
  }
  socket.write("SHOW_WINDOW");
  // Without waiting here the bytes die with the process that exits right after close().
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(kClientLimitMs)) {
      *retry = socket.error() == QAbstractSocket::RemoteHostClosedError;
      return QStringLiteral("the request was not sent: %1").arg(socket.errorString());
    }
  }
  socket.disconnectFromHost();
  if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(kClientLimitMs);
  return std::nullopt;
}

}  // namespace

std::optional<QString> sendShowRequest(quint16 port, std::chrono::milliseconds startupGrace) {
  const QDeadlineTimer grace(startupGrace);
  for (;;) {
    bool retry = false;
    std::optional<QString> error = trySendShowRequest(port, &retry);
    if (!error || !retry || grace.hasExpired()) return error;
    QThread::msleep(100);
  }
}

}  // namespace corvell
