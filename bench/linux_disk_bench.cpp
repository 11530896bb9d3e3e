// linux_disk_bench PATH [CAPACITY_BYTES]: runs the Linux scanner's direct-read benchmark once on
// a block device or a regular file and prints its figures as JSON (for bench/fio_compare.sh).

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <iostream>
#include <string>

#include "platform/linux/disk_benchmark.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::cerr << "Usage: linux_disk_bench PATH [CAPACITY_BYTES]\n";
    return 2;
  }
  const std::int64_t capacity = argc > 2 ? std::stoll(argv[2]) : 0;
  const auto result = QCoro::waitFor(corvell::linuxsys::runDiskBenchmark(argv[1], capacity));
  if (!result) {
    std::cerr << "benchmark failed (see the scan log)\n";
    return 1;
  }
  std::cout << result->toJson().dump() << std::endl;
  return 0;
}
