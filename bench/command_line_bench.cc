// The program's command line as a run reads it: the declarations, then
// Parse of a typical service call.
#include <benchmark/benchmark.h>

#include "app/program.h"
#include "platform/platform.h"

namespace {

void BM_CommandLineParse(benchmark::State& state) {
  const wchar_t* const argv[] = {L"QelRunPluginService", L"Echo", L"SamplePlugin.so",
                                 L"Name=World", L"Name"};
  for (auto _ : state) {
    CCommandLineParser parser = qel::MakeCommandLineParser(qel::platform::kOptionPrefixes);
    benchmark::DoNotOptimize(parser.Parse(5, argv));
  }
}
BENCHMARK(BM_CommandLineParse);

}  // namespace
