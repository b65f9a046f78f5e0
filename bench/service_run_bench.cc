// The parameters step of a service run at 10, 100 and 1,000 items: each
// item is read, logged as one line and stored (past 100 the table is full).
#include <benchmark/benchmark.h>
#include <qel/request_interface.h>

#include <string>

#include "bench/bench_log.h"
#include "service/service_run.h"

namespace {

void BM_UpdateParameters(benchmark::State& state) {
  BenchLog log;
  std::wstring text;
  for (int i = 1; i <= state.range(0); ++i) {
    if (i > 1) text += L' ';
    text += L"P" + std::to_wstring(i) + L"=value" + std::to_wstring(i);
  }
  const CString parameters(text.c_str());
  for (auto _ : state) {
    CRequestInterface request;
    benchmark::DoNotOptimize(updateParametersOnRequestService(request, parameters));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateParameters)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
