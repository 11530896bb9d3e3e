// Volume arrivals and removals on Windows: a hidden top-level window (top-level, so it gets the
// device-change broadcasts) whose window procedure filters WM_DEVICECHANGE.

#include <windows.h>

#include "gui/os/device_change_filter.h"
#include "gui/os/device_change_source.h"

namespace corvell {

namespace {

constexpr wchar_t kClassName[] = L"CV3DeviceChangeWindow";

class Win32DeviceChangeSource final : public DeviceChangeSource {
 public:
  ~Win32DeviceChangeSource() override { stop(); }

  bool start(std::function<void()> onVolumeChange, std::string& error) override {
    if (window_) return true;
    onChange_ = std::move(onVolumeChange);
    module_ = GetModuleHandleW(nullptr);

    // One static procedure for every source: a second source, or a restart, never leaves a
    // window pointing at a procedure that was freed. The class may already exist (another
    // source registered it): that is fine.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Win32DeviceChangeSource::windowProc;
    windowClass.hInstance = module_;
    windowClass.lpszClassName = kClassName;
    if (RegisterClassW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      error = "RegisterClass failed";
      release();
      return false;
    }
    window_ = CreateWindowExW(0, kClassName, kClassName, 0, 0, 0, 0, 0, nullptr, nullptr, module_,
                              nullptr);
    if (!window_) {
      error = "CreateWindowEx returned NULL";
      release();
      return false;
    }
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
  }

  void stop() override { release(); }

  void pump() override {
    if (!window_) return;
    MSG message;
    while (window_ && PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self =
        reinterpret_cast<Win32DeviceChangeSource*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->onChange_ &&
        isVolumeChangeMessage(message, static_cast<std::uintptr_t>(wParam),
                              reinterpret_cast<const void*>(lParam))) {
      self->onChange_();
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void release() {
    if (window_) {
      // Messages still in flight must not reach a source that is going away.
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
      window_ = nullptr;
    }
    // Fails while another source still has a window of the class; the last one to stop
    // unregisters it.
    if (module_) UnregisterClassW(kClassName, module_);
    module_ = nullptr;
    onChange_ = nullptr;
  }

  std::function<void()> onChange_;
  HMODULE module_ = nullptr;
  HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<DeviceChangeSource> makePlatformDeviceChangeSource() {
  return std::make_unique<Win32DeviceChangeSource>();
}

}  // namespace corvell
