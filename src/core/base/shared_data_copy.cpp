/*
 * Brings the files of the old shared data folder into this user's own folder and leaves a marker
 * so that later starts skip the work. copySharedDataOnce first settles the cases that need no
 * copy, then hands one result struct to the copier, which walks the tree and records in it what
 * became of the files it tried. The notice is built from that same struct. The marker comes last,
 * so a run that is cut short starts over next time and finds its earlier files as already present.
 */
#include "core/base/shared_data_copy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"

namespace corvell {

namespace {

// Deeper than the program ever made it: a loop of folders is not walked for ever.
constexpr int kMaxDepth = 8;

QString nativePath(const QString& path) {
  return QDir::toNativeSeparators(path);
}

// Qt lists an unreadable folder as an empty one; the standard library says why it cannot.
std::error_code listingError(const QFileInfo& folder) {
  std::error_code error;
  // Opening the folder is all that is wanted here: the iterator is dropped at once. The error_code
  // overload reports a failure instead of throwing.
  std::filesystem::directory_iterator it(folder.filesystemAbsoluteFilePath(), error);
  return error;
}

// A symbolic link, a shortcut or a junction: what it points at belongs to whoever made it.
bool isLink(const QFileInfo& entry) {
  return entry.isSymLink() || entry.isJunction();
}

// Writes into the caller's struct by reference, so it must not outlive that struct, and `to` has
// to be set before the walk begins.
class Copier {
 public:
  Copier(SharedDataCopy& result) : r_(result) {}

  // The top folder is depth 0. Files up to eight folders down are still copied; a folder found
  // inside a depth 8 folder is not entered.
  void folder(const QString& from, const QString& relative, int depth) {
    // Hidden and system entries have to be asked for, since Qt leaves them out otherwise. Sorting
    // by name keeps the lists in the notice in a steady order.
    const QFileInfoList entries = QDir(from).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
      const QString rel = relative.isEmpty() ? entry.fileName() : relative + '/' + entry.fileName();
      // Has to come before isDir and isFile: both answer for the target of a link, and the walk
      // would leave the old folder.
      if (isLink(entry)) continue;
      if (entry.isDir()) {
        if (depth >= kMaxDepth) continue;
        if (listingError(entry)) {
          // The closing slash tells a whole folder from a file in the notice: "logs/" against
          // "logs/a.txt".
          r_.unreadable << rel + '/';
          continue;
        }
        folder(entry.absoluteFilePath(), rel, depth + 1);
      } else if (entry.isFile()) {
        file(entry, rel);
      }
      // Anything else (a pipe, a device) is no file of the program's.
    }
  }

 private:
  void file(const QFileInfo& entry, const QString& rel) {
    const QString target = QDir(r_.to).filePath(rel);
    const QFileInfo existing(target);
    // exists() follows links, so a link whose target is gone counts as absent. The second test
    // keeps such a link from being replaced.
    if (existing.exists() || existing.isSymLink()) {
      r_.kept << rel;
      return;
    }
    QFile in(entry.absoluteFilePath());
    if (!in.open(QIODevice::ReadOnly)) {
      r_.unreadable << rel;
      return;
    }
    const QByteArray bytes = in.readAll();
    // readAll returns what it got before a failure, so without this test a file cut short would be
    // written as if it were whole.
    if (in.error() != QFileDevice::NoError) {
      r_.unreadable << rel;
      return;
    }
    in.close();
    // replaceFile gives back a reason when it fails and nothing when it works, so this branch is
    // the failure.
    if (replaceFile(target, bytes)) {
      r_.unwritten << rel;
      return;
    }
    ++r_.copied;
  }

  SharedDataCopy& r_;
};

QString listed(const QStringList& names) {
  QStringList shown;
  for (const QString& name : names) shown << nativePath(name);
  return shown.join(QStringLiteral(", "));
}

void sayCopy(const SharedDataCopy& r) {
  if (r.copied == 0 && r.kept.isEmpty() && r.unreadable.isEmpty() && r.unwritten.isEmpty()) return;
  // The two paths go in with one arg call, which fills both places in a single pass: a "%2" inside
  // a folder name is not taken for a place to fill.
  QString text = QStringLiteral(
                     "Copied %1 file(s) from the data folder all users shared, %2, to "
                     "this user's own data folder, %3; the shared folder is left as "
                     "it is.")
                     .arg(r.copied)
                     .arg(nativePath(r.from), nativePath(r.to));
  if (!r.kept.isEmpty())
    text += QStringLiteral(" Already here, so kept as they were: %1.").arg(listed(r.kept));
  if (!r.unreadable.isEmpty())
    text += QStringLiteral(" Could not be read, so not copied: %1.").arg(listed(r.unreadable));
  if (!r.unwritten.isEmpty())
    text += QStringLiteral(" Could not be written here: %1.").arg(listed(r.unwritten));
  noteDataNotice(QStringLiteral("Config"), text, QStringLiteral("shared data copied"));
}

bool writeMarker(SharedDataCopy& r, const QString& what) {
  const QString marker = QDir(r.to).filePath(QString::fromLatin1(kSharedDataMarker));
  // The text is for a person who opens the file; the program only asks whether the file exists.
  const QByteArray text = (QDateTime::currentDateTime().toString(Qt::ISODate) + ' ' + what + ' ' +
                           nativePath(r.from) + '\n')
                              .toUtf8();
  if (const std::optional<QString> why = replaceFile(marker, text)) {
    noteDataProblem(DataProblem::Kind::write, QStringLiteral("Config"),
                    QStringLiteral("The copy from the shared data folder %1 could not be noted "
                                   "(%2): it is looked at again at the next start")
                        .arg(nativePath(r.from), *why));
    return false;
  }
  r.markerWritten = true;
  return true;
}

}  // namespace

SharedDataCopy copySharedDataOnce() {
  SharedDataCopy r;
  if (!dataDirIsPerUser()) return r;
  r.from =
      QDir(QDir::fromNativeSeparators(perMachineInstallFolder())).filePath(QStringLiteral("data"));
  r.to = dataDir();
  // Asked before the old folder is touched, so once the marker is there later starts leave that
  // folder alone.
  if (QFileInfo::exists(QDir(r.to).filePath(QString::fromLatin1(kSharedDataMarker)))) {
    r.outcome = SharedDataCopy::Outcome::alreadyDone;
    return r;
  }
  const QFileInfo old(r.from);
  // No marker is written in this case, so a folder that turns up later is still copied then.
  if (isLink(old) || !old.isDir()) {
    r.outcome = SharedDataCopy::Outcome::nothingThere;
    return r;
  }
  if (const std::error_code error = listingError(old)) {
    r.outcome = SharedDataCopy::Outcome::folderUnreadable;
    noteDataProblem(
        DataProblem::Kind::read, QStringLiteral("Config"),
        QStringLiteral("The data folder all users shared, %1, could not be read (%2): "
                       "nothing was copied from it to this user's own data folder, "
                       "%3, and it is left as it is")
            .arg(nativePath(r.from), QString::fromStdString(error.message()), nativePath(r.to)),
        QStringLiteral("shared data unreadable"));
    writeMarker(r, QStringLiteral("not readable:"));
    return r;
  }
  r.outcome = SharedDataCopy::Outcome::copied;
  Copier(r).folder(r.from, QString(), 0);
  sayCopy(r);
  // Written even when some files failed: those are named in the notice and not tried again at the
  // next start.
  writeMarker(r, QStringLiteral("copied %1 file(s) from").arg(r.copied));
  return r;
}

}  // namespace corvell
