// The request text: built from a request's table, and decoded back into one,
// at 5, 50 and 100 pairs.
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

}  // namespace
