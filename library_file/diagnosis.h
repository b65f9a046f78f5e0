// Why a plugin library does not load, or lacks an entry point, told from its
// file and the files it needs, searched as the loader searches them. Nothing
// here loads a library: the files are only read.
#ifndef QEL_LIBRARY_FILE_DIAGNOSIS_H_
#define QEL_LIBRARY_FILE_DIAGNOSIS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "library_file/library_file.h"

namespace qel {
namespace library_file {

// Paths are texts as platform/files.h takes them: UTF-8 on Windows, the
// system's bytes on POSIX.

// A loader: the libraries it takes and the places it searches for the
// libraries they need. This host describes its own
// (HostLoader); for the other format nothing of the system is
// known, and only the places the library names itself are searched.
struct Loader {
  Format format = Format::kElf;
  int bits = 0;
  uint32_t machine = 0;
  // Whether the system's places below are this machine's own: false when a
  // library of another platform is read, whose system libraries are not here.
  bool knows_system = false;
  // ELF: LD_LIBRARY_PATH; the system's library cache (/etc/ld.so.cache) as
  // name and file; the default folders.
  std::vector<std::string> library_path;
  std::vector<std::pair<std::string, std::string>> cache;
  // ELF: the default folders. PE: the system folder and the Windows folder.
  std::vector<std::string> system_folders;
  // PE: the current folder, then the folders of PATH.
  std::vector<std::string> later_folders;
  // ELF: the libraries already in the process, as file name and path. The
  // loader takes a needed library of such a name without any search (the
  // sanitizers' runtimes, which a plugin of a sanitized build needs, are
  // found only so).
  std::vector<std::pair<std::string, std::string>> loaded;
};

// This program's loader: the libraries it loads and where it searches for
// the libraries they need, read from the system on each call. Each platform
// describes its own (host_loader_posix.cc, host_loader_win32.cc).
Loader HostLoader();

// A loader for `format` of which nothing but the format is known.
Loader ForeignLoader(Format format);

// The bytes of the file at `path`, up to a bound; false when it cannot be
// read (missing, a folder, unreadable or too large).
bool ReadFileBytes(const std::string& path, std::string& bytes);

// Reads the library at `path`; false with `reason` when it cannot.
bool ReadLibraryAt(const std::string& path, LibraryFile& file, std::string& reason);

// Where one needed library was looked for and found, or not.
struct Dependency {
  enum class Status {
    kFound,
    kNotFound,
    kUnusable,  // a file of that name was found first, and the loader cannot use it
    kUnknown,   // not beside the plugin, and the system's places are not on this machine
  };
  std::vector<std::string> chain;  // file names from the plugin down to this library
  NeededLibrary needed;
  Status status = Status::kNotFound;
  std::string file;    // where it was found
  std::string where;   // the place it was found: "beside the plugin", "system", ...
  std::string detail;  // not found: the places searched; unusable: why
  int depth = 1;       // 1 for the plugin's own needs
};

// The libraries `plugin` (read as `file`) needs, and those these need in
// turn where they lie outside the system's folders, in the loader's order.
std::vector<Dependency> FindDependencies(const std::string& plugin, const LibraryFile& file,
                                         const Loader& loader);

// How a library exports an entry point.
struct EntryPoint {
  enum class Kind { kPlain, kDecorated, kCxxName, kMissing } kind = Kind::kMissing;
  std::string exported;  // the name it is exported under
};
EntryPoint FindEntryPoint(const LibraryFile& file, const std::string& name);

// Whether `loader` can load a library of `file`'s format and machine; when
// not, `mismatch` says so ("is a 64-bit (x86-64) library; this program is
// 32-bit (x86)").
bool MatchesLoader(const LibraryFile& file, const Loader& loader, std::string& mismatch);

// What the files tell about a failed load of `plugin`: clauses for the
// failure text, the loader's own text coming first. Empty when the files
// show nothing more than the loader said.
std::vector<std::string> ExplainLoadFailure(const std::string& plugin, const Loader& loader);
// The same for entry points the loader did not find in `plugin`.
std::vector<std::string> ExplainMissingEntryPoints(const std::string& plugin,
                                                   const std::vector<std::string>& names);

// One line of text for a Dependency that is not found or unusable:
// "needsdep.dll -> libdep.dll: not found (searched ...)".
std::string DescribeProblem(const Dependency& dependency);

}  // namespace library_file
}  // namespace qel

#endif  // QEL_LIBRARY_FILE_DIAGNOSIS_H_
