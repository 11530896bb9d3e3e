/*
 * Collects the Smart.ini files in the subfolders of CrystalDiskInfo's Smart folder into one table.
 * The folder comes from crystalDiskInfoSmartDir, which prefers the path set through the testing
 * hook. Failures are logged rather than passed on, so callers get whatever was read, possibly an
 * empty table.
 */
#include "platform/windows/crystal_disk_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cstdint>
#include <stdexcept>

#include "core/base/scan_logger.h"

namespace corvell {

namespace {

// One string for the whole process, created on first use; empty means no override.
QString& smartDirOverride() {
  static QString dir;
  return dir;
}

CdiTable readSmartFolder() {
  CdiTable table;
  const QDir smartDir(QDir::fromNativeSeparators(crystalDiskInfoSmartDir()));
  if (!smartDir.exists()) {
    ScanLogger::log(QStringLiteral("CrystalDiskInfo directory not found"));
    return table;
  }
  try {
    // Name order fixes which folder is read last, which matters for duplicates below. Without
    // QDir::Hidden, hidden folders would be passed over.
    const QFileInfoList entries = smartDir.entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
      const QFileInfo ini(QDir(entry.absoluteFilePath()).filePath(QStringLiteral("Smart.ini")));
      if (!ini.isFile()) continue;
      const QString path = QDir::toNativeSeparators(ini.absoluteFilePath());
      ScanLogger::log(QStringLiteral("Reading CDI Smart.ini: ") + path);

      QFile file(ini.absoluteFilePath());
      // Throwing leaves the loop, so one bad file also ends the reading of the folders after it.
      if (!file.open(QIODevice::ReadOnly))  // read only: CrystalDiskInfo owns these files
        throw std::runtime_error(("Cannot open " + path + ": " + file.errorString()).toStdString());
      const QByteArray bytes = file.readAll();
      if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(("Cannot read " + path + ": " + file.errorString()).toStdString());
      // Stateless makes a sequence cut off at the end of the file count as an error instead of
      // being held back for a next call.
      QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      const QString text = utf8.decode(bytes);
      // Must follow the conversion to QString above, because decode() does its work only then.
      if (utf8.hasError()) throw std::runtime_error(("Invalid UTF-8 in " + path).toStdString());

      const CdiTable sections = parseCdiSmartIni(text.toStdString());
      // A section name seen in an earlier folder is overwritten by the later one.
      for (const auto& [name, data] : sections) table.insertOrReplace(name, data);
      ScanLogger::log(QStringLiteral("Parsed %1 CDI entries from ").arg(sections.size()) + path);
    }
  } catch (const std::exception& e) {
    // What was read before the failure stays usable.
    ScanLogger::log(QStringLiteral("Error reading CrystalDiskInfo: ") +
                    QString::fromUtf8(e.what()));
  }
  ScanLogger::log(QStringLiteral("Total CDI entries read: %1").arg(table.size()));
  return table;
}

}  // namespace

QString crystalDiskInfoSmartDir() {
  if (!smartDirOverride().isEmpty()) return smartDirOverride();
  return QStringLiteral("C:\\Program Files\\CrystalDiskInfo\\Smart");
}

namespace testing {
// Takes effect at the next read; an empty `dir` restores the standard folder.
void setCrystalDiskInfoSmartDir(const QString& dir) {
  smartDirOverride() = dir;
}
}  // namespace testing

// Nothing is awaited, so the caller's thread is busy until all files are read.
QCoro::Task<CdiTable> readCrystalDiskInfo() {
  // Local files only, read in one go, in a plain function (see the coroutine rule in the README).
  co_return readSmartFolder();
}

}  // namespace corvell
