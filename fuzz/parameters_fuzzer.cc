// Fuzzes the parameters text: updateParametersOnRequestService reads the
// input's wide text (fuzz_text.h) into a request, logging every item to a
// program log in a temporary folder, as a run does.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <qel/request_interface.h>

#include "fuzz/fuzz_text.h"
#include <qel/log.h>
#include "service/service_run.h"

namespace {

std::string g_logFolder;

void RemoveLogFolder() {
  delete g_programLog;
  g_programLog = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(g_logFolder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/qel_fuzz_log_XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  g_logFolder = pattern;
  // Small files, so the rotation runs often and the folder stays small.
  g_programLog = new CLog(CString((g_logFolder + "/").c_str()), L"fuzz.log", 64, L"fuzz", 3, 7);
  atexit(RemoveLogFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = qel_fuzz::WideText(data, size);
  CRequestInterface request;
  const int count = updateParametersOnRequestService(request, CString(text.c_str()));

  // One item per "=" at most; the table keeps what fits.
  const int equalsSigns = static_cast<int>(std::count(text.begin(), text.end(), L'='));
  QEL_FUZZ_CHECK(count >= 0 && count <= equalsSigns);
  QEL_FUZZ_CHECK((count == 0) == (equalsSigns == 0));
  QEL_FUZZ_CHECK(request.GetParameterCount() <= count);
  QEL_FUZZ_CHECK(request.GetParameterCount() <= CParameterList::kCapacity);
  // Names and values are pieces of the text, taken as they stand.
  for (int slot = 0; slot < request.GetParameterCount(); ++slot) {
    QEL_FUZZ_CHECK(text.find(request.GetKeyAt(slot).GetString()) != std::wstring::npos);
    QEL_FUZZ_CHECK(text.find(request.GetValueAt(slot).GetString()) != std::wstring::npos);
  }
  return 0;
}
