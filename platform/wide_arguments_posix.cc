/*
 * Decodes the arguments into texts_, sized once so that the pointers taken stay valid; the extra
 * pointer remains null as terminator.
 */
#include "platform/wide_arguments.h"

#include <cstring>

#include "sdk/text_internal.h"

namespace qel {
namespace platform {

WideArguments::WideArguments(int argc, char** argv)
    : texts_(static_cast<size_t>(argc)), pointers_(static_cast<size_t>(argc) + 1, nullptr) {
  for (int i = 0; i < argc; ++i) {
    AppendDecoded(argv[i], std::strlen(argv[i]), texts_[i]);
    pointers_[i] = texts_[i].GetString();
  }
}

}  // namespace platform
}  // namespace qel
