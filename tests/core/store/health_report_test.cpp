// The health report: one self-contained file, safe with hostile text from drives and people, and
// as a real browser renders and prints it.

#include "core/store/health_report.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "support/report_machine.h"
#include "support/test_support.h"

namespace corvell {
namespace {

const Timestamp kReportNow = Timestamp(std::chrono::seconds(1797336000));

// What drives, batteries and people may put in a text, each of which must arrive as text.
const char* const kHostile[] = {
    "<script>alert(1)</script>",
    "\"><img src=x onerror=alert(2)>",
    "</style><b>bold</b>",
    "Tom & Jerry's <drive>",
};

ScanResult hostileScan() {
  ScanResult scan = test::reportMachineScan(kReportNow);
  scan.machineName = kHostile[3];
  scan.drives[0].model = kHostile[0];
  scan.drives[1].serialNumber = kHostile[1];
  scan.drives[1].issues = {kHostile[2]};
  scan.drives[2].smartAttributes[0].name = kHostile[0];
  scan.battery.batteryName = kHostile[1];
  return scan;
}

std::string hostileReport() {
  const ScanResult scan = hostileScan();
  HealthReportInput input;
  input.scan = scan;
  input.contact = ReportContact{kHostile[3], "ann@example.com", "555 0100", "48213"};
  return healthReportHtml(input, test::reportMachineHistory(scan, kReportNow), kReportNow);
}

TEST(HealthReport, HostileTextArrivesAsTextAndNothingReachesOutside) {
  const std::string html = hostileReport();
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("</style><b>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("Tom &amp; Jerry&#39;s &lt;drive&gt;"), std::string::npos);
  EXPECT_NE(html.find("&quot;&gt;&lt;img src=x"), std::string::npos);
  for (const char* outside : {"http", "src=\"", "href", "url(", "@import"})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  // Bytes that are not UTF-8 and control characters do not reach the file.
  EXPECT_EQ(htmlEscaped(std::string("a\x01\x1b[31mb\xff")), "a[31mb\xEF\xBF\xBD");
}

TEST(HealthReport, EightDrivesWithFiveYearsOfHistoryStaySmall) {
  const ScanResult scan = test::reportMachineScan(kReportNow);
  const std::string html = healthReportHtml(
      {scan, std::nullopt, std::nullopt}, test::reportMachineHistory(scan, kReportNow), kReportNow);
  EXPECT_LT(html.size(), 500u * 1024) << html.size();
  // Every drive has its section, its estimate and its charts.
  for (const DriveInfo& d : scan.drives) EXPECT_NE(html.find(d.model), std::string::npos);
  EXPECT_NE(html.find("left at the current rate"), std::string::npos);
  EXPECT_NE(html.find("A hard disk has no wear figure to project"), std::string::npos);
  EXPECT_EQ(defaultReportFileName("DESK/01 :x", kReportNow).toStdString(),
            "Corvell report DESK-01--x " + formatLocalIso(kReportNow).substr(0, 10) + ".html");
}

// Debian's chromium prints the report to PDF and takes a screenshot of it; pdftotext reads the
// PDF back. Skipped where either is not installed.
TEST(HealthReportInABrowser, PrintsWithTheDriveNamesAndTheHostileTextAsText) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (chromium.isEmpty() || pdftotext.isEmpty()) GTEST_SKIP() << "chromium or pdftotext missing";
  test::TempDir dir;
  const QString page = dir.filePath("report.html");
  ASSERT_FALSE(writeHealthReport(page, hostileReport()));
  const QString pdf = dir.filePath("report.pdf");
  const QString png = dir.filePath("report.png");
  const QStringList common = {"--headless",     "--no-sandbox",
                              "--disable-gpu",  "--user-data-dir=" + dir.filePath("profile"),
                              "--no-first-run", "--disable-extensions"};
  for (const QStringList& what : {QStringList{"--no-pdf-header-footer", "--print-to-pdf=" + pdf},
                                  QStringList{"--window-size=1000,1600", "--screenshot=" + png}}) {
    QProcess browser;
    browser.start(chromium, common + what + QStringList{QUrl::fromLocalFile(page).toString()});
    ASSERT_TRUE(browser.waitForFinished(120000));
  }
  ASSERT_TRUE(QFileInfo(png).size() > 10000) << "no screenshot";
  QProcess text;
  text.start(pdftotext, {"-layout", pdf, "-"});
  ASSERT_TRUE(text.waitForFinished(60000));
  const QString printed = QString::fromUtf8(text.readAllStandardOutput());
  ASSERT_FALSE(printed.isEmpty()) << "no PDF";
  for (const char* name : {"NVMe Drive 3", "SATA SSD 1", "Hard Disk 2", "Hard Disk 5"})
    EXPECT_TRUE(printed.contains(name)) << name;
  // Printed as the characters they are: the browser ran none of it.
  EXPECT_TRUE(printed.contains("<script>alert(1)</script>")) << printed.left(2000).toStdString();
  EXPECT_TRUE(printed.contains("Tom & Jerry's <drive>"));
  EXPECT_TRUE(printed.contains("left at the current rate"));
}

}  // namespace
}  // namespace corvell
