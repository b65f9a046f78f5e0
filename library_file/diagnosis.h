// Why a plugin library does not load, or lacks an entry point, told from its
// file and the files it needs, as its loader would load them (load_set.h).
// Nothing here loads a library: the files are only read.
#ifndef QEL_LIBRARY_FILE_DIAGNOSIS_H_
#define QEL_LIBRARY_FILE_DIAGNOSIS_H_

#include <string>
#include <string_view>
#include <vector>

#include "library_file/library_file.h"
#include "library_file/load_set.h"
#include "library_file/loader.h"
#include "platform/files.h"

namespace qel {
namespace library_file {

// The program's three entry points, in the order it looks them up.
inline constexpr const char* kEntryPoints[] = {"Initialize", "RequestService", "Release"};

// How a library exports an entry point.
struct EntryPoint {
  // kHiddenVersion: ELF, only under a non-default version ("name@V"), which
  // a lookup by the plain name does not find.
  enum class Kind { kPlain, kDecorated, kCxxName, kHiddenVersion, kMissing } kind = Kind::kMissing;
  std::string exported;  // the name it is exported under
};
EntryPoint FindEntryPoint(const LibraryFile& file, const std::string& name);

// One clause per entry point the plugin of `set` does not export under its
// plain name, saying why where its files tell: a decorated or C++ name, a
// definition in another library, a library that exports nothing.
std::vector<std::string> ExplainEntryPoints(const LoadSet& set);

// Clauses for the failure text of the program, most telling first: why the
// plugin at `plugin` would not load or lacks an entry point. Empty when the
// files show nothing wrong. At most `limit` clauses (0: no limit), a last
// one counting the rest, each of at most 2 KB.
std::vector<std::string> Explain(const std::string& plugin, const Loader& loader, size_t limit);

// Texts of files are printed as platform/files.h escapes them.
using platform::Printable;

}  // namespace library_file
}  // namespace qel

#endif  // QEL_LIBRARY_FILE_DIAGNOSIS_H_
