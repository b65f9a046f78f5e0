// One program log line: the size check, the line built and stamped, one
// write, the size check again.
#include <benchmark/benchmark.h>

#include "bench/bench_log.h"

namespace {

void BM_LogLine(benchmark::State& state) {
  BenchLog log;
  const CString message(
      L"Begin RunServicePlugin request service=[Echo] from plugin=[./SamplePlugin.so]");
  for (auto _ : state) log.log().Debug(message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine);

}  // namespace
