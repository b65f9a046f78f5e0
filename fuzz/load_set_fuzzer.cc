// The load model on any set of files: the input, cut at each "\n--\n", is a
// plugin and the libraries beside it (lib0.so, lib1.so, ... , which its
// RUNPATH $ORIGIN finds when it needs them by those names). Whatever they
// hold, the model ends, reads each file at most once, reads no more than the
// files hold (plus the blocks of its reads), and its explanation is printable.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "library_file/diagnosis.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "load_set_fuzz_XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    return pattern + "/";
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lf = qel::library_file;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> files;
  for (size_t start = 0;;) {
    const size_t cut = input.find("\n--\n", start);
    files.push_back(input.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (cut == std::string_view::npos || files.size() == 8) break;
    start = cut + 4;
  }
  for (size_t i = 0; i < 8; ++i) {
    const std::string path =
        Folder() + (i == 0 ? "plugin.so" : "lib" + std::to_string(i - 1) + ".so");
    if (i < files.size()) {
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(files[i].data(), static_cast<std::streamsize>(files[i].size()));
    } else {
      std::filesystem::remove(path);
    }
  }
  lf::Loader loader = lf::ForeignLoader(lf::Format::kElf, 64, lf::kElfX86_64);
  loader.knows_system = true;
  const lf::LoadSet set = lf::BuildLoadSet(Folder() + "plugin.so", loader);
  if (set.count.files > files.size() || set.objects.size() > files.size()) std::abort();
  // Each read is at most a block of 16 KiB or a table within the file.
  if (set.count.bytes > set.count.reads * 16384 + 2 * size) std::abort();
  for (const std::string& clause : lf::Explain(Folder() + "plugin.so", loader, 20)) {
    for (const char ch : lf::Printable(clause)) {
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) std::abort();
    }
  }
  return 0;
}
