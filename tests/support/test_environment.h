#pragma once

// The one isolation every test program starts with (tests/support/test_main.cpp and the widget
// tests' tests/gui/gui_test_main.cpp): the program's data folder, the home folder and the
// per-user folders point into temporary folders, and the settings that would choose another
// machine or folder are cleared. So no test writes beside the test binary or into a user's
// folders, and no test reads this machine's settings.

#include <QTemporaryDir>

namespace corvell::test {

// For the life of the object (create it once in main, after the Qt application):
//   the executable's folder      a temporary folder, with the data folder beside it (the
//                                Windows rule, on every system)
//   CORVELL_DATA_DIR, XDG_DATA_HOME, CORVELL_SYSROOT     unset: tests choose their own
//   HOME                         a temporary folder (an older installation's file is read
//                                under it)
//   LOCALAPPDATA, APPDATA        folders inside that home (the per-user data of Windows)
//   USERPROFILE                  unset (the home of Windows when HOME is not set)
class IsolatedEnvironment {
 public:
  IsolatedEnvironment();
  ~IsolatedEnvironment();
  IsolatedEnvironment(const IsolatedEnvironment&) = delete;
  IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

 private:
  QTemporaryDir exeDir_;
  QTemporaryDir homeDir_;
};

// Called once the tests have run, before the Qt application goes: a test left mid-task, as a user
// may leave a screen, still has coroutines waiting for a child process, a reply or a timer, and
// tasks whose answers nobody wants any more (a volume listing after an empty disk list) finish on
// their own. Lets them finish, for at most `limitMs`, so the leak checker sees only real leaks.
// `settleMs` gives what is queued (a timer that starts a process) time to start first.
void finishStrayWork(int settleMs, int limitMs = 5000);

}  // namespace corvell::test
