/*
 * Checks the reading of Smart.ini data in layers: key and value pairs become drive data, ini text
 * becomes a table of drives, a drive is looked up in such a table, and an asynchronous reader
 * fills one from folders on disk. The first three layers work on values in memory. The reader
 * tests share a fixture that points the reader at a temporary folder and empties the scan log
 * first, because they compare the logged lines and their order.
 */
#include "platform/windows/crystal_disk_info.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFileInfo>

#include "platform/windows/scan_log_capture.h"
#include "support/test_support.h"

namespace corvell {
namespace {

// A wrong size is reported without ending the test, so an empty table has to give a default value
// here instead of dereferencing its end iterator.
CdiDriveData only(const CdiTable& table) {
  EXPECT_EQ(table.size(), 1u);
  return table.empty() ? CdiDriveData{} : table.begin()->second;
}

TEST(CdiSmartIni, BuildsAttributesAndNamedCounts) {
  // A key of two hexadecimal digits is an attribute id, while its value is read as decimal: C5
  // gives 12 * 16 + 5 = 197. Named counts go to a map of their own, so id 5 can hold 12 in one map
  // and 7 in the other.
  const CdiDriveData d = buildCdiDriveData({{"05", "12"},
                                            {"C5", "3"},
                                            {"ReallocatedSectorsCount", "7"},
                                            {"Life", "88"},
                                            {"Temperature", "abc"},
                                            {"5", "9"},     // one character: no attribute
                                            {"0A", "0A"},   // hexadecimal value: ignored
                                            {"c5", "4"},    // same id as C5, later: replaces
                                            {"BB", "1.5"},  // not an integer
                                            {"UncorrectableSectorCount", "-2"},
                                            {"CurrentPendingSectorCount", "99999999999999999999"},
                                            {"PowerOnHours", "+1200"}});
  EXPECT_EQ(d.attributes, (std::map<int, int64_t>{{5, 12}, {197, 4}}));
  // A negative count is kept as it is. The pending count is larger than int64_t can hold (about
  // 9.2e18) and leaves no entry, rather than a clamped one.
  EXPECT_EQ(d.rawCounts, (std::map<int, int64_t>{{5, 7}, {198, -2}}));
  EXPECT_EQ(d.life, 88);
  EXPECT_EQ(d.temperature, std::nullopt);
  EXPECT_EQ(d.powerOnHours, 1200);
  // No HealthStatus pair is given, so the field reads 0, whereas the unusable temperature above
  // reads as nullopt.
  EXPECT_EQ(d.healthStatus, 0);
}

TEST(CdiSmartIni, ParsesSectionsCommentsQuotesAndLineEnds) {
  // Four headings give two entries: [Empty] has no pairs, and the last heading repeats the first.
  // The pair before the first heading belongs to no section and is dropped.
  const std::string lf =
      "; CrystalDiskInfo\n"
      "stray=1\n"
      "[SAMSUNG SSD 870 S5XYNA0R]\n"
      "  HealthStatus = 1 \n"
      "Life=\"97\"\n"
      "Temperature=\"\n"
      "no pair here\n"
      "Life=95\n"
      "Model=a=b\n"
      "[Empty]\n"
      "[  Spaced  ]\n"
      "05=100\n"
      "[SAMSUNG SSD 870 S5XYNA0R]\n"
      "PowerOnHours=10\n";
  const CdiTable table = parseCdiSmartIni(lf);
  ASSERT_EQ(table.size(), 2u);
  // A repeated section replaces the first one but keeps its place.
  EXPECT_EQ(table.begin()->first, "SAMSUNG SSD 870 S5XYNA0R");
  EXPECT_EQ(table.begin()->second.powerOnHours, 10);
  // The first section had a Life value; it must be gone, since the repeated section replaces the
  // data and is not merged into it.
  EXPECT_EQ(table.begin()->second.life, std::nullopt);
  EXPECT_EQ(table.find("Empty"), nullptr);
  // Blanks inside the brackets are part of the name, unlike the blanks around keys and values.
  ASSERT_NE(table.find("  Spaced  "), nullptr);
  EXPECT_EQ(table.find("  Spaced  ")->attributes.at(5), 100);

  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const CdiTable fromCrlf = parseCdiSmartIni(crlf);
  ASSERT_EQ(fromCrlf.size(), 2u);
  EXPECT_EQ(*fromCrlf.find("  Spaced  "), *table.find("  Spaced  "));

  // In the long text the repeated section hides these values, so they are checked in a section of
  // their own. The lone quote has no partner and must not upset the removal of quotes.
  const CdiDriveData d =
      only(parseCdiSmartIni("[D]\r\nHealthStatus = 1 \r\nLife=\"97\"\r\nLife2=\"\r\n"));
  EXPECT_EQ(d.healthStatus, 1);
  EXPECT_EQ(d.life, 97);
}

TEST(CdiMatch, ByModelAndSerialThenBySerialAlone) {
  CdiTable table;
  CdiDriveData old;
  old.life = 50;
  CdiDriveData current;
  current.life = 99;
  // Both names contain the serial and the old entry comes first, so a search by serial alone would
  // stop there. The first lookup below therefore shows that model and serial together are tried on
  // the whole table before the serial alone.
  table.insertOrReplace("Disk S5XYNA0R (old)", old);
  table.insertOrReplace("SAMSUNG SSD 870 S5XYNA0R", current);

  EXPECT_EQ(findCdiMatch("Samsung SSD 870", "S5XYNA0R", table), current);
  EXPECT_EQ(findCdiMatch("Other Model", " s5xyna0r ", table), old);
  EXPECT_EQ(findCdiMatch("Other Model", "XYZ", table), std::nullopt);
  // A serial of blanks never matches by the serial rule.
  EXPECT_EQ(findCdiMatch("Disk", " \t ", table), std::nullopt);
  EXPECT_EQ(findCdiMatch("Samsung SSD 870", "S5XYNA0R", CdiTable{}), std::nullopt);
}

class CrystalDiskInfoReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScanLogger::resetForTesting();
    ScanLogger::clear();
    testing::setCrystalDiskInfoSmartDir(smart_.path());
  }
  // The folder setting outlives the test object. Setting it to empty brings back the default path,
  // so later tests do not look into a deleted folder.
  void TearDown() override {
    testing::setCrystalDiskInfoSmartDir({});
    ScanLogger::resetForTesting();
  }

  // Takes bytes rather than text, so a caller can choose line ends, a byte order mark or invalid
  // UTF-8. The path is returned because the log lines contain it.
  QString ini(const QString& folder, const QByteArray& bytes) {
    QDir(smart_.path()).mkpath(folder);
    const QString path = QDir(smart_.path()).filePath(folder + "/Smart.ini");
    test::writeFile(path, bytes);
    return path;
  }

  // Every file below the folder with its size, time and bytes: the reader must change none.
  QStringList snapshot() const {
    // Goes one folder level down. Entries of the top folder are recorded by name and time, files
    // inside a folder by their bytes as well.
    QStringList out;
    for (const QString& rel :
         QDir(smart_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
      const QFileInfo info(QDir(smart_.path()).filePath(rel));
      out << rel + " " + info.lastModified().toString(Qt::ISODateWithMs);
      if (info.isDir())
        for (const QFileInfo& f : QDir(info.filePath()).entryInfoList(QDir::Files))
          out << rel + "/" + f.fileName() + " " + f.lastModified().toString(Qt::ISODateWithMs) +
                     " " + QString::fromLatin1(test::readFile(f.filePath()).toHex());
    }
    return out;
  }

  test::TempDir exeDir_;
  test::TempDir smart_;
  // Uses the path of exeDir_, so it must stay declared after it; destruction in reverse order then
  // ends it before that folder.
  test::ScopedExecutableDir exe_{exeDir_.path()};
};

TEST_F(CrystalDiskInfoReadTest, ReadsEveryDriveFolderAndChangesNothing) {
  const QString first = ini("1 Samsung",
                            "[SAMSUNG SSD 870 S5XYNA0R]\r\nHealthStatus=1\r\nLife=98\r\n"
                            "[WDC WD10 WX1]\r\nC5=0\r\n");
  const QString second = ini("2 WDC", "\xEF\xBB\xBF[WDC WD10 WX1]\nC5=4\n[Empty]\n");
  QDir(smart_.path()).mkpath("3 no ini");
  test::writeFile(QDir(smart_.path()).filePath("Smart.ini"), "[Stray]\nLife=1\n");  // not a folder
  // Taken once all files are written, so a later difference can only come from the reading.
  const QStringList before = snapshot();

  const CdiTable table = QCoro::waitFor(readCrystalDiskInfo());
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.begin()->first, "SAMSUNG SSD 870 S5XYNA0R");
  EXPECT_EQ(table.begin()->second.life, 98);
  ASSERT_NE(table.find("WDC WD10 WX1"), nullptr);
  EXPECT_EQ(table.find("WDC WD10 WX1")->attributes.at(197), 4);  // the later file wins

  const std::string a = QDir::toNativeSeparators(first).toStdString();
  const std::string b = QDir::toNativeSeparators(second).toStdString();
  // The counts per file add up to 2 + 1 = 3, but the total is 2, because one section name occurs
  // in both files.
  EXPECT_EQ(
      test::scanLogMessages(),
      (std::vector<std::string>{"Reading CDI Smart.ini: " + a, "Parsed 2 CDI entries from " + a,
                                "Reading CDI Smart.ini: " + b, "Parsed 1 CDI entries from " + b,
                                "Total CDI entries read: 2"}));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(CrystalDiskInfoReadTest, UnreadableFileEndsTheReadingAndKeepsWhatWasRead) {
  // The unreadable file sits between two good ones: the entry before it must survive and the one
  // after it must not appear.
  const QString good = ini("1 good", "[Disk A]\r\nLife=90\r\n");
  const QString bad = ini("2 bad", "[Disk \xE9]\r\nLife=80\r\n");  // Latin-1, not UTF-8
  ini("3 later", "[Disk C]\r\nLife=70\r\n");

  const CdiTable table = QCoro::waitFor(readCrystalDiskInfo());
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->first, "Disk A");

  const auto log = test::scanLogMessages();
  const std::string b = QDir::toNativeSeparators(bad).toStdString();
  // Two lines for the good file, then start, error and total. Nothing is logged for the third
  // folder, so the reading ended and did not just skip a file.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2], "Reading CDI Smart.ini: " + b);
  EXPECT_TRUE(log[3].starts_with("Error reading CrystalDiskInfo: ")) << log[3];
  EXPECT_EQ(log[4], "Total CDI entries read: 1");
}

TEST_F(CrystalDiskInfoReadTest, MissingFolderGivesAnEmptyTable) {
  testing::setCrystalDiskInfoSmartDir(smart_.filePath("absent"));
  EXPECT_TRUE(QCoro::waitFor(readCrystalDiskInfo()).empty());
  EXPECT_EQ(test::scanLogMessages(),
            std::vector<std::string>{"CrystalDiskInfo directory not found"});

  testing::setCrystalDiskInfoSmartDir({});
  EXPECT_EQ(crystalDiskInfoSmartDir(), "C:\\Program Files\\CrystalDiskInfo\\Smart");
}

}  // namespace
}  // namespace corvell
