// The load of a plugin as its loader would do it, built from the files
// alone: the set of objects the load maps, in the loader's order, each need
// of each object with where it was found or searched, and what would make
// the load fail (a file the loader stops at, a version or symbol no object
// of the scope defines, an import no DLL exports).
//
// ELF: breadth-first from the plugin (filtees as needs), each object once, known by the names
// the loader matches (the names it was needed as, its SONAME, its path) and
// by its file's identity; each need searched in the loader's order for the
// object that has it. PE: the same with the search order of a full-path
// load with the altered search path, and the DLLs the forwarders of the
// plugin's imports lead to. Every file is read once, through
// bounded reads that are counted.
#ifndef QEL_LIBRARY_FILE_LOAD_SET_H_
#define QEL_LIBRARY_FILE_LOAD_SET_H_

#include <cstdint>
#include <string>
#include <vector>

#include "library_file/library_file.h"
#include "library_file/loader.h"
#include "platform/files.h"

namespace qel {
namespace library_file {

// What the model did: paths it tried to open, files opened, reads made,
// bytes read, and bytes it keeps of what it read (names and symbols).
struct ReadCount {
  uint64_t opens = 0;
  uint64_t files = 0;
  uint64_t reads = 0;
  uint64_t bytes = 0;
  uint64_t kept = 0;
};

struct LoadedObject {
  std::string path;                // as the loader opened it
  std::vector<std::string> names;  // the names it answers to
  platform::FileIdentity identity;
  LibraryFile file;
  int loader = -1;      // the object whose need brought it; -1 for a root
  std::string where;    // how it was found: "RUNPATH", "the system's library cache", ...
  bool global = false;  // of the program's global scope, not of the plugin's load
};

struct Need {
  enum class Status {
    kFound,
    kNotFound,
    kUnusable,  // the loader stops at a file of that name: `detail` says why
    kUnknown,   // left to the system of another platform
  };
  int needer = 0;
  NeededLibrary needed;
  Status status = Status::kNotFound;
  int object = -1;     // found: the object
  std::string detail;  // not found: the places searched; unusable: why
  // Whether the load fails for it: not found or unusable, and not an
  // auxiliary filtee, which the loader does without.
  bool Fails() const;
};

struct LoadSet {
  std::vector<LoadedObject> objects;  // the program's global scope, then the plugin's load
  int plugin = -1;                    // the plugin's object; -1 when it cannot be read
  std::string plugin_reason;          // why the plugin itself cannot be loaded
  std::vector<Need> needs;            // of the plugin's objects, in the loader's order
  // Why the load fails besides its needs: versions, symbols, imports.
  std::vector<std::string> problems;
  // What should be said though the load works (a MinGW runtime DLL, say).
  std::vector<std::string> warnings;
  ReadCount count;

  // The names from the plugin down to `object`: "Plugin.so -> libdep.so";
  // a long chain with its middle left out ("-> ... (12 more) ->").
  std::string Chain(int object) const;
  bool Loads() const;
};

// PE: the export of `file` that `import` names (by name, or by ordinal when
// it has none), or null.
const Export* FindExport(const LibraryFile& file, const Import& import);
// PE: a forwarder "DLL.Function" or "DLL.#ordinal" as the DLL's file name
// ("DLL.dll") and the import it makes there; false when it names none.
bool SplitForwarder(const std::string& forwarder, std::string& library, Import& import);

// Reads the library at `path` through bounded reads; false with `reason`
// (for a file that is missing, not regular or not a library).
bool ReadLibraryAt(const std::string& path, LibraryFile& file, std::string& reason);

// The load of the plugin at `plugin` by `loader`, symbols and imports
// checked.
LoadSet BuildLoadSet(const std::string& plugin, const Loader& loader);

// "`subject`: `reason`", or "`subject` is ..." for a reason that says what
// the file is.
std::string Clause(const std::string& subject, const std::string& reason);

// One clause for a need that fails: "Plugin.so -> libdep.so: not found
// (searched ...)".
std::string DescribeNeedProblem(const LoadSet& set, const Need& need);

// `text` with its letters in lower case: DLL names compare so.
std::string Lower(std::string text);

}  // namespace library_file
}  // namespace qel

#endif  // QEL_LIBRARY_FILE_LOAD_SET_H_
