// The library file reader on any bytes: each is read or refused with a
// reason, every name it returns lies within the input, and what it keeps
// is bounded by the input's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "library_file/library_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qel::library_file::LibraryFile file;
  std::string reason;
  if (!qel::library_file::ReadLibraryFile(bytes, file, reason)) {
    if (reason.empty()) std::abort();
    return 0;
  }
  for (const std::string& name : file.ExportedNames()) {
    if (name.size() > size) std::abort();
  }
  for (const auto& needed : file.needed) {
    if (needed.name.size() > size) std::abort();
  }
  if (file.strings.size() > size || file.symbols.size() > size) std::abort();
  qel::library_file::DescribeMachine(file.format, file.bits, file.machine);
  return 0;
}
