#pragma once

// The show-request channel between copies of the program: the first copy listens on a loopback
// port; a second copy sends "SHOW_WINDOW" there and exits.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <deque>
#include <optional>

namespace corvell {

// The port: CORVELL_INSTANCE_PORT, default 39517.
quint16 instancePort();

// How long a second copy keeps trying a first copy that holds the lock but does not listen yet.
inline constexpr std::chrono::milliseconds kStartupGrace{10000};

class ShowRequestListener : public QObject {
  Q_OBJECT

 public:
  explicit ShowRequestListener(QObject* parent = nullptr);
  ~ShowRequestListener() override;

  // Binds 127.0.0.1:`port`. False when it cannot (the port is taken or refused); errorText()
  // says why.
  bool listen(quint16 port);
  bool isListening() const { return server_.isListening(); }
  QString errorText() const { return server_.errorString(); }
  int openConnections() const { return static_cast<int>(open_.size()); }

  // Nothing a local process sends may stall or crash the program: at most this many
  // connections at once, this many bytes read, and a connection that sends nothing is closed
  // after the limit. A newcomer over the cap takes the place of the oldest connection that has
  // sent nothing yet, so idle connections held open (and re-opened) cannot keep a real request
  // out; only when every open connection has a request waiting is the newcomer turned away.
  static constexpr int kMaxConnections = 8;
  static constexpr qint64 kMaxBytes = 64;
  static constexpr std::chrono::seconds kSilenceLimit{2};

 signals:
  // The first chunk of a connection read "SHOW_WINDOW" (surrounding white space aside).
  void showRequested();

 private:
  void accept();
  void finish(QTcpSocket* socket);
  // Closes the oldest open connection with nothing waiting from its peer; false when there is
  // none.
  bool dropOldestSilent();

  QTcpServer server_;
  std::deque<QPointer<QTcpSocket>> open_;  // oldest first
};

// The second copy's side: connect, write, wait until written, disconnect. A refused connection,
// or one closed before the request got through, is tried again for up to `startupGrace`: the
// first copy takes the lock before it listens, so a second start in between finds nobody there
// yet, and a first copy flooded with idle connections closes silent ones to make room. Each wait
// has a 2 s limit. Nothing on success; otherwise what went wrong.
std::optional<QString> sendShowRequest(quint16 port,
                                       std::chrono::milliseconds startupGrace = kStartupGrace);

}  // namespace corvell
