// Volume arrivals and removals on Linux: the kernel flags /proc/self/mountinfo with POLLPRI
// whenever the mount table changes. No root, no udev, works inside containers.

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "gui/os/device_change_source.h"

namespace corvell {

namespace {

class MountTableSource final : public DeviceChangeSource {
 public:
  explicit MountTableSource(std::string path) : path_(std::move(path)) {}
  ~MountTableSource() override { stop(); }

  bool start(std::function<void()> onVolumeChange, std::string& error) override {
    if (fd_ >= 0) return true;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = "cannot open " + path_ + ": " + std::strerror(errno);
      return false;
    }
    onChange_ = std::move(onVolumeChange);
    mountPoints_ = readMountPoints();
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Exception);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { changed(); });
    return true;
  }

  void stop() override {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    onChange_ = nullptr;
  }

 private:
  // A remount (options changed) flags the table as well; only a different set of mount points
  // means a volume came or went.
  void changed() {
    std::set<std::string> now = readMountPoints();
    if (now == mountPoints_) return;
    mountPoints_ = std::move(now);
    if (onChange_) onChange_();
  }

  // Field 5 of every line is the mount point (escaped as the kernel writes it: good enough to
  // compare).
  std::set<std::string> readMountPoints() const {
    std::string text;
    if (::lseek(fd_, 0, SEEK_SET) < 0) return mountPoints_;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    std::set<std::string> points;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
      std::size_t lineEnd = text.find('\n', lineStart);
      if (lineEnd == std::string::npos) lineEnd = text.size();
      std::size_t pos = lineStart;
      for (int field = 0; field < 4 && pos < lineEnd; ++field) {
        pos = text.find(' ', pos);
        if (pos == std::string::npos || pos >= lineEnd) {
          pos = lineEnd;
          break;
        }
        ++pos;
      }
      if (pos < lineEnd) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos || end > lineEnd) end = lineEnd;
        points.insert(text.substr(pos, end - pos));
      }
      lineStart = lineEnd + 1;
    }
    return points;
  }

  std::string path_;
  int fd_ = -1;
  std::function<void()> onChange_;
  std::set<std::string> mountPoints_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<DeviceChangeSource> makeMountTableSource(const std::string& mountInfoPath) {
  return std::make_unique<MountTableSource>(mountInfoPath);
}

std::unique_ptr<DeviceChangeSource> makePlatformDeviceChangeSource() {
  return makeMountTableSource("/proc/self/mountinfo");
}

}  // namespace corvell
