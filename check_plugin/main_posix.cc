#include <clocale>

#include "check_plugin/check_plugin.h"
#include "platform/wide_arguments.h"

int main(int argc, char** argv) {
  // Arguments and output follow the caller's character set.
  std::setlocale(LC_CTYPE, "");
  const qel::platform::WideArguments arguments(argc, argv);
  return qel::RunCheckPlugin(argc, arguments.argv());
}
