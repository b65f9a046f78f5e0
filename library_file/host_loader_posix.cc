// The POSIX loader as the reader of library files sees it: what it loads and
// where it searches, read only after a plugin failed to load.
#include "library_file/diagnosis.h"

#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {
namespace library_file {

namespace {

// The names and files of the system's library cache, /etc/ld.so.cache, in
// the format of glibc 2.x ("glibc-ld.so.cache1.1").
std::vector<std::pair<std::string, std::string>> ReadLibraryCache() {
  std::vector<std::pair<std::string, std::string>> cache;
  std::string bytes;
  if (!library_file::ReadFileBytes("/etc/ld.so.cache", bytes)) return cache;
  constexpr std::string_view kMagic = "glibc-ld.so.cache1.1";
  const size_t start = bytes.find(kMagic);
  constexpr size_t kHeader = 48, kEntry = 24;
  if (start == std::string::npos || bytes.size() - start < kHeader) return cache;
  const auto word = [&](size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return static_cast<size_t>(value);
  };
  const size_t count = word(start + 20);
  if (count > (bytes.size() - start - kHeader) / kEntry) return cache;
  const auto text = [&](size_t offset) {
    if (offset >= bytes.size() - start) return std::string();
    return std::string(bytes.c_str() + start + offset);
  };
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = start + kHeader + i * kEntry;
    const std::string name = text(word(entry + 4));
    const std::string file = text(word(entry + 8));
    if (!name.empty() && !file.empty()) cache.emplace_back(name, file);
  }
  return cache;
}

}  // namespace

Loader HostLoader() {
  library_file::Loader loader;
  loader.format = library_file::Format::kElf;
  loader.bits = static_cast<int>(sizeof(void*) * 8);
#if defined(__x86_64__)
  loader.machine = library_file::kElfX86_64;
  const char* multiarch = "x86_64-linux-gnu";
#elif defined(__i386__)
  loader.machine = library_file::kElfX86;
  const char* multiarch = "i386-linux-gnu";
#elif defined(__aarch64__)
  loader.machine = library_file::kElfAArch64;
  const char* multiarch = "aarch64-linux-gnu";
#else
#error "name this machine's ELF machine code"
#endif
  loader.knows_system = true;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const size_t slash = path.rfind('/');
        if (!path.empty() && slash != path.size() - 1) {
          static_cast<library_file::Loader*>(data)->loaded.emplace_back(
              slash == std::string::npos ? path : path.substr(slash + 1), path);
        }
        return 0;
      },
      &loader);
  if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
    std::string folders = path;
    size_t start = 0;
    for (;;) {
      const size_t end = folders.find_first_of(":;", start);
      const std::string folder = folders.substr(start, end - start);
      loader.library_path.emplace_back(folder.empty() ? "." : folder);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  loader.cache = ReadLibraryCache();
  for (const char* prefix : {"/lib/", "/usr/lib/"}) {
    loader.system_folders.emplace_back(std::string(prefix) + multiarch);
  }
  if (loader.bits == 64) {
    loader.system_folders.emplace_back("/lib64");
    loader.system_folders.emplace_back("/usr/lib64");
  }
  loader.system_folders.emplace_back("/lib");
  loader.system_folders.emplace_back("/usr/lib");
  return loader;
}

}  // namespace library_file
}  // namespace qel
