/*
 * Measures how fast a disk reads by timing direct reads at three places along its length. The
 * device is opened and its block size and capacity settled first, since every offset and length is
 * derived from them. Each place then gets a sequential pass for throughput and a random pass for
 * latency, both into one shared buffer, and the rounded results are averaged at the end. The
 * coroutine hands control back to the event loop between reads, outside the timed stretches, so
 * waiting there does not count as disk time.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qcoro/qcorotimer.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "core/base/format.h"
#include "core/base/scan_logger.h"
#include "platform/linux/disk_benchmark.h"
#include "platform/linux/sysroot.h"

namespace corvell::linuxsys {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kSequentialBytes = 512 * kMiB;
constexpr std::int64_t kBlockBytes = 4 * kMiB;
constexpr std::int64_t kRandomWindow = 1024 * kMiB;
constexpr std::int64_t kRandomBytes = 4096;
constexpr int kRandomReads = 100;
// Longest stretch of reading between two turns of the event loop.
constexpr auto kYieldEvery = std::chrono::milliseconds(15);

void benchmarkLog(const std::string& message) {
  BenchLogger::log(QString::fromStdString(message));
}

// Closes the descriptor on each way out of the coroutine. It must not be copied, or two owners
// would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Memory from posix_memalign has to go back through free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// With 2 decimals, 0.125 becomes 12.5, then 12, then 0.12.
double rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::nearbyint(value * scale) / scale;  // ties to even, as the Windows figures
}

// For values of zero or more: 10000 with an alignment of 4096 gives 8192.
std::int64_t alignDown(std::int64_t value, std::int64_t alignment) {
  return value - value % alignment;
}

}  // namespace

// The path is taken by value because the coroutine outlives the call that starts it; a reference
// could dangle after the first suspension.
QCoro::Task<std::optional<SpeedTestResult>> runDiskBenchmark(std::string path,
                                                             std::int64_t capacityBytes) {
  const std::string opened = hostPath(QString::fromStdString(path)).toStdString();
  Fd file;
  file.fd = ::open(opened.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (file.fd < 0) {
    // Saved at once, as later calls may overwrite errno.
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      benchmarkLog("Benchmark needs root: cannot open " + path + " for direct reads (" +
                   std::strerror(error) + ")");
    } else {
      benchmarkLog("Benchmark cannot open " + path + ": " + std::strerror(error));
    }
    co_return std::nullopt;
  }

  struct stat st {};
  std::int64_t alignment = 512;
  std::int64_t size = 0;
  // fstat gives no usable size for a block device, so the size and the logical sector size are
  // asked from the driver. If the size request fails, size stays 0 and only a capacity given by
  // the caller lets the test go on.
  if (::fstat(file.fd, &st) == 0 && S_ISBLK(st.st_mode)) {
    int logical = 0;
    if (::ioctl(file.fd, BLKSSZGET, &logical) == 0 && logical > 0) alignment = logical;
    unsigned long long bytes = 0;
    if (::ioctl(file.fd, BLKGETSIZE64, &bytes) == 0) size = static_cast<std::int64_t>(bytes);
  } else {
    // A file on a file system: its block size keeps direct reads legal.
    alignment = std::max<std::int64_t>(512, st.st_blksize > 0 ? st.st_blksize : 4096);
    size = st.st_size;
  }
  alignment = std::max<std::int64_t>(alignment, 512);
  const std::int64_t capacity = alignDown(capacityBytes > 0 ? capacityBytes : size, alignment);
  // Guarantees that one random read fits, so the offset moved back from the end further down
  // cannot become negative.
  if (capacity < kRandomBytes + alignment) {
    benchmarkLog("Benchmark skipped for " + path + ": too small");
    co_return std::nullopt;
  }
  // A direct read cannot be smaller than one block, so larger blocks raise the 4 KiB.
  const std::int64_t randomBytes = std::max<std::int64_t>(kRandomBytes, alignment);

  void* raw = nullptr;
  if (::posix_memalign(&raw, 4096, static_cast<size_t>(kBlockBytes)) != 0) co_return std::nullopt;
  // Takes ownership right after the allocation, so the returns below release the buffer.
  const std::unique_ptr<void, FreeDeleter> buffer(raw);

  benchmarkLog("Starting benchmark on " + path + " (" +
               formatFixed(static_cast<double>(capacity) / (1024.0 * kMiB), 1) + " GB)");
  std::mt19937_64 random{std::random_device{}()};
  std::vector<double> zoneSpeeds, zoneLatencies;
  auto lastYield = Clock::now();
  // The last place leaves 15 % of the capacity ahead of it, so its sequential pass reaches the
  // full 512 MiB only from about 3.3 GiB of capacity; smaller ones are measured on what is left.
  for (const double fraction : {0.05, 0.50, 0.85}) {
    const std::int64_t zone =
        alignDown(static_cast<std::int64_t>(static_cast<double>(capacity) * fraction), alignment);

    // Sequential pass: only the reads are timed.
    std::int64_t position = zone, done = 0;
    Clock::duration spent{};
    while (done < kSequentialBytes && position < capacity) {
      std::int64_t length = alignDown(std::min(kBlockBytes, kSequentialBytes - done), alignment);
      if (position + length > capacity) length = alignDown(capacity - position, alignment);
      if (length <= 0) break;
      const auto start = Clock::now();
      const ssize_t got = ::pread(file.fd, buffer.get(), static_cast<size_t>(length), position);
      // Adds up the time of the reads alone, leaving out logging and the turns of the event loop.
      spent += Clock::now() - start;
      if (got < 0) {
        benchmarkLog("Benchmark read failed on " + path + ": " + std::strerror(errno));
        co_return std::nullopt;
      }
      // Zero means the end of the data; what was read so far still counts.
      if (got == 0) break;
      done += got;
      position += got;
      // The time of the last turn is shared by both passes and all places, so many short reads add
      // up to a turn just as one long read does.
      if (Clock::now() - lastYield > kYieldEvery) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        lastYield = Clock::now();
      }
    }
    const double seconds = std::chrono::duration<double>(spent).count();
    // In MiB per second: 512 MiB in 0.25 s gives 2048. Without any measured time the result is 0,
    // not a division by zero.
    zoneSpeeds.push_back(
        rounded(seconds > 0 ? static_cast<double>(done) / kMiB / seconds : 0.0, 2));

    // Random pass: 4 KiB reads within 1 GiB of the zone start.
    const std::int64_t window = alignDown(std::min(kRandomWindow, capacity - zone), alignment);
    // Slots are whole blocks, which keeps the offsets aligned: 1 GiB in blocks of 512 gives slots
    // 0 to 2097151. The inner maximum keeps the upper bound from falling below the lower one,
    // which the distribution requires.
    std::uniform_int_distribution<std::int64_t> slot(0, std::max<std::int64_t>(window / alignment - 1, 0));
    std::vector<double> kept;
    for (int i = 0; i < kRandomReads; ++i) {
      std::int64_t offset = zone + slot(random) * alignment;
      // A read can span several slots, so one starting in the last slots would pass the end. With
      // a capacity of 1048576 and 512 byte blocks, offset 1048064 moves back to 1044480.
      if (offset + randomBytes > capacity) offset = alignDown(capacity - randomBytes, alignment);
      const auto start = Clock::now();
      const ssize_t got = ::pread(file.fd, buffer.get(), static_cast<size_t>(randomBytes), offset);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (got < 0) {
        benchmarkLog("Benchmark read failed on " + path + ": " + std::strerror(errno));
        co_return std::nullopt;
      }
      // Reads that returned nothing are left out of the mean.
      if (got > 0) kept.push_back(ms);
      if (Clock::now() - lastYield > kYieldEvery) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        lastYield = Clock::now();
      }
    }
    const double mean =
        kept.empty() ? 0.0 : std::accumulate(kept.begin(), kept.end(), 0.0) / static_cast<double>(kept.size());
    zoneLatencies.push_back(rounded(mean, 3));
  }

  SpeedTestResult r;
  // The divisor is the number of places in the loop above; the two have to change together.
  const double avgSpeed = std::accumulate(zoneSpeeds.begin(), zoneSpeeds.end(), 0.0) / 3.0;
  const double avgLatency = std::accumulate(zoneLatencies.begin(), zoneLatencies.end(), 0.0) / 3.0;
  std::vector<double> sorted = zoneLatencies;
  std::sort(sorted.begin(), sorted.end());
  // With three values, 3 * 0.95 = 2.85 is cut to index 2, so this picks the highest of the three
  // mean latencies, not a percentile of single reads.
  const size_t p95 = std::min(sorted.size() - 1, static_cast<size_t>(sorted.size() * 0.95));
  r.overallAvgSpeedMbps = rounded(avgSpeed, 2);
  r.overallAvgLatencyMs = rounded(avgLatency, 3);
  r.overallP95LatencyMs = rounded(sorted[p95], 3);
  r.sequentialReadMbps = r.overallAvgSpeedMbps;
  r.randomLatencyAvgMs = r.overallAvgLatencyMs;
  r.randomLatencyP95Ms = r.overallP95LatencyMs;
  // Wall clock time, as this is a date; the reads are timed with the steady clock, which clock
  // changes do not affect.
  r.testedAt = std::chrono::system_clock::now();
  r.drivePath = path;
  r.zoneSequentialMbps = zoneSpeeds;
  r.zoneRandomLatencyMs = zoneLatencies;
  benchmarkLog("Benchmark complete for " + path +
               ": avgLat=" + formatDouble(r.overallAvgLatencyMs) +
               "ms, p95Lat=" + formatDouble(r.overallP95LatencyMs) +
               "ms, avgSpeed=" + formatDouble(r.overallAvgSpeedMbps) +
               "MB/s, zones=" + formatDoubleList(zoneLatencies));
  co_return r;
}

}  // namespace corvell::linuxsys
