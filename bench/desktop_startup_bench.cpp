// Start-up time, resident memory and idle cost of the real desktop program, offscreen, against
// a fast loopback manifest server. Not a test: prints figures.
//   desktop_startup_bench [runs=15] [idle seconds=60]

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Returns the first number after the line prefix `key`, so "VmRSS:   5120 kB" gives 5120. The key
// carries its colon because only the prefix is compared. An unopenable file or a missing key gives
// -1.
long statusKb(qint64 pid, const char* key) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith(key)) return line.mid(static_cast<int>(strlen(key))).trimmed().split(' ')[0].toLong();
  }
  return -1;
}

// utime + stime of the process and its threads, in milliseconds.
double cpuMs(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = f.readAll();
  // The command name stands in parentheses and may itself hold spaces or ')', so splitting starts
  // after the last ')'. Index 0 is then the third field of stat, which puts utime (14) and stime
  // (15) at 11 and 12.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  const double ticks = fields[11].toDouble() + fields[12].toDouble();
  // At 100 ticks per second, 250 ticks become 2500 ms.
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? atoi(argv[1]) : 15;
  const int idleSeconds = argc > 2 ? atoi(argv[2]) : 60;

  httplib::Server server;
  server.Get("/cv3/updates/version.json", [](const auto&, auto& res) {
    res.set_content(R"({"version":"3.0.55","url":"u"})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // Binding comes first, on this thread, so the port is known before the URLs below are built from
  // it.
  std::thread serverThread([&] { server.listen_after_bind(); });

  QTemporaryDir data, tmp;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("CORVELL_DATA_DIR", data.path());
  env.insert("TMPDIR", tmp.path());
  env.insert("XDG_CONFIG_HOME", tmp.path());  // never the user's own autostart folder
  env.insert("CORVELL_INSTANCE_PORT", "39577");
  env.insert("CORVELL_UPDATE_BUCKET_URL", QStringLiteral("http://127.0.0.1:%1").arg(port));
  env.insert("CORVELL_IP_ECHO_URL", QStringLiteral("http://127.0.0.1:%1").arg(port));
  env.insert("CORVELL_TRACE_STARTUP", "1");
  // A complete identity: the route makes no request, as on a configured machine.
  QFile config(data.filePath("config.json"));
  config.open(QIODevice::WriteOnly);
  config.write(R"({"email":"a@example.com","phone":"1","bhTag":"1"})");
  // Closing flushes the buffered text to disk before a started program can read it.
  config.close();

  // The caller owns `p`, so the program keeps running after the time is returned. Output is
  // accumulated because the marker may arrive split over two reads; the loop also ends when a wait
  // for output fails.
  const auto start = [&](const QStringList& args, QProcess& p) {
    QElapsedTimer clock;
    p.setProcessEnvironment(env);
    clock.start();
    p.start(QStringLiteral(CORVELL_DESKTOP_EXE), args);
    QByteArray out;
    while (!out.contains("[Startup] Window") && p.waitForReadyRead(10000)) out += p.readAllStandardOutput();
    return clock.nsecsElapsed() / 1e6;
  };

  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QProcess p;
    times.push_back(start({}, p));
    p.terminate();
    // Runs must not overlap, as they share one data folder and instance port. A program still
    // alive after 3 s is killed by QProcess's destructor.
    p.waitForFinished(3000);
  }
  std::sort(times.begin(), times.end());
  // With 15 runs the median is index 7; an even count takes the upper of the two middle values.
  std::printf("start to window shown (%d runs): min %.1f ms, median %.1f ms, max %.1f ms\n", runs,
              times.front(), times[times.size() / 2], times.back());

  QProcess p;
  start({}, p);
  QTest::qWait(2000);
  std::printf("resident memory after start: %ld kB (peak %ld kB)\n", statusKb(p.processId(), "VmRSS:"),
              statusKb(p.processId(), "VmHWM:"));
  // Hidden in the tray, nothing to do.
  p.terminate();
  p.waitForFinished(3000);
  QProcess idle;
  start({"--minimized"}, idle);
  QTest::qWait(2000);
  // Sampled after the two-second wait, so the difference leaves out the CPU time spent until then.
  const double before = cpuMs(idle.processId());
  QTest::qWait(idleSeconds * 1000);
  const double after = cpuMs(idle.processId());
  std::printf("idle with the window hidden: %.0f ms CPU over %d s\n", after - before, idleSeconds);
  idle.terminate();
  idle.waitForFinished(3000);

  // Stopping makes the listening call return; without it the join would block forever.
  server.stop();
  serverThread.join();
  return 0;
}
