#include <clocale>
#include <cstring>
#include <vector>

#include "check_plugin/check_plugin.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // Arguments and output follow the caller's character set.
  std::setlocale(LC_CTYPE, "");
  std::vector<CString> arguments(static_cast<size_t>(argc));
  std::vector<const wchar_t*> wideArgv(static_cast<size_t>(argc) + 1, nullptr);
  for (int i = 0; i < argc; ++i) {
    qel::AppendDecoded(argv[i], std::strlen(argv[i]), arguments[i]);
    wideArgv[i] = arguments[i].GetString();
  }
  return qel::RunCheckPlugin(argc, wideArgv.data());
}
