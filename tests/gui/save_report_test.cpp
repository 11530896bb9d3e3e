// "Save report…" as a person uses it, offscreen: the made-up machine with six weeks of history,
// the remaining life on its cards, the report written where they chose, and the notification
// that opens it.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "gui/main_window.h"
#include "gui/models/home_model.h"
#include "gui/screens/home_screen.h"
#include "gui/screens/screen_factory.h"
#include "gui/widgets/notification_bar.h"
#include "support/test_support.h"
#include "tools/sample_scanner.h"

namespace corvell {
namespace {

QStringList reportLabelTexts(QWidget* root, const QString& objectName) {
  QStringList texts;
  for (QLabel* label : root->findChildren<QLabel*>(objectName)) texts << label->text();
  return texts;
}

TEST(SaveReport, TheCardsShowRemainingLifeAndTheReportIsSavedAndOpenedFromTheNotification) {
  test::TempDir data;
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  const QByteArray refused = "http://127.0.0.1:" + QByteArray::number(test::refusedPort());
  test::ScopedEnv api("CORVELL_KELO_API_URL", refused);
  test::ScopedEnv records("CORVELL_KELO_RECORDS_URL", refused);
  test::ScopedEnv reports("CORVELL_REPORT_URL", refused);
  {
    HistoryStore history;
    ASSERT_TRUE(SampleScanner::writeHistory(history, std::chrono::system_clock::now()));
  }
  MainWindow window;
  const ScreenFactory screens = makeScreenFactory(
      window, [] { return std::make_shared<SampleScanner>(SampleScanner::Kind::typical); }, {});
  auto* screen = static_cast<HomeScreen*>(screens.home());
  QSignalSpy background(screen->model(), &HomeViewModel::backgroundFinished);
  auto* save = screen->findChild<QToolButton*>("saveReportButton");
  ASSERT_TRUE(save);
  EXPECT_EQ(save->toolTip(), QString::fromUtf8("Save report\u2026"));
  std::vector<QString> asked;
  const QString path = data.filePath("out/my report.html");
  screen->setReportChooser([&](const QString& suggested) {
    asked.push_back(suggested);
    return HomeScreen::ReportChoice{path, false};
  });
  window.setRootPage(screen);
  window.show();
  // Nothing to report on before the first scan has finished.
  EXPECT_FALSE(save->isEnabled());
  ASSERT_TRUE(background.wait(10000));
  ASSERT_TRUE(save->isEnabled());

  // C: wears a point every 20 days and writes 12 GB a day; D: is a hard disk.
  const QStringList lines = reportLabelTexts(screen, "lifeLine");
  ASSERT_GE(lines.size(), 2) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].startsWith("About ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(" left at the current rate, 4.4 TB written, 12 GB/day"))
      << lines[0].toStdString();
  EXPECT_EQ(lines[1], "A hard disk has no wear figure to project");
  EXPECT_TRUE(reportLabelTexts(screen, "lifeBasis")
                  .filter("Estimate from this machine's own history since ")
                  .size() >= 1);

  save->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].endsWith(".html"));
  EXPECT_TRUE(asked[0].contains("Corvell report DESK-SAMPLE ")) << asked[0].toStdString();
  const QString html = QString::fromUtf8(test::readFile(path));
  EXPECT_TRUE(html.contains("Samsung SSD 980 PRO 1TB"));
  EXPECT_TRUE(html.contains("<svg"));
  ASSERT_TRUE(window.notifications().current());
  EXPECT_EQ(window.notifications().current()->text,
            "Report saved: " + path + ". Click here to open it.");
  EXPECT_EQ(window.notifications().current()->openOnClick, path);

  auto* bar = window.findChild<NotificationBar*>();
  ASSERT_TRUE(bar);
  QStringList opened;
  bar->setOpener([&](const QString& file) { opened << file; });
  QTest::mouseClick(bar, Qt::LeftButton);
  EXPECT_EQ(opened, QStringList{path});

  // A place that cannot be written: said in red, and a click opens nothing.
  window.notifications().clear();
  const QString blocker = data.filePath("blocker");
  test::writeFile(blocker, "x");
  screen->setReportChooser([&](const QString&) {
    return HomeScreen::ReportChoice{blocker + "/r.html", false};
  });
  save->click();
  ASSERT_TRUE(window.notifications().current());
  EXPECT_TRUE(window.notifications().current()->text.startsWith("Report not saved: "));
  QTest::mouseClick(bar, Qt::LeftButton);
  EXPECT_EQ(opened.size(), 1);
}

}  // namespace
}  // namespace corvell
