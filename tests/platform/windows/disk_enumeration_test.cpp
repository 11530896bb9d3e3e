/*
 * Checks how drive entries are put together from three kinds of PowerShell query: the physical
 * disks, then the logical disks, then one lookup for each volume letter. A test scripts answers
 * for exact command lines on a FakeTools object, runs the query to its end and compares the
 * entries, the calls and the scan log. Without the first answer there are no drives, while most
 * later failures only cost letters. A time-out of the second query and a missing PowerShell are
 * thrown to the caller instead. The time scale and the log capture must exist before the query
 * starts.
 */
#include "platform/windows/disk_enumeration.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/json_text.h"
#include "core/base/process_utils.h"
#include "core/health/health_calculator.h"
#include "platform/windows/scan_log_capture.h"
#include "platform/windows/system_tools.h"
#include "support/await_outcome.h"
#include "support/fake_tools.h"

namespace corvell {
namespace {

using test::FakeTools;
using test::fixture;
using test::ScanLogCapture;
using test::ScopedTimeScale;

const QString kPs = QStringLiteral("powershell.exe");
// Has to equal the script the query sends down to the final line feed, or the scripted answer is
// not found. DriveType 3 stands for local fixed disks, which keeps volumes on removable media out
// of the list.
const QString kLogicalDisks = QStringLiteral(
    "Get-WmiObject Win32_LogicalDisk | Where-Object { $_.DriveType -eq 3 } | Select-Object "
    "DeviceID, VolumeName, FileSystem, Size, FreeSpace | ConvertTo-Json -Depth 2\n");

// With -NoProfile PowerShell skips the user's profile scripts, whose output could mix with the
// JSON.
QStringList psArgs(const QString& script) {
  return {"-NoProfile", "-Command", script};
}
// The expected script is kept in a fixture, so a change to the script that the query sends needs
// the same change there.
QStringList physicalDisksArgs() {
  return psArgs(QString::fromUtf8(fixture("powershell/physical_disks.ps1")));
}
// The letter is passed with its colon. Where no partition is found the script prints the word null
// and still succeeds, so the lookup reads that as no disk number and not as a failure.
QStringList letterArgs(const QString& letter) {
  return psArgs("$part = Get-Partition -DriveLetter '" + letter +
                "' -ErrorAction SilentlyContinue\n"
                "if ($part) { Write-Output $part.DiskNumber } else { Write-Output 'null' }");
}

// Comparing indented text instead of objects lets a failed check show the lines that differ.
std::string dumpEntries(const std::vector<DiskEntry>& entries) {
  Json list = Json::array();
  for (const DiskEntry& e : entries) list.push_back(e);
  return list.dump(2);
}

// Builds one expected entry. One flag sets both HasPartition and HasFileSystem, and one text sets
// both VolumeName and PartitionLabel, so a test cannot state them separately. The last parameter
// is a Json so that nullptr can be passed for a null member.
std::string entry(const char* letter, int64_t size, int64_t freeSpace, const char* volume,
                  const char* model, const char* serial, const char* media, const char* bus,
                  int64_t disk, bool onVolume, const char* health, Json pcieGen) {
  Json e = Json::object();
  e["Letter"] = letter;
  e["Size"] = size;
  e["FreeSpace"] = freeSpace;
  e["VolumeName"] = volume;
  e["Model"] = model;
  e["SerialNumber"] = serial;
  e["MediaType"] = media;
  e["BusType"] = bus;
  e["DiskNumber"] = disk;
  e["HasPartition"] = onVolume;
  e["HasFileSystem"] = onVolume;
  e["PartitionLabel"] = volume;
  e["PhysicalDiskHealthStatus"] = health;
  e["PcieGen"] = pcieGen;
  return e.dump(2);
}

// The entries are parsed again and dumped as one list with the indent that dumpEntries uses.
// Joining their texts directly would leave them indented one level too little.
std::string entries(std::vector<std::string> dumped) {
  Json list = Json::array();
  for (const auto& d : dumped) list.push_back(Json::parse(d));
  return list.dump(2);
}

TEST(ParseIntNullable, ConvertsWhatPowerShellPrints) {
  struct Case {
    const char* json;
    std::optional<int64_t> expected;
  };
  // Numbers lose their fraction towards zero, so 5.9 gives 5 and -5.9 gives -5. A text must be a
  // whole number with an optional sign: a leading blank or a fraction makes it unusable.
  // 18446744073709551615 is above the int64_t maximum and must give nothing instead of wrapping
  // round to -1.
  const Case cases[] = {
      {"5", 5},
      {"-12", -12},
      {"1000204886016.0", 1000204886016},
      {"5.9", 5},
      {"-5.9", -5},
      {"\"1\"", 1},
      {"\"+7\"", 7},
      {"\"-3\"", -3},
      {"\"x\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\" 1\"", std::nullopt},
      {"\"1.5\"", std::nullopt},
      {"\"99999999999999999999\"", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1e300", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"a\":1}", std::nullopt},
  };
  for (const Case& c : cases) {
    const Json value = Json::parse(c.json);
    EXPECT_EQ(parseIntNullable(value), c.expected) << c.json;
    // parseInt converts the same way but gives 0 for unusable input. Code that has to tell a real
    // 0 from a missing value needs parseIntNullable.
    EXPECT_EQ(parseInt(value), c.expected.value_or(0)) << c.json;
  }
}

TEST(MapDriveType, BusBeforeMediaAnyCase) {
  struct Case {
    const char* bus;
    const char* media;
    DriveType expected;
  };
  // The bus is looked at first, so RAID-NVMe counts as nvme even where the media says HDD. For the
  // other buses the media decides, and an unspecified one leaves the type unknown.
  const Case cases[] = {
      {"NVMe", "SSD", DriveType::nvme},
      {"nvme", "Unspecified", DriveType::nvme},
      {"RAID-NVMe", "HDD", DriveType::nvme},
      {"SATA", "SSD", DriveType::sataSsd},
      {"SATA", "ssd", DriveType::sataSsd},
      {"USB", "HDD", DriveType::hdd},
      {"SATA", "Unspecified", DriveType::unknown},
      {"", "", DriveType::unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mapDriveType(c.bus, c.media), c.expected) << c.bus << " / " << c.media;
}

// Four disks: an NVMe system disk with C: and D:, a data disk with E:, a new unpartitioned disk
// and a USB stick (whose volume Win32_LogicalDisk leaves out as removable).
TEST(QueryPhysicalDisks, CombinesDisksVolumesAndLetters) {
  FakeTools tools;
  ScanLogCapture log;
  tools.on(kPs, physicalDisksArgs()).out(fixture("powershell/physical_disks.json"));
  tools.on(kPs, psArgs(kLogicalDisks)).out(fixture("powershell/logical_disks.json"));
  // The lookups answer with a Windows line end, which must be trimmed before the number is read.
  // Two letters give disk 0.
  tools.on(kPs, letterArgs("C:")).out("0\r\n");
  tools.on(kPs, letterArgs("D:")).out("0\r\n");
  tools.on(kPs, letterArgs("E:")).out("1\r\n");

  const auto result = QCoro::waitFor(queryPhysicalDisks());

  // Disk 0 gives an entry for each of its two letters and the other disks give one each: 2 + 1 + 1
  // + 1 = 5. An entry with a letter carries the size and free space of its volume; one without a
  // letter carries the size of the disk and a free space of 0.
  EXPECT_EQ(dumpEntries(result),
            entries({
                entry("C:", 511101005824, 201234567168, "Windows", "Samsung SSD 980 PRO 1TB",
                      "S5GXNX0T312345A", "SSD", "NVMe", 0, true, "Healthy", 4),
                entry("D:", 488999997440, 400000000000, "Data", "Samsung SSD 980 PRO 1TB",
                      "S5GXNX0T312345A", "SSD", "NVMe", 0, true, "Healthy", 4),
                entry("E:", 2000396889088, 1500000000000, "Backup", "WDC WD20EZRZ-00Z5HB0",
                      "WD-WCC4M1KX2345", "HDD", "SATA", 1, true, "Healthy", nullptr),
                entry("", 4000787030016, 0, "", "ST4000DM004-2CV104", "ZFN1AB2C", "HDD", "SATA", 2,
                      false, "Healthy", nullptr),
                entry("", 15664676864, 0, "", "SanDisk Cruzer Blade", "4C530001230517115031",
                      "Unspecified", "USB", 3, false, "Healthy", nullptr),
            }));

  // Every command line matched a scripted one byte for byte, in this order.
  const auto calls = tools.calls(kPs);
  // Two list queries and three letter lookups. Fatal on failure, as the calls are read by index
  // below.
  ASSERT_EQ(calls.size(), 5);
  for (const auto& call : calls) EXPECT_TRUE(call.matched) << call.args.join(' ').toStdString();
  EXPECT_EQ(calls[0].args, physicalDisksArgs());
  EXPECT_EQ(calls[1].args, psArgs(kLogicalDisks));
  EXPECT_EQ(calls[2].args, letterArgs("C:"));
  EXPECT_EQ(calls[4].args, letterArgs("E:"));

  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Phase 1: Querying physical disks...",
                             "Phase 1: exitCode=0",
                             "Phase 1: 4 physical disks found",
                             "Phase 2: Querying logical disks...",
                             "Phase 2: exitCode=0",
                             "Phase 2: 3 logical disks found",
                             "Combined: 5 drive entries from 4 physical disks",
                         }));
}

// One disk comes as a bare object; members may be missing, null, numbers or texts.
TEST(QueryPhysicalDisks, SingleObjectsAndMissingMembers) {
  FakeTools tools;
  ScanLogCapture log;
  tools.on(kPs, physicalDisksArgs())
      .out(R"({"DeviceId": "1", "Size": 256060514304.75, "SerialNumber": 12345,
               "MediaType": null, "BusType": "SATA", "HealthStatus": true})");
  tools.on(kPs, psArgs(kLogicalDisks)).out(R"({"DeviceID": "C:", "FreeSpace": 1.0e9})");
  tools.on(kPs, letterArgs("C:")).out("1\n");

  const auto result = QCoro::waitFor(queryPhysicalDisks());
  // The volume has no Size, so the entry takes that of the disk, with .75 cut off. The number
  // 12345 and the value true become texts, 1.0e9 becomes 1000000000, the missing name becomes
  // Unknown and the null media type Unspecified.
  EXPECT_EQ(dumpEntries(result),
            entries({entry("C:", 256060514304, 1000000000, "", "Unknown", "12345", "Unspecified",
                           "SATA", 1, true, "true", nullptr)}));
  EXPECT_TRUE(log.contains("Phase 1: 1 physical disks found"));
  EXPECT_TRUE(log.contains("Phase 2: 1 logical disks found"));
}

// "x" is no disk number: the disk gets -1 and no letters, even if a lookup answered something.
// A volume mapped to a disk Get-PhysicalDisk did not list gets no entry.
TEST(QueryPhysicalDisks, UnusableDeviceIdAndUnknownDiskNumber) {
  FakeTools tools;
  // 42 is not an object, yet it still gets an entry made of defaults. The size 5.9 is cut to 5.
  tools.on(kPs, physicalDisksArgs()).out(R"([{"DeviceId": "x", "Size": 5.9}, 42])");
  tools.on(kPs, psArgs(kLogicalDisks)).out(R"([{"DeviceID": "C:"}, {"DeviceID": "F:"}])");
  // C: ends up without a disk number while both disks carry -1. Were an unmapped letter stored as
  // -1 too, it would be attached to them.
  tools.on(kPs, letterArgs("C:")).out("null\n");
  tools.on(kPs, letterArgs("F:")).out("7\n");

  const auto result = QCoro::waitFor(queryPhysicalDisks());
  EXPECT_EQ(dumpEntries(result),
            entries({
                entry("", 5, 0, "", "Unknown", "", "Unspecified", "", -1, false, "", nullptr),
                entry("", 0, 0, "", "Unknown", "", "Unspecified", "", -1, false, "", nullptr),
            }));
}

TEST(QueryPhysicalDisks, Phase1TimeOutIsRetriedOnce) {
  FakeTools tools;
  // Shortens the limit of 60 s to 1.8 s, while the log lines go on naming the full 60 s.
  ScopedTimeScale fast(0.03);
  ScanLogCapture log;
  // This answer is used up after one call, so the second call with the same arguments gets the
  // fixture. The order matters: the hanging answer has to be scripted first.
  tools.on(kPs, physicalDisksArgs()).hang().times(1);
  tools.on(kPs, physicalDisksArgs()).out(fixture("powershell/physical_disks.json"));
  tools.on(kPs, psArgs(kLogicalDisks)).out("");

  const auto result = QCoro::waitFor(queryPhysicalDisks());
  EXPECT_EQ(result.size(), 4u);
  // Two tries for the physical disks and one volume query. The empty volume list leaves no letters
  // to look up.
  EXPECT_EQ(tools.calls(kPs).size(), 3);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Phase 1: Querying physical disks...",
                             "Phase 1: Get-PhysicalDisk timed out at 60s — retrying once (slow "
                             "Intel RST/VMD RAID-On enumeration)",
                             "Phase 1: exitCode=0",
                             "Phase 1: 4 physical disks found",
                             "Phase 2: Querying logical disks...",
                             "Phase 2: exitCode=0",
                             "Phase 2: 0 logical disks found",
                             "Combined: 4 drive entries from 4 physical disks",
                         }));
}

TEST(QueryPhysicalDisks, Phase1TimingOutTwiceGivesNoDrives) {
  FakeTools tools;
  ScopedTimeScale fast(0.03);
  ScanLogCapture log;
  // Without a limit on its uses this answer serves the retry as well, so both tries run out of
  // time.
  tools.on(kPs, physicalDisksArgs()).hang();

  EXPECT_TRUE(QCoro::waitFor(queryPhysicalDisks()).empty());
  EXPECT_EQ(tools.calls(kPs).size(), 2);  // no volume query after giving up
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Phase 1: Querying physical disks...",
                             "Phase 1: Get-PhysicalDisk timed out at 60s — retrying once (slow "
                             "Intel RST/VMD RAID-On enumeration)",
                             "Phase 1 FAILED: Get-PhysicalDisk timed out twice at 60s — "
                             "returning 0 drives",
                         }));
}

TEST(QueryPhysicalDisks, Phase1FailuresGiveNoDrives) {
  struct Case {
    QByteArray out, err;
    int exit;
    std::string expectedLine;
  };
  // The expected message comes from the JSON library itself, by parsing the same broken text, so
  // the test does not depend on its wording. This has to happen before the cases are built, as one
  // of them contains the message.
  std::string parseError;
  try {
    [[maybe_unused]] const Json parsed = Json::parse("[{\"DeviceId\": \"0\",");
  } catch (const Json::exception& e) {
    parseError = e.what();
  }
  // Empty or blank output is a failure even with exit code 0, and a non-zero exit code is one even
  // with valid JSON such as []. The log line repeats the error output unchanged, line end
  // included, and stops after the colon and blank if there was none.
  const Case cases[] = {
      {"", "Get-PhysicalDisk : Access denied\r\n", 0,
       "Phase 1 FAILED: Get-PhysicalDisk : Access denied\r\n"},
      {"  \r\n", "", 0, "Phase 1 FAILED: "},
      {"[]", "boom", 1, "Phase 1 FAILED: boom"},
      {"[{\"DeviceId\": \"0\",", "", 0, "Phase 1 JSON parse error: " + parseError},
      // Printing such a member as the model's text would exhaust the stack.
      {"{\"FriendlyName\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}", "", 0,
       "Phase 1 JSON parse error: JSON nested deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    ScanLogCapture log;
    tools.on(kPs, physicalDisksArgs()).out(c.out).err(c.err).exit(c.exit);
    EXPECT_TRUE(QCoro::waitFor(queryPhysicalDisks()).empty());
    // One call only: the retry is for time-outs, not for failures that came with an answer.
    EXPECT_EQ(tools.calls(kPs).size(), 1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u) << c.expectedLine;
    EXPECT_EQ(lines[1], "Phase 1: exitCode=" + std::to_string(c.exit));
    EXPECT_EQ(lines[2], c.expectedLine);
  }
}

// Without usable volume data every disk still gets its entry, without a letter.
TEST(QueryPhysicalDisks, Phase2FailuresLeaveDisksWithoutLetters) {
  struct Case {
    QByteArray out;
    int exit;
    bool parseErrorLine;
  };
  // The first case prints valid JSON but exits with 5, so its volume must not be used. Empty
  // output just means no volumes; a parse error is logged only for output that is present but
  // unreadable.
  const Case cases[] = {{"[{\"DeviceID\": \"C:\"}]", 5, false},
                        {"", 0, false},
                        {"[{\"DeviceID\": \"C:\"", 0, true},
                        {"Get-WmiObject : Invalid class\r\n", 0, true}};
  for (const Case& c : cases) {
    FakeTools tools;
    ScanLogCapture log;
    tools.on(kPs, physicalDisksArgs()).out(fixture("powershell/physical_disks.json"));
    tools.on(kPs, psArgs(kLogicalDisks)).out(c.out).exit(c.exit);
    const auto result = QCoro::waitFor(queryPhysicalDisks());
    ASSERT_EQ(result.size(), 4u) << c.out.toStdString();
    for (const auto& e : result) EXPECT_EQ(e["Letter"], "");
    EXPECT_EQ(tools.calls(kPs).size(), 2);  // no letter lookups
    EXPECT_TRUE(log.contains("Phase 2: exitCode=" + std::to_string(c.exit)));
    EXPECT_TRUE(log.contains("Phase 2: 0 logical disks found"));
    // The flag is compared in both directions, so an unexpected parse error line fails the test
    // just as a missing one does.
    EXPECT_EQ(log.containsPrefix("Phase 2 JSON parse error: [json.exception.parse_error"),
              c.parseErrorLine)
        << c.out.toStdString();
  }
}

TEST(QueryPhysicalDisks, Phase2TimeOutReachesTheCaller) {
  FakeTools tools;
  ScopedTimeScale fast(0.03);
  tools.on(kPs, physicalDisksArgs()).out(fixture("powershell/physical_disks.json"));
  // The limit here is 15 s, scaled to 0.45 s. The disks are already known at this point, yet the
  // time-out is thrown and not turned into entries without letters, unlike the failures in the
  // test above.
  tools.on(kPs, psArgs(kLogicalDisks)).hang();
  const std::exception_ptr error = QCoro::waitFor(test::capture(queryPhysicalDisks())).error;
  ASSERT_TRUE(error);
  // The error is thrown again to get at its type and its message together; EXPECT_THROW alone
  // would check only the type.
  try {
    std::rethrow_exception(error);
  } catch (const ProcessTimeoutError& e) {
    EXPECT_EQ(e.message, "Process timed out after 15s: " + powerShellExe());
  } catch (...) {
    ADD_FAILURE() << "expected ProcessTimeoutError";
  }
}

TEST(QueryPhysicalDisks, MissingPowerShellReachesTheCaller) {
  // The fake folder holds only smartctl and becomes the whole PATH, so a real PowerShell elsewhere
  // on PATH cannot take the place of the missing one.
  FakeTools tools({"smartctl"});  // no powershell.exe anywhere on PATH
  test::ScopedPathOnly onlyFakes(tools.binDir());
  const std::exception_ptr error = QCoro::waitFor(test::capture(queryPhysicalDisks())).error;
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), ProcessStartError);
}

// A failed or hung lookup leaves its letter unmapped; the others still get their entries.
TEST(QueryPhysicalDisks, FailedLetterLookupsLeaveLettersUnmapped) {
  FakeTools tools;
  // 10 s -> 1 s per lookup: the lookups that answer must not run out on a loaded machine.
  ScopedTimeScale fast(0.1);
  ScanLogCapture log;
  tools.on(kPs, physicalDisksArgs()).out(fixture("powershell/physical_disks.json"));
  tools.on(kPs, psArgs(kLogicalDisks)).out(fixture("powershell/logical_disks.json"));
  tools.on(kPs, letterArgs("C:")).hang();
  tools.on(kPs, letterArgs("D:")).err("Get-Partition : No MSFT_Partition objects found").exit(1);
  tools.on(kPs, letterArgs("E:")).out("1\r\n");

  const auto result = QCoro::waitFor(queryPhysicalDisks());
  // Disk 0 falls from two entries to one without a letter, so the count is 4 instead of 5. Losing
  // its letters must not remove a disk from the list.
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0]["Letter"], "");  // disk 0 lost both its letters
  EXPECT_EQ(result[0]["DiskNumber"], 0);
  EXPECT_EQ(result[1]["Letter"], "E:");
  // The doubled colon is the one of the letter followed by the one of the message. A time-out is
  // logged as a failed mapping, while a lookup that exits with an error logs its own line with the
  // error output.
  EXPECT_TRUE(
      log.contains("Phase 3: Mapping failed for C:: Process timed out after 10s: " +
                   powerShellExe().toStdString()));
  EXPECT_TRUE(log.contains(
      "_getDiskNumberForLetter failed: Get-Partition : No MSFT_Partition objects found"));
}

TEST(GetDiskNumberForLetter, AnythingButOneLetterAndAColonStartsNoProcess) {
  FakeTools tools;
  ScanLogCapture log;
  // Answers any command line with 0, so a letter that was let through would show both as a disk
  // number and as a recorded call.
  tools.onGlob(kPs, "*").out("0\n");
  // The letter is placed between single quotes in a script, so a quote in it would end the string
  // and let the rest run as commands. The last text has two bytes outside ASCII before the colon,
  // which do not count as a letter.
  const std::string refused[] = {"C:'",        "C: ", "C:\n",     "C:; Remove-Item -Recurse C:\\",
                                 "C:' ; calc", "CC:", "1:",       "C",
                                 "",           ":",   "\xc3\x84:"};
  for (const std::string& letter : refused) {
    EXPECT_EQ(QCoro::waitFor(getDiskNumberForLetter(letter)), std::nullopt) << letter;
    EXPECT_TRUE(log.contains("_getDiskNumberForLetter rejected: " + letter)) << letter;
  }
  EXPECT_TRUE(tools.calls(kPs).isEmpty());
}

TEST(GetDiskNumberForLetter, ReadsTheDiskNumber) {
  struct Case {
    QByteArray out;
    int exit;
    std::optional<int64_t> expected;
  };
  // Blanks and line ends around the number are trimmed here, although parseIntNullable itself
  // refuses a leading blank. The last case prints a usable 2 but exits with 1, and the exit code
  // decides.
  const Case cases[] = {
      {"2\r\n", 0, 2},       {"  13  ", 0, 13},        {"null\r\n", 0, std::nullopt},
      {"", 0, std::nullopt}, {"two", 0, std::nullopt}, {"2", 1, std::nullopt}};
  for (const Case& c : cases) {
    FakeTools tools;
    // The lower-case letter has to reach the command line unchanged; a lookup that turned it into
    // D: would not match this answer.
    tools.on(kPs, letterArgs("d:")).out(c.out).exit(c.exit);
    EXPECT_EQ(QCoro::waitFor(getDiskNumberForLetter("d:")), c.expected) << c.out.toStdString();
    ASSERT_EQ(tools.calls(kPs).size(), 1);
    EXPECT_TRUE(tools.calls(kPs)[0].matched);
  }
}

}  // namespace
}  // namespace corvell
