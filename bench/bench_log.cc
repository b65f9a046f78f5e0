/*
 * Builds the benchmarks' log in the order folder, logger, global pointer, and takes it down in the
 * reverse order, so g_programLog never points at a destroyed logger.
 */
#include "bench/bench_log.h"

#include <random>
#include <string>

#include "service/log_settings.h"
#include "service/service_run.h"

BenchLog::BenchLog() {
  std::random_device random;
  directory_ = std::filesystem::temp_directory_path() /
               ("qel_bench_" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(directory_);
  // The logger joins its directory and file name as they stand.
  const CString prefix((directory_.string() + "/").c_str());
  log_ = std::make_unique<CLog>(prefix, qel::kLogFileName, qel::kLogSizeKB, qel::kLogName,
                                qel::kLogFileCount, qel::kLogLevel);
  g_programLog = log_.get();
}

BenchLog::~BenchLog() {
  g_programLog = nullptr;
  log_.reset();
  // With an error_code a failed removal is ignored; the throwing overload could end the process
  // from this destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}
