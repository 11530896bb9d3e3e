/*
 * Finds the third-party notices by trying two folders relative to the program's and parsing the
 * first component list that opens. The resulting record also feeds the About texts, where an empty
 * folder, not an empty component list, decides that the build has no notices.
 */
#include "gui/models/about_notices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvell {

namespace {

// The Windows program folder's own, then the Debian package's (the program in /usr/bin).
QStringList candidateFolders(const QString& programFolder) {
  const QDir program(programFolder);
  return {program.filePath(QStringLiteral("licenses")),
          QDir::cleanPath(program.filePath(QStringLiteral("../share/corvell/licenses")))};
}

}  // namespace

AboutNotices readAboutNotices(const QString& programFolder) {
  AboutNotices notices;
  // An empty path would make QDir mean the current directory, so notices could come from wherever
  // the program was started.
  if (programFolder.isEmpty()) return notices;
  for (const QString& folder : candidateFolders(programFolder)) {
    QFile list(QDir(folder).filePath(QStringLiteral("components.tsv")));
    if (!list.open(QIODevice::ReadOnly)) continue;
    // A few lines written by the package; anything larger is not ours.
    const QByteArray bytes = list.read(64 * 1024);
    for (const QString& line :
         QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      // Trimming also drops a trailing tab, so a line whose fifth field is empty splits into four
      // and is skipped; empty fields in the middle are kept.
      const QStringList fields = line.trimmed().split(QLatin1Char('\t'));
      if (fields.size() != 5 || fields[0].isEmpty()) continue;
      notices.components.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    notices.folder = QDir::toNativeSeparators(folder);
    // The first list that opens ends the search, even when none of its lines parse.
    return notices;
  }
  return notices;
}

namespace texts {

QString componentLine(const ThirdPartyComponent& component) {
  return component.name + QLatin1Char(' ') + component.version + QStringLiteral(" \u2014 ") +
         component.licence;
}

QString noticesFolderText(const AboutNotices& notices) {
  if (notices.folder.isEmpty()) {
    return QStringLiteral(
        "This build carries no third-party notices: the installed program has them, with the "
        "licence texts and where each component's source is.");
  }
  return QStringLiteral("Licence texts, versions and where each source is: ") + notices.folder;
}

}  // namespace texts

}  // namespace corvell
