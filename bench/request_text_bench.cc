// The request text: built from a request's table, and decoded back into one,
// at 5, 50 and 100 pairs; and a rule-breaking response of many items.
#include <benchmark/benchmark.h>
#include <qel/request_interface.h>

#include <string>

namespace {

void Fill(CRequestInterface& request, int pairs) {
  request.SetServiceName(L"Echo");
  for (int i = 0; i < pairs; ++i) {
    const std::wstring n = std::to_wstring(i);
    request.SetParameter((L"PARAMETER_" + n).c_str(), (L"value " + n).c_str());
  }
}

void BM_RequestTextBuild(benchmark::State& state) {
  CRequestInterface request;
  Fill(request, static_cast<int>(state.range(0)));
  int error = 0;
  for (auto _ : state) benchmark::DoNotOptimize(request.GetRequestText(error));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RequestTextBuild)->Arg(5)->Arg(50)->Arg(100);

void BM_RequestTextDecode(benchmark::State& state) {
  CRequestInterface request;
  Fill(request, static_cast<int>(state.range(0)));
  int error = 0;
  const CString text = request.GetRequestText(error);
  for (auto _ : state) {
    const CRequestInterface decoded(text);
    benchmark::DoNotOptimize(decoded.GetServiceName());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RequestTextDecode)->Arg(5)->Arg(50)->Arg(100);

// A response that breaks the text's rules: a return code, then n items "@@@x"
// without "=". Decoding must stay linear in n (1,000,000 items: 4 MB).
void BM_RequestTextDecodeItemsWithoutEquals(benchmark::State& state) {
  CString text(L"R@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=3");
  for (int64_t i = 0; i < state.range(0); ++i) text += L"@@@x";
  for (auto _ : state) {
    const CRequestInterface decoded(text);
    benchmark::DoNotOptimize(decoded.GetParameterCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RequestTextDecodeItemsWithoutEquals)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
