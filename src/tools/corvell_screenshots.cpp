// corvell-screenshots: renders the window's screens from a made-up machine to PNG files, in the
// light and the dark theme, for people to look at. Run it under Xvfb (scripts/screenshots.sh)
// or with QT_QPA_PLATFORM=offscreen.
//   corvell-screenshots OUTPUT_FOLDER

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/time_scale.h"
#include "gui/main_window.h"
#include "gui/models/home_model.h"
#include "gui/models/notification_queue.h"
#include "gui/models/theme_mode.h"
#include "gui/screens/home_screen.h"
#include "gui/theme/app_theme.h"
#include "tools/sample_scanner.h"

namespace corvell {
namespace {

bool save(QWidget& window, const QString& folder, const QString& name) {
  QApplication::processEvents();
  QTest::qWait(50);
  const QString path = QDir(folder).filePath(name + ".png");
  const bool ok = window.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

// Shows the home screen over `kind` of machine and waits until the scan and its follow-up are
// done.
bool shootHome(const QString& folder, const QString& name, SampleScanner::Kind kind,
               const std::function<void(MainWindow&)>& before = {}) {
  // The made-up machine answers at once; the pauses between empty drive scans need not be real.
  const double scale = testing::setTimeScale(kind == SampleScanner::Kind::empty ? 0.01 : 1.0);
  MainWindow window;
  window.resize(MainWindow::kInitialSize);
  auto* model = new HomeViewModel([kind] { return std::make_shared<SampleScanner>(kind); });
  QSignalSpy background(model, &HomeViewModel::backgroundFinished);
  QSignalSpy finished(model, &HomeViewModel::scanFinished);
  window.setRootPage(new HomeScreen(model, nullptr, {}));
  window.show();
  if (!finished.wait(10000)) return false;
  if (kind == SampleScanner::Kind::typical && background.isEmpty()) background.wait(10000);
  if (before) before(window);
  const bool ok = save(window, folder, name);
  testing::setTimeScale(scale);
  return ok;
}

}  // namespace
}  // namespace corvell

int main(int argc, char** argv) {
  using namespace corvell;
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: corvell-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);

  // A private data folder and a loopback account service that accepts every record, so the
  // pictures show the green filing line.
  QTemporaryDir data;
  qputenv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  QFile config(QDir(data.path()).filePath("config.json"));
  config.open(QIODevice::WriteOnly);
  config.write(R"({"email":"ann@example.com","phone":"555 0100","bhTag":"48213","machineName":"DESK-SAMPLE","wkey":"k"})");
  config.close();
  httplib::Server server;
  server.Get(".*", [](const auto&, auto& res) {
    res.set_content(R"({"success":true,"id_computer":"1","id_battery":"2"})", "application/json");
  });
  server.Post(".*", [](const auto&, auto& res) {
    res.set_content(R"({"success":true})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serverThread([&] { server.listen_after_bind(); });
  const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port);
  qputenv("CORVELL_KELO_RECORDS_URL", base);
  qputenv("CORVELL_REPORT_URL", base);

  bool ok = true;
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    themeModeNotifier().set(mode);
    applyTheme(app, mode);
    const QString suffix = mode == ThemeMode::dark ? "-dark" : "-light";
    ok &= shootHome(folder, "home" + suffix, SampleScanner::Kind::typical, [](MainWindow& w) {
      w.notifications().show(QStringLiteral("Settings saved"), NotificationQueue::Level::success);
    });
    // The end of the list: the age of the scan and the filing's status line.
    ok &= shootHome(folder, "home-bottom" + suffix, SampleScanner::Kind::typical, [](MainWindow& w) {
      for (QScrollArea* area : w.findChildren<QScrollArea*>())
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    });
    ok &= shootHome(folder, "home-empty" + suffix, SampleScanner::Kind::empty);
    ok &= shootHome(folder, "home-failed" + suffix, SampleScanner::Kind::failing);
  }
  server.stop();
  serverThread.join();
  return ok ? 0 : 1;
}
