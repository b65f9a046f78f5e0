// CParameterList at its full size: 100 keys stored, then read back.
#include <benchmark/benchmark.h>
#include <qel/parameter_list.h>

#include <string>
#include <vector>

namespace {

// Makes kCapacity distinct texts by appending the index to the prefix: L"KEY_" gives KEY_0, KEY_1
// and so on, up to KEY_99 for 100.
std::vector<CString> Texts(const wchar_t* prefix) {
  std::vector<CString> texts;
  for (int i = 0; i < CParameterList::kCapacity; ++i) {
    texts.emplace_back((prefix + std::to_wstring(i)).c_str());
  }
  return texts;
}

void BM_ParameterListSet100(benchmark::State& state) {
  const std::vector<CString> keys = Texts(L"KEY_");
  const std::vector<CString> values = Texts(L"value ");
  for (auto _ : state) {
    // A new list for each pass, so the stores start from an empty table; its construction and
    // destruction are timed too.
    CParameterList list;
    for (size_t i = 0; i < keys.size(); ++i) list.SetParameter(keys[i], values[i]);
    benchmark::DoNotOptimize(list);
  }
  // One pass counts as kCapacity items, so the reported rate is per key, not per list.
  state.SetItemsProcessed(state.iterations() * CParameterList::kCapacity);
}
BENCHMARK(BM_ParameterListSet100);

void BM_ParameterListGet100(benchmark::State& state) {
  const std::vector<CString> keys = Texts(L"KEY_");
  const std::vector<CString> values = Texts(L"value ");
  // Filled once before the timed loop, which then measures lookups alone.
  CParameterList list;
  for (size_t i = 0; i < keys.size(); ++i) list.SetParameter(keys[i], values[i]);
  CString value;
  for (auto _ : state) {
    for (const CString& key : keys) {
      list.GetParameter(key, value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * CParameterList::kCapacity);
}
BENCHMARK(BM_ParameterListGet100);

}  // namespace
