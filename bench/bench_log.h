// A program log for the benchmarks: a CLog with the program's settings,
// writing to a fresh temporary folder that is removed afterwards, and
// g_programLog pointing at it while it lives.
#ifndef QEL_BENCH_BENCH_LOG_H_
#define QEL_BENCH_BENCH_LOG_H_

#include <filesystem>
#include <memory>

#include <qel/log.h>

class BenchLog {
 public:
  BenchLog();
  ~BenchLog();
  BenchLog(const BenchLog&) = delete;
  BenchLog& operator=(const BenchLog&) = delete;

  CLog& log() { return *log_; }

 private:
  std::filesystem::path directory_;
  std::unique_ptr<CLog> log_;
};

#endif  // QEL_BENCH_BENCH_LOG_H_
