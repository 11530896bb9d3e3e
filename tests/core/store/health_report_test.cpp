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
  (*scan.drives[2].rawSmartData)["ata_smart_attributes"]["table"][0]["name"] = kHostile[0];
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

// Debian's chromium prints the report to PDF (at `pageSize`, "" for its default) and, with
// `screenshot`, takes a screenshot of it; pdftotext reads the PDF back, page by page. Empty when
// either tool is missing.
QStringList printedPages(const std::string& html, const char* pageSize,
                         const QString& screenshot = {}) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (chromium.isEmpty() || pdftotext.isEmpty()) return {};
  test::TempDir dir;
  std::string page = html;
  if (*pageSize) {
    const std::string rule = "@page{margin:12mm}";
    page.replace(page.find(rule), rule.size(),
                 std::string("@page{size:") + pageSize + ";margin:12mm}");
  }
  const QString file = dir.filePath("report.html");
  EXPECT_FALSE(writeHealthReport(file, page));
  const QString pdf = dir.filePath("report.pdf");
  const QStringList common = {"--headless",     "--no-sandbox",
                              "--disable-gpu",  "--user-data-dir=" + dir.filePath("profile"),
                              "--no-first-run", "--disable-extensions"};
  std::vector<QStringList> runs{{"--no-pdf-header-footer", "--print-to-pdf=" + pdf}};
  if (!screenshot.isEmpty())
    runs.push_back({"--window-size=1000,1600", "--screenshot=" + screenshot});
  for (const QStringList& what : runs) {
    QProcess browser;
    browser.start(chromium, common + what + QStringList{QUrl::fromLocalFile(file).toString()});
    EXPECT_TRUE(browser.waitForFinished(120000));
  }
  QProcess text;
  text.start(pdftotext, {"-layout", pdf, "-"});
  EXPECT_TRUE(text.waitForFinished(60000));
  QStringList pages = QString::fromUtf8(text.readAllStandardOutput()).split(QLatin1Char('\f'));
  while (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
  return pages;
}

TEST(HealthReportInABrowser, PrintsWithTheDriveNamesAndTheHostileTextAsText) {
  test::TempDir dir;
  const QString png = dir.filePath("report.png");
  const QStringList pages = printedPages(hostileReport(), "", png);
  if (pages.isEmpty()) GTEST_SKIP() << "chromium or pdftotext missing";
  ASSERT_TRUE(QFileInfo(png).size() > 10000) << "no screenshot";
  const QString printed = pages.join(QLatin1Char('\f'));
  for (const char* name : {"NVMe Drive 3", "SATA SSD 1", "Hard Disk 2", "Hard Disk 5"})
    EXPECT_TRUE(printed.contains(name)) << name;
  // Printed as the characters they are: the browser ran none of it.
  EXPECT_TRUE(printed.contains("<script>alert(1)</script>")) << printed.left(2000).toStdString();
  EXPECT_TRUE(printed.contains("Tom & Jerry's <drive>"));
  EXPECT_TRUE(printed.contains("left at the current rate"));
}

// The tables lay out at A4 and Letter without breaking a heading, a name or a number, raw values
// read as smartctl prints them, and no page ends on a heading whose table is on the next.
TEST(HealthReportInABrowser, TablesPrintWholeAtA4AndLetter) {
  const ScanResult scan = test::reportMachineScan(kReportNow);
  const std::string html = healthReportHtml(
      {scan, std::nullopt, std::nullopt}, test::reportMachineHistory(scan, kReportNow), kReportNow);
  for (const char* size : {"A4", "Letter"}) {
    SCOPED_TRACE(size);
    const QStringList pages = printedPages(html, size);
    if (pages.isEmpty()) GTEST_SKIP() << "chromium or pdftotext missing";
    const QString printed = pages.join(QLatin1Char('\f'));
    for (const char* whole :
         {"Threshold", "Percent_Lifetime_Remain", "Total_LBAs_Written", "70000", "30000000000",
          "38 (Min/Max 21/52)", "-O--CK", "data_units_written",
          "30000000 units of 512,000 bytes (14.0 TB)", "Windows' storage reliability counters"})
      EXPECT_TRUE(printed.contains(QString::fromUtf8(whole))) << whole;
    // The stored low words and the flags' JSON are not what a person reads.
    EXPECT_FALSE(printed.contains("4464"));
    EXPECT_FALSE(printed.contains("\"string\""));
    for (int p = 0; p + 1 < pages.size(); ++p) {
      QStringList lines = pages[p].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
      ASSERT_FALSE(lines.isEmpty());
      const QString last = lines.back().trimmed();
      for (const char* heading :
           {"SMART attributes", "NVMe health log", "CrystalDiskInfo comparison"})
        EXPECT_NE(last, heading) << "page " << p + 1 << " ends on its heading";
    }
  }
}

}  // namespace
}  // namespace corvell
