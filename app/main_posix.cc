#include <clocale>
#include <cstring>
#include <vector>

#include "app/program.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // Arguments and console text follow the caller's character set, so UTF-8
  // arguments come back to the console as they were given.
  std::setlocale(LC_CTYPE, "");
  std::vector<CString> arguments(static_cast<size_t>(argc));
  std::vector<const wchar_t*> wideArgv(static_cast<size_t>(argc) + 1, nullptr);
  for (int i = 0; i < argc; ++i) {
    qel::AppendDecoded(argv[i], std::strlen(argv[i]), arguments[i]);
    wideArgv[i] = arguments[i].GetString();
  }
  return qel::RunProgram(argc, wideArgv.data());
}
