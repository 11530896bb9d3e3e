// corvell-screenshots: renders the window's screens from a made-up machine to PNG files, in the
// light and the dark theme, for people to look at. Run it under Xvfb (scripts/screenshots.sh)
// or with QT_QPA_PLATFORM=offscreen.
//   corvell-screenshots OUTPUT_FOLDER

#include <httplib.h>
#include <sodium.h>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/time_scale.h"
#include "core/service/installer_handover.h"
#include "core/service/update_trust.h"
#include "core/service/updater_service.h"
#include "core/store/config.h"
#include "core/store/history_store.h"
#include "gui/main_window.h"
#include "gui/models/home_model.h"
#include "gui/models/notification_queue.h"
#include "gui/models/settings_model.h"
#include "gui/models/setup_model.h"
#include "gui/models/technical_model.h"
#include "gui/models/theme_mode.h"
#include "gui/screens/home_screen.h"
#include "gui/screens/settings_screen.h"
#include "gui/screens/setup_screen.h"
#include "gui/screens/technical_screen.h"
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

// The window being shot, for the home screen's notifications.
QPointer<MainWindow> shownWindow;

// Shows the home screen over `kind` of machine and waits until the scan and its follow-up are
// done.
bool shootHome(const QString& folder, const QString& name, SampleScanner::Kind kind,
               const std::function<void(MainWindow&)>& before = {},
               HomeScreen::Navigation navigation = {}) {
  // The made-up machine answers at once; the pauses between empty drive scans need not be real.
  const double scale = testing::setTimeScale(kind == SampleScanner::Kind::empty ? 0.01 : 1.0);
  MainWindow window;
  shownWindow = &window;
  window.resize(MainWindow::kInitialSize);
  if (!navigation.notify) {
    navigation.notify = [](const QString& text, bool failure, const QString& openOnClick) {
      if (shownWindow) {
        shownWindow->notifications().show(
            text, failure ? NotificationQueue::Level::error : NotificationQueue::Level::success,
            openOnClick);
      }
    };
  }
  auto* model = new HomeViewModel([kind] { return std::make_shared<SampleScanner>(kind); });
  QSignalSpy background(model, &HomeViewModel::backgroundFinished);
  QSignalSpy finished(model, &HomeViewModel::scanFinished);
  window.setRootPage(new HomeScreen(model, nullptr, std::move(navigation)));
  window.show();
  if (!finished.wait(10000)) return false;
  if (kind == SampleScanner::Kind::typical && background.isEmpty()) background.wait(10000);
  if (before) before(window);
  const bool ok = save(window, folder, name);
  testing::setTimeScale(scale);
  return ok;
}

// "Save report…" through the real file dialog: the dialog as it opens (with the contact box),
// then the window with the notification that opens the report; the report is written to
// `reportPath`.
bool shootSaveReport(const QString& folder, const QString& suffix, const QString& reportPath) {
  bool dialogShot = false;
  const bool ok = shootHome(
      folder, "home-report-saved" + suffix, SampleScanner::Kind::typical, [&](MainWindow& w) {
        QTimer::singleShot(400, [&] {
          auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
          if (!dialog) return;
          dialog->resize(760, 480);
          dialogShot = save(*dialog, folder, "save-report-dialog" + suffix);
          dialog->setDirectory(QFileInfo(reportPath).absolutePath());
          if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(QFileInfo(reportPath).fileName());
          static_cast<QDialog*>(dialog)->accept();  // QFileDialog checks the name, as on Save
        });
        if (auto* button = w.findChild<QToolButton*>(QStringLiteral("saveReportButton")))
          button->click();
      });
  const bool written = QFile::exists(reportPath);
  std::printf("%s %s\n", written ? "wrote" : "FAILED", qPrintable(reportPath));
  return ok && dialogShot && written;
}

// Whether the loopback service says the machine is on the maker's network.
std::atomic<bool> onMakerNetwork{true};

std::optional<ScanResult> sampleResult() {
  HomeViewModel model([] { return std::make_shared<SampleScanner>(SampleScanner::Kind::typical); });
  // The whole cycle: the battery reading joins the record in its background part.
  QSignalSpy finished(&model, &HomeViewModel::backgroundFinished);
  model.runScan();
  if (finished.isEmpty() && !finished.wait(10000)) return std::nullopt;
  return model.state().lastResult;
}

// The technical screen with every card open; `scrollToEnd` shows the battery and the table.
bool shootTechnical(const QString& folder, const QString& name, std::optional<ScanResult> result,
                    int scrollTo) {
  MainWindow window;
  window.resize(MainWindow::kInitialSize);
  auto* screen = new TechnicalScreen(new TechnicalViewModel(std::move(result), {}));
  window.setRootPage(screen);
  window.show();
  for (ExpandableCard* card : screen->findChildren<ExpandableCard*>()) card->setExpanded(true);
  // One card shows the speed test's failure line.
  if (!screen->driveCards().empty()) {
    for (std::size_t i = 0; i < screen->model()->drives().size(); ++i) {
      if (canRunSpeedTest(screen->model()->drives()[i])) {
        QCoro::waitFor(screen->model()->runSpeedTest(i));
        break;
      }
    }
  }
  // The opened cards' layouts settle once painted: scroll after that.
  QTest::qWait(50);
  window.grab();
  QApplication::processEvents();
  for (QScrollArea* area : window.findChildren<QScrollArea*>()) {
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(scrollTo < 0 ? bar->maximum() : scrollTo);
    // The end: the battery card with its chart.
    if (QWidget* battery = screen->findChild<BatteryTechnicalCard*>(); battery && scrollTo < 0)
      area->ensureWidgetVisible(battery, 0, 0);
  }
  return save(window, folder, name);
}

// A program folder with the notices an installed program carries (a shortened list), so the
// About section shows them.
void writeSampleNotices(const QString& programFolder) {
  QDir().mkpath(QDir(programFolder).filePath(QStringLiteral("licenses")));
  QFile list(QDir(programFolder).filePath(QStringLiteral("licenses/components.tsv")));
  list.open(QIODevice::WriteOnly);
  list.write(
      "Qt\t6.4.2\tLGPL-3.0-only\tDebian source package qt6-base 6.4.2+dfsg-10: `apt-get source "
      "qt6-base=6.4.2+dfsg-10`, or https://snapshot.debian.org/package/qt6-base/6.4.2+dfsg-10/, "
      "with "
      "patches\\qtbase-*.diff\tQt6Core.dll, Qt6Gui.dll\n"
      "GCC runtime libraries\t12.2.0\tGPL-3.0-or-later WITH GCC-exception-3.1\tDebian source "
      "package gcc-mingw-w64 25.2: `apt-get source gcc-mingw-w64=25.2`\tlibstdc++-6.dll\n"
      "smartctl (smartmontools)\t7.3\tGPL-2.0-or-later\tDebian source package smartmontools "
      "7.3-1: `apt-get source smartmontools=7.3-1`, or "
      "https://snapshot.debian.org/package/smartmontools/7.3-1/\ttools\\smartctl.exe\n");
}

// The made-up bucket's manifest, signed with a key made for these pictures, which the program
// trusts while they are taken.
std::string sampleManifest;
std::string sampleManifestSignature;
void signSampleManifest() {
  if (sodium_init() < 0) return;
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  UpdateKey key{};
  std::copy(std::begin(publicKey), std::end(publicKey), key.begin());
  testing::useUpdateKeys(UpdateKeys{key});
  sampleManifest =
      R"({"version":"3.1.0","url":"https://example.invalid/x.msi","expires":"2099-01-01T00:00:00Z"})";
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(sampleManifest.data()),
                       sampleManifest.size(), secretKey);
  sampleManifestSignature =
      QByteArray(reinterpret_cast<const char*>(signature), sizeof(signature)).toBase64().toStdString();
}

enum class UpdateNews { none, refused, installed };

bool shootSettings(const QString& folder, const QString& name, bool makerNetwork,
                   bool checkUpdates = false, UpdateNews news = UpdateNews::none,
                   bool scrolledToAbout = false) {
  onMakerNetwork = makerNetwork;
  // What the update service did with the last request: the update row says it.
  QTemporaryDir program;
  if (news != UpdateNews::none) {
    const UpdateResult result{
        "production", "3.1.0", news == UpdateNews::installed,
        news == UpdateNews::installed ? ""
                                      : "the signed manifest expired on 2026-11-30T00:00:00.000Z "
                                        "(an old manifest replayed, or the computer's clock is "
                                        "wrong)",
        std::nullopt, std::chrono::system_clock::now(), true};
    QFile file(QDir(program.path()).filePath("update-result.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(formatUpdateResult(result)));
    file.close();
    struct ResultOnly : InstallerHandover {
      QString path;
      bool available() const override { return true; }
      QCoro::Task<std::optional<QString>> install(std::string, std::string) override {
        co_return std::nullopt;
      }
      QString resultFile() const override { return path; }
    } installer;
    installer.path = file.fileName();
    takeInstallerResult(&installer);
  }
  MainWindow window;
  window.resize(MainWindow::kInitialSize);
  auto* model = new SettingsViewModel(&window.notifications(), {}, [](bool) { return std::string(); },
                                      [] { return true; });
  QSignalSpy changed(model, &SettingsViewModel::changed);
  window.setRootPage(new SettingsScreen(model));
  window.show();
  for (int i = 0; i < 200 && !model->state().onMakerNetwork; ++i) QTest::qWait(20);
  if (makerNetwork) model->validateBhTag();
  // Where nothing can install it, a newer version found stays on the update row.
  if (checkUpdates) QCoro::waitFor(model->checkForUpdates());
  if (scrolledToAbout) {
    QApplication::processEvents();
    for (QScrollArea* area : window.findChildren<QScrollArea*>())
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  }
  const bool saved = save(window, folder, name);
  testing::forgetToldUpdateResult();
  return saved;
}

// The setup form in one of its states: "idle", "checking", "verified", "notfound",
// "lookupfailed" (the account service answers 500), "required".
bool shootSetup(const QString& folder, const QString& name, const QString& state) {
  MainWindow window;
  window.resize(MainWindow::kInitialSize);
  auto* model = new SetupViewModel(&window.notifications());
  window.setRootPage(new SetupScreen(model, {}));
  window.show();
  QApplication::processEvents();
  if (state == "verified" || state == "notfound" || state == "checking" || state == "lookupfailed") {
    model->onBhTagChanged(state == "verified"       ? QStringLiteral("48213")
                          : state == "lookupfailed" ? QStringLiteral("50000")
                                                    : QStringLiteral("99999"));
    auto lookup = model->validateBhTag();
    if (state != "checking") QCoro::waitFor(std::move(lookup));
  } else if (state == "required") {
    QCoro::waitFor(model->saveAndContinue());
  }
  return save(window, folder, name);
}

// The sentence the settings reader says for a wrongly typed value, as the program says it.
QString configProblemText() {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath(QStringLiteral("config.json"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(R"({"bhTag":"48213","alertsEnabled":"false"})");
  file.close();
  CVConfig::readFile(path).sayProblems(path);
  const std::vector<DataProblem> said = dataProblems();
  return said.empty() ? QString() : said.back().text;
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
  server.Get(".*", [](const httplib::Request& req, auto& res) {
    if (req.path == "/") {
      res.set_content(R"({"ip":"203.0.113.7"})", "application/json");
    } else if (req.path == "/index.php/api/checkIp") {
      // A moment's delay, so the "checking" state can be seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      res.set_content(corvell::onMakerNetwork ? R"({"success":true})" : R"({"success":false})",
                      "application/json");
    } else if (req.path == "/cv3/updates/version.json") {
      res.set_content(corvell::sampleManifest, "application/json");
    } else if (req.path == "/cv3/updates/version.json.sig") {
      res.set_content(corvell::sampleManifestSignature, "text/plain");
    } else if (req.path == "/account/api/scripts/getCustomerCV") {
      if (req.get_param_value("bhTag") == "50000") {
        res.status = 500;
        res.set_content("Internal Server Error", "text/plain");
      } else if (req.get_param_value("bhTag") == "48213")
        res.set_content(R"({"success":true,"all":{"Email":"ann@example.com","PrimaryPhone":"5550100123","FirstName":"Ann","LastName":"Lee"}})",
                        "application/json");
      else
        res.set_content(R"({"success":false})", "application/json");
    } else {
      res.set_content(R"({"success":true,"id_computer":"1","id_battery":"2"})", "application/json");
    }
  });
  server.Post(".*", [](const auto&, auto& res) {
    res.set_content(R"({"success":true})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serverThread([&] { server.listen_after_bind(); });
  const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port);
  qputenv("CORVELL_KELO_RECORDS_URL", base);
  qputenv("CORVELL_REPORT_URL", base);
  qputenv("CORVELL_KELO_SITE_URL", base);
  qputenv("CORVELL_KELO_API_URL", base);
  qputenv("CORVELL_IP_ECHO_URL", base);
  qputenv("CORVELL_UPDATE_BUCKET_URL", base);
  corvell::signSampleManifest();
  {
    // The made-up machine has been watched for a few weeks: the charts have something to show.
    HistoryStore history;
    if (!SampleScanner::writeHistory(history, std::chrono::system_clock::now())) {
      std::fprintf(stderr, "could not write the sample history\n");
      return 1;
    }
  }
  const std::optional<ScanResult> sample = sampleResult();
  // A virtual machine's one disk, as the Linux scanner sees it without SMART data: no serial, no
  // temperature, no rating, free space from its file system.
  ScanResult vm = sample ? *sample : ScanResult{};
  {
    DriveInfo disk;
    disk.letter = "/";
    disk.model = "Unknown Drive";
    disk.capacityBytes = 274877906944;
    disk.freeBytes = 82828136448;
    disk.volumeBytes = 82828136448 + 19917144064;
    disk.usedPercent = 19.4;
    disk.hasPartition = disk.hasFileSystem = true;
    disk.healthEstimated = true;
    disk.healthSource = HealthSource::unavailable;
    disk.issues = {
        "No SMART data: smartctl cannot tell what kind of disk this is (virtual disks have no "
        "SMART data)"};
    vm.drives = {disk};
    vm.battery = BatteryInfo{};
  }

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
    // What the window says, once and in red, when config.json holds a value of the wrong type.
    ok &= shootHome(folder, "home-config-problem" + suffix, SampleScanner::Kind::typical,
                    [](MainWindow& w) {
                      w.notifications().show(configProblemText(), NotificationQueue::Level::error);
                    });
    ok &= shootHome(folder, "home-empty" + suffix, SampleScanner::Kind::empty);
    ok &= shootSaveReport(folder, suffix, QDir(folder).filePath("report" + suffix + ".html"));
    // A desktop without a notification area: the app bar offers "Quit".
    {
      HomeScreen::Navigation noTray;
      noTray.quit = [] {};
      ok &= shootHome(folder, "home-no-tray" + suffix, SampleScanner::Kind::typical, {}, noTray);
    }
    ok &= shootTechnical(folder, "technical-vm" + suffix, vm, 0);
    ok &= shootHome(folder, "home-failed" + suffix, SampleScanner::Kind::failing);
    ok &= shootTechnical(folder, "technical" + suffix, sample, 0);
    ok &= shootTechnical(folder, "technical-middle" + suffix, sample, 700);
    ok &= shootTechnical(folder, "technical-smart" + suffix, sample, 1250);
    ok &= shootTechnical(folder, "technical-end" + suffix, sample, -1);
    ok &= shootTechnical(folder, "technical-none" + suffix, std::nullopt, 0);
    ok &= shootSettings(folder, "settings-maker-network" + suffix, true);
    ok &= shootSettings(folder, "settings-outside" + suffix, false);
    ok &= shootSettings(folder, "settings-update" + suffix, false, /*checkUpdates=*/true);
    ok &= shootSettings(folder, "settings-update-refused" + suffix, false, false,
                        UpdateNews::refused);
    ok &= shootSettings(folder, "settings-updated" + suffix, false, false, UpdateNews::installed);
    {
      QTemporaryDir program;
      writeSampleNotices(program.path());
      const QString real = testing::setExecutableDir(program.path());
      ok &= shootSettings(folder, "settings-about" + suffix, false, false, UpdateNews::none,
                          /*scrolledToAbout=*/true);
      testing::setExecutableDir(real);
    }
    for (const char* state : {"idle", "checking", "verified", "notfound", "lookupfailed", "required"})
      ok &= shootSetup(folder, QStringLiteral("setup-") + state + suffix, QString::fromLatin1(state));
  }
  server.stop();
  serverThread.join();
  return ok ? 0 : 1;
}
