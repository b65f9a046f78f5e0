#include <windows.h>

#include <clocale>

#include "check_plugin/check_plugin.h"

// The wide entry point (linked with -municode): the arguments arrive as the
// caller typed them.
int wmain(int argc, wchar_t** argv) {
  // Nothing is loaded, so no system dialog may appear either.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::setlocale(LC_CTYPE, "");
  return qel::RunCheckPlugin(argc, argv);
}
