/*
 * Puts a script's text into a newly made file and deletes that file again. path_ is the only
 * state: create sets it once a file exists, nativePath and sibling derive their answers from it,
 * and remove deletes the file and empties it. An object therefore tracks one file at a time, and a
 * second create lets go of the first before it makes another.
 */
#include "platform/windows/temp_script.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <stdexcept>

namespace corvell {

void TempScript::create(const QString& prefix, const QByteArray& text) {
  remove();
  // Qt answers "" for a temporary folder that does not exist.
  const QString tempPath = QDir::tempPath();
  if (tempPath.isEmpty() || !QFileInfo(tempPath).isDir())
    throw std::runtime_error("The temporary folder does not exist");
  const QDir temp(tempPath);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString name = prefix +
                         QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16,
                                                  QLatin1Char('0')) +
                         QStringLiteral(".ps1");
    QFile file(temp.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (file.exists() || QFileInfo(file.fileName()).isSymLink()) continue;  // taken: next name
      throw std::runtime_error(
          ("Cannot create " + QDir::toNativeSeparators(file.fileName()) + ": " + file.errorString())
              .toStdString());
    }
    // Set before the write, so that when the write throws, the half-written file is still found by
    // remove().
    path_ = file.fileName();
    // flush() brings a full disk to light here, while the error can still be thrown; the close in
    // QFile's destructor reports nothing.
    if (file.write(text) != text.size() || !file.flush())
      throw std::runtime_error(
          ("Cannot write " + QDir::toNativeSeparators(path_) + ": " + file.errorString())
              .toStdString());
    return;
  }
  throw std::runtime_error("Cannot create a script file in " +
                           QDir::toNativeSeparators(temp.path()).toStdString());
}

QString TempScript::nativePath() const {
  return QDir::toNativeSeparators(path_);
}

QString TempScript::sibling(const QString& suffix) const {
  // The 4 is the length of ".ps1": a path ending in x.ps1 with the suffix ".json" gives one ending
  // in x.json.
  if (path_.isEmpty()) return QString();
  return QDir::toNativeSeparators(path_.chopped(4) + suffix);
}

void TempScript::remove() {
  if (!path_.isEmpty()) QFile::remove(path_);  // a failed delete is not worth a line
  path_.clear();
}

}  // namespace corvell
