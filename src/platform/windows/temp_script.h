#pragma once

// A PowerShell script written into the temporary folder for one run. Its name can neither be
// guessed nor taken over: 64 bits from the system's random source, and the file is created anew
// (a file or link already there is never opened). Removed when the object goes, however the
// run ends.

#include <QByteArray>
#include <QString>

namespace corvell {

class TempScript {
 public:
  TempScript() = default;
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;
  ~TempScript() { remove(); }

  // Writes `text` to "<temporary folder>/<prefix><16 hex digits>.ps1". Throws std::runtime_error
  // when no file can be written (the temporary folder missing among the reasons: never the
  // working folder instead).
  void create(const QString& prefix, const QByteArray& text);

  QString path() const { return path_; }
  QString nativePath() const;
  // The same name with `suffix` in place of ".ps1" (a file for the script to write).
  QString sibling(const QString& suffix) const;

  void remove();

 private:
  QString path_;
};

}  // namespace corvell
