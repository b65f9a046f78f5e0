// What the loader checks once it has mapped a load: ELF versions and
// symbols, PE imports. Problems are added to the load set; a MinGW runtime
// DLL in a PE load gives a warning.
#ifndef QEL_LIBRARY_FILE_SYMBOL_CHECK_H_
#define QEL_LIBRARY_FILE_SYMBOL_CHECK_H_

#include "library_file/load_set.h"
#include "library_file/loader.h"

namespace qel {
namespace library_file {

// ELF: every version each object of the plugin's load needs is defined by
// the library it names, and every undefined, non-weak symbol is defined in
// the scope of a dlopen of the plugin (the program's global scope, then the
// load in its order), with its version. PE: every import by name or ordinal
// is exported by the DLL it names, forwarders followed within the load.
void CheckSymbols(LoadSet& set, const Loader& loader);

}  // namespace library_file
}  // namespace qel

#endif  // QEL_LIBRARY_FILE_SYMBOL_CHECK_H_
