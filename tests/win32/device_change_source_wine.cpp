// Runs the Win32 drive-change source for real (under Wine here): a second thread plays the
// operating system and broadcasts WM_DEVICECHANGE messages to every top-level window; the main
// thread pumps and counts the callbacks. Pure Win32, no Qt: built with MinGW, run by the test
// command.

#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/os/device_change_source.h"

namespace {

// Raised by each failed check and read once at the end, so one failure does not stop the later
// checks but still makes the exit code 1.
int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

// With a null parent, FindWindowExW looks through top-level windows, and passing the last hit back
// resumes the search after it. The count covers the whole desktop, so another process with a
// window of this class would change it.
int windowsOfTheClass() {
  int count = 0;
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, L"CV3DeviceChangeWindow", nullptr)) != nullptr)
    ++count;
  return count;
}

struct Broadcast {
  WPARAM event;
  DWORD deviceType;
  bool withHeader;
};

// Sends every broadcast from another thread while this thread pumps the sources.
void play(const std::vector<Broadcast>& broadcasts,
          const std::vector<corvell::DeviceChangeSource*>& sources) {
  // The sending thread sets this after its last broadcast, and the pumping loop polls it.
  std::atomic<bool> done{false};
  std::thread os([&] {
    for (const Broadcast& b : broadcasts) {
      DEV_BROADCAST_HDR header{};
      header.dbch_size = sizeof header;
      header.dbch_devicetype = b.deviceType;
      DWORD_PTR result = 0;
      // A message sent across threads is handled only when the receiving thread looks for
      // messages, so the main thread must keep pumping; joining at once would stall each send
      // until its 5000 ms timeout. The header can live on this stack because the send is
      // synchronous.
      SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, b.event,
                          b.withHeader ? reinterpret_cast<LPARAM>(&header) : 0, SMTO_NORMAL, 5000,
                          &result);
    }
    done = true;
  });
  while (!done) {
    for (auto* source : sources) source->pump();
    Sleep(2);
  }
  os.join();
  for (auto* source : sources) source->pump();
}

}  // namespace

int main() {
  std::string error;
  int a = 0;
  auto first = corvell::makePlatformDeviceChangeSource();
  check(first->start([&] { ++a; }, error), "first source starts");
  // This callback adds 100 so that, if it ever replaced or joined the first one, the later check
  // for exactly 2 would fail.
  check(first->start([&] { a += 100; }, error), "a second start is harmless");
  check(windowsOfTheClass() == 1, "one hidden window");

  // Only the first two entries may count, taking a from 0 to 2. The others vary one thing each: a
  // pending removal, a port, a device interface, and a volume arrival whose lParam is 0.
  play({{DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, true},
        {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, true},
        {DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_VOLUME, true},
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, true},
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, true},
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, false}},
       {first.get()});
  check(a == 2, "volume arrival and removal only");

  first->stop();
  check(windowsOfTheClass() == 0, "stop destroys the window");
  play({{DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, true}}, {first.get()});
  check(a == 2, "nothing after stop");

  check(first->start([&] { ++a; }, error), "a restart works");
  check(windowsOfTheClass() == 1, "with a fresh window");

  int b = 0;
  auto second = corvell::makePlatformDeviceChangeSource();
  check(second->start([&] { ++b; }, error), "a second source beside the first");
  check(windowsOfTheClass() == 2, "two windows");
  play({{DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, true}}, {first.get(), second.get()});
  check(a == 3 && b == 1, "both hear one arrival");

  first->stop();
  // The stopped source is still pumped: a stays at 3 while b goes from 1 to 2.
  play({{DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, true}}, {first.get(), second.get()});
  check(a == 3 && b == 2, "the second still hears after the first stopped");
  // No stop() comes first, so the destructor alone has to remove the window.
  second.reset();
  check(windowsOfTheClass() == 0, "destroying a source releases its window");

  std::printf("%s\n", failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
