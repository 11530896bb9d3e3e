#include "core/base/scan_logger.h"
#include "platform/linux/disk_benchmark.h"

namespace corvell::linuxsys {

// Direct reads of a raw device are a Linux facility; elsewhere there is no result.
QCoro::Task<std::optional<SpeedTestResult>> runDiskBenchmark(std::string path, std::int64_t) {
  BenchLogger::log(QString::fromStdString("Benchmark unavailable on this system for " + path));
  co_return std::nullopt;
}

}  // namespace corvell::linuxsys
