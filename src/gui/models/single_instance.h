#pragma once

// The show-request channel between copies of the program: the first copy listens on a loopback
// port; a second copy sends "SHOW_WINDOW" there and exits.

#include <QObject>
#include <QString>
#include <QTcpServer>
#include <chrono>

namespace corvell {

// The port: CORVELL_INSTANCE_PORT, default 39517.
quint16 instancePort();

class ShowRequestListener : public QObject {
  Q_OBJECT

 public:
  explicit ShowRequestListener(QObject* parent = nullptr);

  // Binds 127.0.0.1:`port`. False when it cannot (the port is taken or refused); errorText()
  // says why.
  bool listen(quint16 port);
  bool isListening() const { return server_.isListening(); }
  QString errorText() const { return server_.errorString(); }
  int openConnections() const { return open_; }

  // Nothing a local process sends may stall or crash the program: at most this many
  // connections at once (more are closed at once), this many bytes read, and a connection that
  // sends nothing is closed after the limit.
  static constexpr int kMaxConnections = 8;
  static constexpr qint64 kMaxBytes = 64;
  static constexpr std::chrono::seconds kSilenceLimit{2};

 signals:
  // The first chunk of a connection read "SHOW_WINDOW" (surrounding white space aside).
  void showRequested();

 private:
  void accept();

  QTcpServer server_;
  int open_ = 0;
};

// The second copy's side: connect (2 s limit), write, wait until written, disconnect. False on
// any failure; the caller exits 0 either way.
bool sendShowRequest(quint16 port);

}  // namespace corvell
