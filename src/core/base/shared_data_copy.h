#pragma once

// Installed per machine, older versions kept every user's files in one folder beside the
// program ("<install folder>\data"), which every user could change. Now each user has their own
// (app_paths: dataDir). On a user's first start after the upgrade, what they can read of the old
// folder is copied into theirs, once; the old folder is never changed.

#include <QString>
#include <QStringList>

namespace corvell {

struct SharedDataCopy {
  enum class Outcome {
    notApplicable,     // not installed per machine, or CORVELL_DATA_DIR names the folder
    alreadyDone,       // the marker file says an earlier start did it
    nothingThere,      // no old folder
    copied,            // looked through (whatever it held); the marker is written
    folderUnreadable,  // the old folder could not be listed: said, nothing copied, not retried
  };
  Outcome outcome = Outcome::notApplicable;
  QString from;  // the old shared folder
  QString to;    // this user's data folder
  int copied = 0;
  QStringList kept;        // already in the user's folder: left as they were
  QStringList unreadable;  // could not be read, so not copied (relative, "/" separated)
  QStringList unwritten;   // could not be written into the user's folder
  bool markerWritten = false;
};

// The marker file in the user's data folder that remembers the copy.
inline constexpr const char* kSharedDataMarker = "shared_data_copied.txt";

// Copies the regular files (top level and subfolders) of the old shared data folder that this
// user can read into their own data folder, when the program runs from the per-machine install,
// the old folder exists and the marker file is not there yet. Symbolic links and junctions are
// never followed, a file the user's folder already has is never overwritten, and nothing in the
// old folder is moved, changed or deleted. Says what it did once: a line "[Config] ..." on
// standard output and a notice in the window (noteDataNotice); an old folder that cannot be read
// is said as a problem (noteDataProblem). Never throws.
SharedDataCopy copySharedDataOnce();

}  // namespace corvell
