/*
 * Measures one physical drive by running an embedded PowerShell script and turning the JSON it
 * writes into a SpeedTestResult. The script text goes into a temporary file, PowerShell runs it
 * under a time limit, and the figures come back through a second file rather than through standard
 * output. Time-out, exit code, output file and the "success" member are checked in that order
 * before a figure is read. A run that gives no measurement ends as nullopt with a log line, while
 * output of the wrong shape throws from the small JSON readers.
 */
#include "platform/windows/disk_benchmark.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/format.h"
#include "core/base/json_text.h"
#include "core/base/process_utils.h"
#include "core/base/scan_logger.h"
#include "platform/windows/system_tools.h"
#include "platform/windows/temp_script.h"

namespace corvell {

namespace {

// Kept to plain ASCII: Windows PowerShell reads a script without a byte-order mark in the ANSI
// code page. The output is written as UTF-8 so a localised error message survives the trip.
constexpr const char* kScript = R"PS1(param(
    [int]$DiskNumber,
    [long]$CapacityBytes,
    [string]$OutPath
)

$ErrorActionPreference = 'Stop'

$outDir = Split-Path -Parent $OutPath
if ($outDir -and -not (Test-Path -LiteralPath $outDir)) {
    [void][System.IO.Directory]::CreateDirectory($outDir)
}

function Write-BenchResult($result) {
    $result | ConvertTo-Json -Depth 3 | Set-Content -LiteralPath $OutPath -Encoding UTF8
}

$stream = $null
try {
    $C = [long]$CapacityBytes
    # Unbuffered (FILE_FLAG_NO_BUFFERING, 0x20000000) random access (0x10000000): the cache
    # would otherwise answer the reads. FileOptions has no name for the first flag.
    $options = [Enum]::ToObject([System.IO.FileOptions], 0x30000000)
    $stream = [System.IO.FileStream]::new("\\.\PhysicalDrive$DiskNumber",
        [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read,
        [System.IO.FileShare]::ReadWrite, 4096, $options)

    $bigBuf = New-Object byte[] (4MB)
    $smallBuf = New-Object byte[] 4096
    $rng = New-Object System.Random

    $zones = New-Object System.Collections.Generic.List[long]
    foreach ($fraction in @(0.05, 0.50, 0.85)) {
        $z = [long][math]::Floor($C * $fraction)
        $zones.Add($z - ($z % 512))
    }

    $zoneSpeeds = New-Object System.Collections.Generic.List[double]
    $zoneLats = New-Object System.Collections.Generic.List[double]
    $chunk = [long]4MB
    $seqTarget = [long]512MB

    foreach ($z in $zones) {
        # Sequential pass: up to 512 MiB in 4 MiB blocks, timing the reads alone.
        [void]$stream.Seek($z, [System.IO.SeekOrigin]::Begin)
        $pos = [long]$z
        $bytesRead = [long]0
        $seconds = 0.0
        while ($bytesRead -lt $seqTarget -and $pos -lt $C) {
            $len = [math]::Min($chunk, $seqTarget - $bytesRead)
            $len = $len - ($len % 512)
            if ($pos + $len -gt $C) {
                $len = $C - $pos
                $len = $len - ($len % 512)
            }
            if ($len -le 0) { break }
            $sw = [System.Diagnostics.Stopwatch]::StartNew()
            $n = $stream.Read($bigBuf, 0, [int]$len)
            $sw.Stop()
            $seconds += $sw.Elapsed.TotalSeconds
            if ($n -le 0) { break }
            $bytesRead += $n
            $pos += $n
        }
        $speed = 0.0
        if ($seconds -gt 0) { $speed = ([double]$bytesRead / 1048576.0) / $seconds }
        $zoneSpeeds.Add([math]::Round([double]$speed, 2))

        # Random pass: 100 reads of 4 KiB within 1 GiB of the zone start.
        $window = [math]::Min([long]1GB, $C - $z)
        $window = $window - ($window % 512)
        $times = New-Object System.Collections.Generic.List[double]
        for ($i = 0; $i -lt 100; $i++) {
            $offset = [long]([double]$z + [math]::Floor($rng.NextDouble() * ([double]$window / 512.0)) * 512.0)
            if ($offset -lt 0) { $offset = [long]0 }
            if ($offset + 4096 -gt $C) { $offset = $C - 4096 }
            $offset = $offset - ($offset % 512)
            [void]$stream.Seek($offset, [System.IO.SeekOrigin]::Begin)
            $sw = [System.Diagnostics.Stopwatch]::StartNew()
            $n = $stream.Read($smallBuf, 0, 4096)
            $sw.Stop()
            if ($n -ge 1) { $times.Add($sw.Elapsed.TotalMilliseconds) }
        }
        $lat = 0.0
        if ($times.Count -gt 0) { $lat = ($times | Measure-Object -Average).Average }
        $zoneLats.Add([math]::Round([double]$lat, 3))
    }

    $stream.Close()

    $avgSpeed = 0.0
    if ($zoneSpeeds.Count -gt 0) { $avgSpeed = ($zoneSpeeds | Measure-Object -Average).Average }
    $avgLat = 0.0
    if ($zoneLats.Count -gt 0) { $avgLat = ($zoneLats | Measure-Object -Average).Average }
    $p95 = 0.0
    $sorted = @($zoneLats | Sort-Object)
    if ($sorted.Count -gt 0) {
        $idx = [math]::Min([int][math]::Floor($sorted.Count * 0.95), $sorted.Count - 1)
        $p95 = $sorted[$idx]
    }

    Write-BenchResult ([ordered]@{
        zoneSequentialMbps = $zoneSpeeds.ToArray()
        zoneRandomLatencyMs = $zoneLats.ToArray()
        overallAvgLatencyMs = [math]::Round([double]$avgLat, 3)
        overallP95LatencyMs = [math]::Round([double]$p95, 3)
        overallAvgSpeedMbps = [math]::Round([double]$avgSpeed, 2)
        success = $true
        error = $null
    })
} catch {
    Write-BenchResult ([ordered]@{
        zoneSequentialMbps = @()
        zoneRandomLatencyMs = @()
        overallAvgLatencyMs = $null
        overallP95LatencyMs = $null
        overallAvgSpeedMbps = $null
        success = $false
        error = $_.Exception.Message
    })
} finally {
    if ($null -ne $stream) { $stream.Dispose() }
}
)PS1";

void benchmarkLog(const std::string& message) {
  BenchLogger::log(QString::fromStdString(message));
}

// A missing (or null) array is empty; anything but numbers inside it is malformed output.
std::vector<double> numberList(const Json& object, const char* key) {
  std::vector<double> values;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return values;
  if (!it->is_array()) throw std::runtime_error(std::string(key) + " is not a list");
  for (const Json& element : *it) {
    // Whole numbers such as 512 pass this test as well as fractions, and are converted to double
    // below. One bad element rejects the whole list, so a zone can't silently drop out and shift
    // the ones after it.
    if (!element.is_number()) throw std::runtime_error(std::string(key) + " holds a non-number");
    values.push_back(element.get<double>());
  }
  return values;
}

// Reads one figure: a missing or null member gives 0.0, any other non-number throws. A 0.0 can
// therefore mean "not given" as well as a measured zero, so runBenchmark calls this only after the
// script has reported success.
double numberOrZero(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return 0.0;
  if (!it->is_number()) throw std::runtime_error(std::string(key) + " is not a number");
  return it->get<double>();
}

// Text for the log line only, so it never throws over the member's type: a string is taken as it
// stands, a missing or null member reads "null", anything else is printed as JSON.
std::string benchmarkError(const Json& object) {
  const auto it = object.find("error");
  if (it == object.end() || it->is_null()) return "null";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

// The text is a compile-time constant, so the pointer stays valid for the whole run of the
// program. The script starts its zones at 5, 50 and 85 percent of the capacity, rounded down to a
// multiple of 512, because an unbuffered handle needs sector-aligned offsets and lengths.
const char* WindowsBenchmark::scriptText() {
  return kScript;
}

// The steps depend on each other: the script file must exist before PowerShell starts, and the
// output is opened only after the process has ended with code 0. Both parameters are plain values,
// so they stay valid in the coroutine while it is suspended.
QCoro::Task<std::optional<SpeedTestResult>> WindowsBenchmark::runBenchmark(
    int diskNumber, std::int64_t capacityBytes) {
  const std::string drive = "PhysicalDrive" + std::to_string(diskNumber);
  // The script and the file it writes have one unguessable name, and both go when the run ends,
  // whichever way it ends.
  TempScript script;
  script.create(QStringLiteral("cv3_bench_%1_").arg(diskNumber), QByteArray(kScript));
  const QString scriptPath = script.nativePath();
  const QString outputPath = script.sibling(QStringLiteral(".json"));
  // The path is captured by value and the guard lives in the coroutine frame, so it fires on each
  // co_return and on an exception. When no output was written, the removal just finds nothing to
  // delete.
  const auto removeOutput = qScopeGuard([outputPath] { QFile::remove(outputPath); });

  // Divides by 2^30, so a drive of 500107862016 bytes is logged as 465.8 GB.
  benchmarkLog("Starting benchmark on " + drive + " (" +
               formatFixed(static_cast<double>(capacityBytes) / 1073741824.0, 1) + " GB)");

  QStringList arguments;
  // What follows the -File path goes to the script as its own parameters, so PowerShell's options
  // have to come before it. Bypass holds for this process alone and leaves the machine's stored
  // policy as it is.
  arguments << QStringLiteral("-NoProfile") << QStringLiteral("-ExecutionPolicy")
            << QStringLiteral("Bypass") << QStringLiteral("-File") << scriptPath
            << QStringLiteral("-DiskNumber") << QString::number(diskNumber)
            << QStringLiteral("-CapacityBytes") << QString::number(capacityBytes)
            << QStringLiteral("-OutPath") << outputPath;

  const QString powerShell = powerShellExe();
  ProcessRunResult run;
  try {
    // Only the time-out is caught here; a PowerShell that can't be started leaves this coroutine
    // as an exception.
    run = co_await runWithTimeout(powerShell, arguments, kTimeLimit);
  } catch (const ProcessTimeoutError&) {
    // No figures rather than zeros: zeros would read as a very slow drive and cost it points.
    benchmarkLog("Benchmark timed out after " + std::to_string(kTimeLimit.count()) + "s for " +
                 drive + " \u2014 skipping");
    co_return std::nullopt;
  }

  // The script catches its own measuring errors and reports them in the JSON, so a non-zero code
  // points to a failure outside that handling, such as a result that could not be written.
  if (run.exitCode != 0) {
    benchmarkLog("Benchmark PowerShell failed for " + drive + ": " + run.stdErr.toStdString());
    co_return std::nullopt;
  }
  if (!QFile::exists(outputPath)) {
    benchmarkLog("Benchmark output file missing for " + drive);
    co_return std::nullopt;
  }

  QFile outputFile(outputPath);
  // The existence check above has passed, so a failed open is unexpected and throws instead of
  // answering nullopt.
  if (!outputFile.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("Cannot read the benchmark output: " +
                             outputFile.errorString().toStdString());
  }
  const QByteArray bytes = outputFile.readAll();
  outputFile.close();
  // The parser skips the byte-order mark PowerShell puts before UTF-8 text.
  const Json output = parseBoundedJson(bytes.toStdString());
  if (!output.is_object()) throw std::runtime_error("Benchmark output is not a JSON object");

  const auto success = output.find("success");
  // A missing or non-boolean "success" counts as a reported failure, not as malformed output. The
  // failure branch of the script writes null for the averages, which numberOrZero would turn into
  // zeros if this check did not come first.
  if (success == output.end() || !success->is_boolean() || !success->get<bool>()) {
    benchmarkLog("Benchmark reported failure for " + drive + ": " + benchmarkError(output));
    co_return std::nullopt;
  }

  SpeedTestResult result;
  // One figure per zone, in the order the zones were read, in MiB per second of pure read time:
  // 512 MiB read in 0.25 s gives 2048.
  result.zoneSequentialMbps = numberList(output, "zoneSequentialMbps");
  result.zoneRandomLatencyMs = numberList(output, "zoneRandomLatencyMs");
  result.overallAvgLatencyMs = numberOrZero(output, "overallAvgLatencyMs");
  // The script takes this from the sorted zone averages, not from the single reads. With three
  // zones the index is min(floor(3 * 0.95), 2) = 2, which is the largest of the three.
  result.overallP95LatencyMs = numberOrZero(output, "overallP95LatencyMs");
  result.overallAvgSpeedMbps = numberOrZero(output, "overallAvgSpeedMbps");
  // The same three figures are stored a second time under the general names, so both sets of
  // fields must be changed together.
  result.sequentialReadMbps = result.overallAvgSpeedMbps;
  result.randomLatencyAvgMs = result.overallAvgLatencyMs;
  result.randomLatencyP95Ms = result.overallP95LatencyMs;
  result.randomLatencyP99Ms = 0.0;  // the script does not measure these two
  result.speedHealthPercent = 0.0;
  result.testedAt = std::chrono::system_clock::now();
  // The escapes spell the raw device path the script opened, for disk 1 "\\.\PhysicalDrive1".
  result.drivePath = "\\\\.\\" + drive;

  // The "zones" part of this line lists the random latencies per zone, not the sequential speeds.
  benchmarkLog("Benchmark complete for " + drive +
               ": avgLat=" + formatDouble(result.overallAvgLatencyMs) +
               "ms, p95Lat=" + formatDouble(result.overallP95LatencyMs) +
               "ms, avgSpeed=" + formatDouble(result.overallAvgSpeedMbps) +
               "MB/s, zones=" + formatDoubleList(result.zoneRandomLatencyMs));
  co_return result;
}

}  // namespace corvell
