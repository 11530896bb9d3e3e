#pragma once

// The files the program keeps (config.json, drive_reports.json, update_state.json, the scan log,
// history.sqlite, the autostart entry): one checked way to replace a file's contents, and one
// place where a file that could not be read or written is said, once per process, in words a
// person can act on. The console scan turns a write problem into its exit code; the window shows
// each problem once, in red.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace corvell {

// Replaces the file at `path` with `bytes`, all or nothing: a new file beside it is written,
// flushed and synced, then renamed over the old one. On any failure (a full disk, a read-only
// folder, a file the program may not change) the old file stays exactly as it was and no
// temporary file is left. A file that exists but may not be written is not replaced either,
// though its folder would allow it. On Windows an old file that another program holds open
// (an editor, a backup tool, the other Corvell program) is waited for, two seconds at most,
// then left as it is ("cannot write ...: another program has the file open ..."). Creates the
// folder when missing. Answers nothing on success, else why not ("cannot write
// /x/config.json: No space left on device").
std::optional<QString> replaceFile(const QString& path, const QByteArray& bytes);

// Renames a file that could not be read to `path` + ".bad" (".bad.1", ... when taken), so a new
// one can be written while the old bytes stay for whoever wants them. Answers the new path, or
// nothing when it could not be moved.
std::optional<QString> setFileAside(const QString& path);

// A problem with one of the program's files, or (Kind::notice) something the program did with
// them that the person should hear of once, such as settings brought over from an older
// installation.
struct DataProblem {
  enum class Kind { read, write, notice };
  Kind kind = Kind::write;
  // Who says it: "Config", "Reports", "History", "Log", "Updater", "Autostart".
  QString component;
  // The whole sentence, e.g. "Assessment reports not stored: cannot write ...: No space left on
  // device (the file there is unchanged)".
  QString text;
  // What makes two problems the same one (the text itself unless given): a log whose lines fail
  // for changing reasons is still one problem.
  QString key;
  bool operator==(const DataProblem&) const = default;
};

// Says a problem: the first time its key comes from this component in this process it is
// printed to standard error (a notice: standard output) as "[Component] text" and handed to the
// listeners; repeats are dropped.
void noteDataProblem(DataProblem::Kind kind, const QString& component, const QString& text,
                     const QString& key = QString());
// Says a notice (Kind::notice) the same way, once per key, on standard output.
void noteDataNotice(const QString& component, const QString& text, const QString& key = QString());
// Every problem and notice said so far, in order.
std::vector<DataProblem> dataProblems();
// Whether some file could not be written in this process.
bool anyDataWriteProblem();
// Whether some file could not be read or written in this process (notices aside).
bool anyDataProblem();

// Listeners hear each new problem (the window shows it). Answers an id for removal.
int addDataProblemListener(std::function<void(const DataProblem&)> listener);
void removeDataProblemListener(int id);

namespace testing {
// Forgets the problems said so far (each test starts afresh).
void clearDataProblems();
}  // namespace testing

}  // namespace corvell
