#pragma once

// Settings > About: the program's version and the third-party components the installed program
// carries, read from the notices its package put beside it (scripts/third-party-notices.sh):
// "licenses" in the program folder (Windows), "../share/corvell/licenses" from the program's
// bin folder (the Debian package). A build run from its build folder has none.

#include <QString>
#include <vector>

namespace corvell {

struct ThirdPartyComponent {
  QString name;     // "Qt"
  QString version;  // "6.4.2"
  QString licence;  // "LGPL-3.0-only"
  QString source;   // "Debian source package qt6-base 6.4.2+dfsg-10: ..."
  QString files;    // what of it this package holds
  bool operator==(const ThirdPartyComponent&) const = default;
};

struct AboutNotices {
  // The folder the notices were read from (native separators); empty when none was found.
  QString folder;
  std::vector<ThirdPartyComponent> components;
};

// The notices of the program in `programFolder` (executableDir() for the running one). Lines of
// components.tsv that do not have the five fields are skipped.
AboutNotices readAboutNotices(const QString& programFolder);

namespace texts {
inline const QString kAboutComponents =
    QStringLiteral("Corvell carries these third-party components:");
// "Qt 6.4.2 — LGPL-3.0-only"
QString componentLine(const ThirdPartyComponent& component);
// Where the licence texts and notices are, or that this build carries none.
QString noticesFolderText(const AboutNotices& notices);
}  // namespace texts

}  // namespace corvell
