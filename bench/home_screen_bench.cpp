// The home screen's cost: time from a drive list's arrival to its cards drawn (8 drives and the
// battery with its history chart), and the desktop program's resident memory after a full cycle
// on the stand-in Windows machine.
//   home_screen_bench [rounds=50]

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdio>

#include "core/store/history_store.h"
#include "gui/main_window.h"
#include "gui/models/home_model.h"
#include "gui/screens/home_screen.h"
#include "support/fixture_machine.h"
#include "tools/sample_scanner.h"

using namespace corvell;

namespace {

// Eight drives, answered at once.
class EightDrives : public SampleScanner {
 public:
  EightDrives() : SampleScanner(Kind::typical) {}
  QCoro::Task<DriveScan> scanDrives() override {
    DriveScan scan;
    scan.drives = SampleScanner::drives();
    const std::vector<DriveInfo> more = SampleScanner::drives();
    scan.drives.insert(scan.drives.end(), more.begin(), more.end());
    scan.machineName = "DESK-SAMPLE";
    co_return scan;
  }
};

long rssKb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ')[0].toLong();
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? atoi(argv[1]) : 50;
  test::TempDir data;
  qputenv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  qputenv("CORVELL_KELO_RECORDS_URL", "http://127.0.0.1:9");
  {
    // Weeks of history: the battery card draws its chart, as on a machine in use.
    HistoryStore history;
    SampleScanner::writeHistory(history, std::chrono::system_clock::now());
  }

  MainWindow window;
  auto* model = new HomeViewModel([] { return std::make_shared<EightDrives>(); });
  auto* screen = new HomeScreen(model, nullptr, {});
  window.setRootPage(screen);
  window.show();
  QSignalSpy finished(model, &HomeViewModel::scanFinished);
  std::vector<double> ms;
  finished.wait(5000);
  for (int i = 0; i < rounds; ++i) {
    // The cards of the last arrival, built and painted.
    QElapsedTimer clock;
    clock.start();
    emit model->changed();
    window.grab();
    ms.push_back(clock.nsecsElapsed() / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("8 drive cards built and drawn: median %.2f ms, max %.2f ms (%d rounds)\n",
              ms[ms.size() / 2], ms.back(), rounds);

  // The real program after a full cycle on the stand-in machine.
  test::FixtureMachine machine;
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("CORVELL_INSTANCE_PORT", "39578");
  // A first start sets up the login entry: not in the user's own autostart folder.
  env.insert("XDG_CONFIG_HOME", qEnvironmentVariable("CORVELL_DATA_DIR"));
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(CORVELL_DESKTOP_EXE), {"--scanner", "windows"});
  program.waitForStarted();
  QTest::qWait(8000);
  std::printf("desktop program after a full cycle on the stand-in machine: %ld kB resident\n",
              rssKb(program.processId()));
  program.terminate();
  program.waitForFinished(3000);
  return 0;
}
