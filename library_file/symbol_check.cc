#include "library_file/symbol_check.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

namespace qel {
namespace library_file {

namespace {

// Undefined symbols named per object, at most; the rest are counted.
constexpr size_t kNamedSymbols = 5;

// The object of the load that answers to `name`, or -1.
int FindByName(const LoadSet& set, const std::string& name, bool ignore_case) {
  for (size_t i = 0; i < set.objects.size(); ++i) {
    for (const std::string& known : set.objects[i].names) {
      if (ignore_case ? Lower(known) == Lower(name) : known == name) return static_cast<int>(i);
    }
  }
  return -1;
}

struct Definition {
  int object;
  const Symbol* symbol;
};

// Names hashed by their length and ends, and equal at once when they are
// the same bytes of one file: names a file makes share (all pointing into
// one long string, say) cost nothing more than their count.
struct NameHash {
  size_t operator()(std::string_view name) const {
    constexpr size_t kEnd = 32;
    if (name.size() <= 2 * kEnd) return std::hash<std::string_view>()(name);
    return std::hash<std::string_view>()(name.substr(0, kEnd)) * 31 +
           std::hash<std::string_view>()(name.substr(name.size() - kEnd)) + name.size();
  }
};
struct NameEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    return (a.data() == b.data() && a.size() == b.size()) || a == b;
  }
};

class ElfSymbols {
 public:
  explicit ElfSymbols(LoadSet& set) : set_(set) {
    // The scope of the dlopen: the global scope, then the load in its order,
    // which is the order of the objects.
    for (size_t i = 0; i < set_.objects.size(); ++i) {
      const LibraryFile& file = set_.objects[i].file;
      for (const Symbol& symbol : file.symbols) {
        if (symbol.defined && symbol.name != 0) {
          definitions_[file.Name(symbol)].push_back({static_cast<int>(i), &symbol});
        }
      }
    }
  }

  void Check() {
    for (size_t i = 0; i < set_.objects.size(); ++i) {
      if (set_.objects[i].global) continue;
      CheckVersions(static_cast<int>(i));
      CheckUndefined(static_cast<int>(i));
    }
  }

 private:
  void CheckVersions(int index) {
    const LibraryFile& file = set_.objects[index].file;
    for (const VersionNeed& need : file.version_needs) {
      if (need.weak) continue;
      const std::string library(file.Text(need.file));
      const int target = FindByName(set_, library, false);
      if (target < 0) continue;  // a need not found is said already
      const LibraryFile& defining = set_.objects[target].file;
      if (defining.version_names.empty()) continue;
      bool defined = false;
      for (const uint32_t name : defining.version_names) {
        defined = defined || (name != UINT32_MAX && defining.Text(name) == file.Text(need.version));
      }
      if (!defined) {
        missing_versions_.emplace_back(&file, &need);
        set_.problems.push_back(
            set_.Chain(index) + ": version " + std::string(file.Text(need.version)) + " of " +
            library + " not found (" + set_.objects[target].path + " does not define it)");
      }
    }
  }

  bool Matches(const Definition& definition, const LibraryFile& referring,
               const VersionNeed* version) const {
    const LoadedObject& object = set_.objects[definition.object];
    const LibraryFile& file = object.file;
    const Symbol& symbol = *definition.symbol;
    if (!file.has_versions) {
      // An object without versions serves a versioned need, unless it is the
      // very library the need names.
      if (version == nullptr) return true;
      const std::string library(referring.Text(version->file));
      return std::find(object.names.begin(), object.names.end(), library) == object.names.end();
    }
    // A plain need takes the base and the library's first version even
    // when hidden (an old library versioned since keeps its symbols there),
    // a later version only when it is the default one, as the loader does.
    if (version == nullptr) return symbol.version < 3 || !symbol.hidden;
    // A definition under a version of its own answers a need of that name;
    // one under none (the base, or a library's unversioned symbol) answers
    // any need that is not hidden, as the loader binds them.
    const bool named = symbol.version != 0 && symbol.version != file.base_version &&
                       symbol.version < file.version_names.size() &&
                       file.version_names[symbol.version] != UINT32_MAX;
    if (!named) return !version->hidden && !symbol.hidden;
    return file.Text(file.version_names[symbol.version]) == referring.Text(version->version);
  }

  void CheckUndefined(int index) {
    const LibraryFile& file = set_.objects[index].file;
    std::vector<std::string> missing;
    size_t count = 0;
    // Each name and version once: symbols of one name are bound alike.
    std::set<std::pair<uint32_t, uint16_t>> looked_up;
    for (const Symbol& symbol : file.symbols) {
      if (symbol.defined || symbol.weak || symbol.name == 0) continue;
      if (!looked_up.emplace(symbol.name, symbol.version).second) continue;
      const VersionNeed* version = nullptr;
      if (symbol.version >= 2) {
        for (const VersionNeed& need : file.version_needs) {
          if (need.index == symbol.version) version = &need;
        }
      }
      // A version said to be missing: the loader stops there already.
      if (version != nullptr &&
          std::find(missing_versions_.begin(), missing_versions_.end(),
                    std::make_pair(&file, version)) != missing_versions_.end()) {
        continue;
      }
      const std::string_view name = file.Name(symbol);
      const auto found = definitions_.find(name);
      bool defined = false;
      if (found != definitions_.end()) {
        for (const Definition& definition : found->second) {
          defined = defined || Matches(definition, file, version);
          if (defined) break;
        }
      }
      if (defined) continue;
      if (++count <= kNamedSymbols) {
        std::string text(name);
        if (version != nullptr) {
          text += " (version " + std::string(file.Text(version->version)) + " of " +
                  std::string(file.Text(version->file)) + ")";
        }
        missing.push_back(text);
      }
    }
    if (count == 0) return;
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
    if (count > missing.size()) list += " and " + std::to_string(count - missing.size()) + " more";
    set_.problems.push_back(set_.Chain(index) + ": undefined symbol" + (count > 1 ? "s " : " ") +
                            list +
                            ", defined neither by the program's libraries nor by the plugin's");
  }

  LoadSet& set_;
  std::unordered_map<std::string_view, std::vector<Definition>, NameHash, NameEqual> definitions_;
  std::vector<std::pair<const LibraryFile*, const VersionNeed*>> missing_versions_;
};

// How an import of a DLL is met: by an export, followed through its
// forwarders within the load.
enum class Bound { kExported, kMissing, kLoop };

Bound Follow(const LoadSet& set, int object, Import import, std::string& path) {
  std::set<std::pair<int, std::string>> seen;
  for (;;) {
    const Export* entry = FindExport(set.objects[object].file, import);
    if (entry == nullptr) return Bound::kMissing;
    if (entry->forwarder.empty()) return Bound::kExported;
    const std::string key =
        import.name.empty() ? "#" + std::to_string(import.ordinal) : import.name;
    if (!seen.emplace(object, key).second) return Bound::kLoop;
    path += " -> " + entry->forwarder;
    std::string library;
    if (!SplitForwarder(entry->forwarder, library, import)) return Bound::kMissing;
    const int target = FindByName(set, library, true);
    // Not loaded: a Windows API set, which the system resolves.
    if (target < 0) return Bound::kExported;
    object = target;
  }
}

void CheckImports(LoadSet& set) {
  for (const Need& need : set.needs) {
    if (need.status != Need::Status::kFound || need.object < 0) continue;
    std::vector<std::string> missing, loops;
    for (const Import& import : need.needed.imports) {
      const std::string name =
          import.name.empty() ? "ordinal " + std::to_string(import.ordinal) : import.name;
      std::string path = name;
      switch (Follow(set, need.object, import, path)) {
        case Bound::kExported:
          break;
        case Bound::kMissing:
          missing.push_back(path);
          break;
        case Bound::kLoop:
          loops.push_back(path);
          break;
      }
    }
    const auto list = [](const std::vector<std::string>& names) {
      std::string text;
      for (size_t i = 0; i < names.size() && i < kNamedSymbols; ++i) {
        text += (i > 0 ? ", " : "") + names[i];
      }
      if (names.size() > kNamedSymbols) {
        text += " and " + std::to_string(names.size() - kNamedSymbols) + " more";
      }
      return text;
    };
    const std::string subject = set.Chain(need.needer) + " -> " + need.needed.name + ": ";
    if (!missing.empty()) {
      set.problems.push_back(subject + set.objects[need.object].path + " does not export " +
                             list(missing) + " (the procedure could not be found)");
    }
    if (!loops.empty()) {
      set.problems.push_back(subject + "the forwarders of " + list(loops) +
                             " lead back to themselves");
    }
  }
}

// MinGW's runtime DLLs: Windows has none of them, and a copy another
// program put on PATH may be of another build.
void WarnOfMinGwRuntime(LoadSet& set) {
  for (const Need& need : set.needs) {
    const std::string name = Lower(need.needed.name);
    if (name.rfind("libgcc_s_", 0) == 0 || name == "libstdc++-6.dll" ||
        name == "libwinpthread-1.dll") {
      set.warnings.push_back(set.Chain(need.needer) + " -> " + need.needed.name +
                             ": a MinGW runtime DLL, which Windows does not provide: ship the "
                             "plugin's own beside it, or link the runtime statically (-static, "
                             "as qel_add_plugin does) so that no other program's copy is taken");
    }
  }
}

}  // namespace

void CheckSymbols(LoadSet& set, const Loader& loader) {
  if (loader.format == Format::kPe) WarnOfMinGwRuntime(set);
  // Symbols are looked up only where the load set is whole: with a need
  // missing the loader stops before, and another platform's system
  // libraries are not here to define what they define.
  if (!loader.knows_system) return;
  for (const Need& need : set.needs) {
    if (need.status != Need::Status::kFound && !need.needed.delay_loaded &&
        need.needed.kind != NeedKind::kAuxiliary) {
      return;
    }
  }
  if (loader.format == Format::kElf) {
    ElfSymbols(set).Check();
  } else {
    CheckImports(set);
  }
}

}  // namespace library_file
}  // namespace qel
