#include "library_file/diagnosis.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/files.h"

namespace qel {
namespace library_file {

namespace {

using platform::FileKind;
using platform::FileName;
using platform::JoinPath;
using platform::KindOfFile;
using platform::ParentPath;

// No library this program loads comes near this; a larger file is not read.
constexpr size_t kMaxFileSize = size_t{1} << 30;
// Dependencies of dependencies are followed this deep.
constexpr int kMaxDepth = 8;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text;
}

bool IsFile(const std::string& path) { return KindOfFile(path) == FileKind::kFile; }

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// A place a loader searches, and how it is named in a report.
struct Place {
  std::string folder;
  std::string label;    // "RUNPATH", "beside the plugin", ...
  bool system = false;  // the system's own: its libraries are not followed further
  bool cache = false;   // the system's library cache rather than a folder
};

// A DT_RUNPATH or DT_RPATH folder with $ORIGIN replaced by the folder of the
// library that names it.
std::string ExpandOrigin(const std::string& folder, const std::string& origin) {
  std::string text = folder;
  for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
      text.replace(at, std::string(token).size(), origin);
    }
  }
  return text;
}

// The file called `name` in `folder`: as named where file names are
// case-sensitive, else the first entry whose name matches ignoring case.
bool FindInFolder(const std::string& folder, const std::string& name, bool ignore_case,
                  std::string& found) {
  const std::string candidate = JoinPath(folder, name);
  if (IsFile(candidate)) {
    found = candidate;
    return true;
  }
  std::vector<std::string> entries;
  if (!ignore_case || !platform::ListFolder(folder, entries)) return false;
  const std::string wanted = Lower(name);
  for (const std::string& entry : entries) {
    if (Lower(entry) == wanted && IsFile(JoinPath(folder, entry))) {
      found = JoinPath(folder, entry);
      return true;
    }
  }
  return false;
}

class DependencyWalk {
 public:
  DependencyWalk(const std::string& plugin, const Loader& loader)
      : plugin_folder_(ParentPath(plugin)), loader_(loader) {}

  // `chain` ends with `library` as it was named.
  void Walk(const std::string& library, const LibraryFile& file,
            const std::vector<std::string>& chain, int depth) {
    for (const NeededLibrary& needed : file.needed) {
      Dependency dependency;
      dependency.chain = chain;
      dependency.chain.push_back(needed.name);
      dependency.needed = needed;
      dependency.depth = depth;
      LibraryFile found_file;
      bool system = false;
      Search(library, file, dependency, found_file, system);
      const bool follow = dependency.status == Dependency::Status::kFound && !system &&
                          depth < kMaxDepth && visited_.insert(dependency.file).second;
      result_.push_back(dependency);
      if (follow) Walk(dependency.file, found_file, dependency.chain, depth + 1);
    }
  }

  std::vector<Dependency> TakeResult() { return std::move(result_); }

 private:
  std::vector<Place> ElfPlaces(const std::string& library, const LibraryFile& file) const {
    const std::string origin = ParentPath(library);
    std::vector<Place> places;
    if (file.runpath.empty()) {
      for (const std::string& folder : file.rpath) {
        places.push_back({ExpandOrigin(folder, origin), "RPATH"});
      }
    }
    for (const std::string& folder : loader_.library_path) {
      places.push_back({folder, "LD_LIBRARY_PATH"});
    }
    for (const std::string& folder : file.runpath) {
      places.push_back({ExpandOrigin(folder, origin), "RUNPATH"});
    }
    places.push_back({std::string(), "the system's library cache", true, true});
    for (const std::string& folder : loader_.system_folders) {
      places.push_back({folder, "system", true});
    }
    return places;
  }

  std::vector<Place> PePlaces() const {
    std::vector<Place> places = {{plugin_folder_, "beside the plugin"}};
    for (const std::string& folder : loader_.system_folders) {
      places.push_back({folder, "system", true});
    }
    for (size_t i = 0; i < loader_.later_folders.size(); ++i) {
      places.push_back({loader_.later_folders[i], i == 0 ? "the current folder" : "PATH"});
    }
    return places;
  }

  // Tries `candidate` for `dependency`: true when the search ends there.
  bool Try(const std::string& candidate, const Place& place, Dependency& dependency,
           LibraryFile& found_file, std::vector<std::string>& skipped) {
    std::string reason;
    if (!ReadLibraryAt(candidate, found_file, reason)) {
      dependency.status = Dependency::Status::kUnusable;
      dependency.file = candidate;
      dependency.detail = candidate + ": " + reason;
      return true;
    }
    std::string mismatch;
    if (!MatchesLoader(found_file, loader_, mismatch)) {
      // The ELF loader passes over a library of another class or machine;
      // a Windows loader fails on it.
      if (loader_.format == Format::kElf) {
        skipped.push_back(candidate + " " + mismatch.substr(0, mismatch.find(';')));
        return false;
      }
      dependency.status = Dependency::Status::kUnusable;
      dependency.file = candidate;
      dependency.detail = candidate + " " + mismatch;
      return true;
    }
    dependency.status = Dependency::Status::kFound;
    dependency.file = candidate;
    dependency.where = place.label;
    return true;
  }

  void Search(const std::string& library, const LibraryFile& file, Dependency& dependency,
              LibraryFile& found_file, bool& system) {
    const std::string& name = dependency.needed.name;
    const bool elf = loader_.format == Format::kElf;
    std::vector<std::string> skipped;
    if (elf && name.find('/') != std::string::npos) {
      Place as_named{name, "as named"};
      if (IsFile(as_named.folder) &&
          Try(as_named.folder, as_named, dependency, found_file, skipped)) {
        return;
      }
      dependency.status = Dependency::Status::kNotFound;
      dependency.detail = "no such file";
      return;
    }
    const std::string lower = Lower(name);
    if (!elf && (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0)) {
      // API sets are names the system resolves; no file carries them.
      dependency.status =
          loader_.knows_system ? Dependency::Status::kFound : Dependency::Status::kUnknown;
      dependency.where = "a Windows API set";
      dependency.detail = "a Windows API set, resolved by the system";
      system = true;
      return;
    }
    if (elf) {
      const Place already{"", "already loaded by the program", true};
      for (const auto& [loaded, path] : loader_.loaded) {
        if (loaded == name && IsFile(path) && Try(path, already, dependency, found_file, skipped)) {
          system = true;
          return;
        }
      }
    }
    std::vector<Place> places = elf ? ElfPlaces(library, file) : PePlaces();
    std::vector<std::string> searched;
    for (const Place& place : places) {
      if (place.system && !loader_.knows_system) continue;
      if (place.cache) {
        for (const auto& [cached, path] : loader_.cache) {
          if (cached == name && IsFile(path) && Try(path, place, dependency, found_file, skipped)) {
            system = true;
            return;
          }
        }
        continue;
      }
      std::string candidate;
      if (FindInFolder(place.folder, name, !elf && !loader_.knows_system, candidate) &&
          Try(candidate, place, dependency, found_file, skipped)) {
        system = place.system;
        return;
      }
      if (!place.system) {
        // Folders of one kind (PATH, RUNPATH) are named together.
        if (!searched.empty() && searched.back().rfind(place.label + " ", 0) == 0) {
          searched.back() += ";" + place.folder;
        } else {
          searched.push_back(place.label + " " + place.folder);
        }
      }
    }
    if (loader_.knows_system) {
      searched.push_back(elf ? "the system's library cache and folders" : "the system folders");
    }
    if (!loader_.knows_system) {
      dependency.status = Dependency::Status::kUnknown;
      dependency.detail = (searched.empty() ? std::string("searched nowhere")
                                            : "searched " + Join(searched, ", ")) +
                          "; the system's own libraries of that platform are not on this machine";
      return;
    }
    dependency.status = Dependency::Status::kNotFound;
    dependency.detail = "searched " + Join(searched, ", ");
    if (!skipped.empty()) dependency.detail += "; passed over " + Join(skipped, ", ");
    // The library may lie beside the one that needs it, where only a RUNPATH
    // of $ORIGIN lets the loader look.
    std::string beside;
    const std::string needer_folder = ParentPath(library);
    if (elf && FindInFolder(needer_folder, name, false, beside)) {
      bool searched_there = false;
      for (const Place& place : places) {
        searched_there = searched_there || platform::IsSameFile(place.folder, needer_folder);
      }
      if (!searched_there) {
        const std::string needer = FileName(library);
        dependency.detail += "; it lies beside " + needer + ", which is not searched: " + needer +
                             " has no RUNPATH $ORIGIN";
      }
    }
  }

  std::string plugin_folder_;
  const Loader& loader_;
  std::set<std::string> visited_;
  std::vector<Dependency> result_;
};

bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char ch) { return std::isdigit(ch) != 0; });
}

// Whether `exported` is `name` decorated as a C function: "_name", "name@8",
// "_name@8" or "@name@8".
bool IsDecorated(const std::string& exported, const std::string& name) {
  std::string rest = exported;
  if (!rest.empty() && (rest[0] == '_' || rest[0] == '@')) rest.erase(0, 1);
  if (rest.compare(0, name.size(), name) != 0) return false;
  rest.erase(0, name.size());
  if (rest.empty()) return exported != name;
  return rest[0] == '@' && IsDigits(rest.substr(1));
}

// Whether `exported` is a C++ name of the function `name`: Itanium
// ("_Z7ReleaseR7CString", with a leading "_" on 32-bit Windows) or Microsoft
// ("?Release@@YGXVCString@@@Z").
bool IsCxxName(const std::string& exported, const std::string& name) {
  const std::string itanium = "_Z" + std::to_string(name.size()) + name;
  return exported.rfind(itanium, 0) == 0 || exported.rfind("_" + itanium, 0) == 0 ||
         exported.rfind("?" + name + "@", 0) == 0;
}

}  // namespace

Loader ForeignLoader(Format format) {
  Loader loader;
  loader.format = format;
  return loader;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
  return platform::ReadFileBytes(path, kMaxFileSize, bytes);
}

bool ReadLibraryAt(const std::string& path, LibraryFile& file, std::string& reason) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) {
    reason = "cannot be read";
    return false;
  }
  return ReadLibraryFile(bytes, file, reason);
}

std::vector<Dependency> FindDependencies(const std::string& plugin, const LibraryFile& file,
                                         const Loader& loader) {
  DependencyWalk walk(plugin, loader);
  walk.Walk(plugin, file, {FileName(plugin)}, 1);
  return walk.TakeResult();
}

EntryPoint FindEntryPoint(const LibraryFile& file, const std::string& name) {
  EntryPoint entry;
  for (const std::string& exported : file.exports) {
    if (exported == name) return {EntryPoint::Kind::kPlain, exported};
    if (entry.kind == EntryPoint::Kind::kMissing) {
      if (IsDecorated(exported, name)) entry = {EntryPoint::Kind::kDecorated, exported};
      if (IsCxxName(exported, name)) entry = {EntryPoint::Kind::kCxxName, exported};
    }
  }
  return entry;
}

bool MatchesLoader(const LibraryFile& file, const Loader& loader, std::string& mismatch) {
  if (file.format == loader.format && file.bits == loader.bits && file.machine == loader.machine) {
    return true;
  }
  const char* kind = file.format == Format::kElf ? "an ELF shared object" : "a Windows DLL";
  if (file.format != loader.format) {
    mismatch = std::string("is ") + kind + " (" + FormatName(file.format, file.bits) + ", " +
               DescribeMachine(file.format, file.bits, file.machine) + "); this program loads " +
               (loader.format == Format::kElf ? "ELF shared objects" : "Windows DLLs");
  } else {
    mismatch = "is a " + DescribeMachine(file.format, file.bits, file.machine) +
               " library; this program is " +
               DescribeMachine(loader.format, loader.bits, loader.machine);
  }
  return false;
}

std::string DescribeProblem(const Dependency& dependency) {
  std::string text = Join(dependency.chain, " -> ") + ": ";
  switch (dependency.status) {
    case Dependency::Status::kNotFound:
      text += "not found";
      break;
    case Dependency::Status::kUnusable:
      text += "cannot be used";
      break;
    case Dependency::Status::kUnknown:
      text += "not checked";
      break;
    case Dependency::Status::kFound:
      text += "found";
      break;
  }
  if (!dependency.detail.empty()) text += " (" + dependency.detail + ")";
  return text;
}

std::vector<std::string> ExplainLoadFailure(const std::string& plugin, const Loader& loader) {
  const FileKind kind = KindOfFile(plugin);
  const std::string plugin_name = FileName(plugin);
  if (kind == FileKind::kMissing) {
    // A -w value without its trailing separator runs into the plugin name:
    // "-w /opt/plugins" with Backup.so gives /opt/pluginsBackup.so.
    for (size_t split = 1; split < plugin_name.size(); ++split) {
      const std::string folder = JoinPath(ParentPath(plugin), plugin_name.substr(0, split));
      const std::string candidate = JoinPath(folder, plugin_name.substr(split));
      if (IsFile(candidate)) {
        return {"no file " + plugin + ", but " + candidate +
                " exists: a folder given with -w needs a trailing separator (-w " +
                JoinPath(folder, "") + ")"};
      }
    }
    return {};
  }
  if (kind != FileKind::kFile) return {};
  LibraryFile file;
  std::string reason;
  const bool read = ReadLibraryAt(plugin, file, reason);
  // A header read far enough to name its machine says the most.
  std::string mismatch;
  if (file.bits != 0 && !MatchesLoader(file, loader, mismatch)) {
    return {plugin_name + " " + mismatch};
  }
  if (!read) return {plugin_name + ": " + reason};
  std::vector<std::string> findings;
  for (const Dependency& dependency : FindDependencies(plugin, file, loader)) {
    // A delay-loaded DLL is loaded at its first call, not with the library.
    if (dependency.needed.delay_loaded) continue;
    if (dependency.status == Dependency::Status::kNotFound ||
        dependency.status == Dependency::Status::kUnusable) {
      findings.push_back(DescribeProblem(dependency));
    }
  }
  return findings;
}

std::vector<std::string> ExplainMissingEntryPoints(const std::string& plugin,
                                                   const std::vector<std::string>& names) {
  LibraryFile file;
  std::string reason;
  if (!ReadLibraryAt(plugin, file, reason)) return {};
  std::vector<std::string> findings;
  for (const std::string& name : names) {
    const EntryPoint entry = FindEntryPoint(file, name);
    if (entry.kind == EntryPoint::Kind::kDecorated) {
      findings.push_back(name + " is exported only under the decorated name " + entry.exported +
                         ": export the plain name (a .def file, or the linker's --kill-at, "
                         "as qel_add_plugin does)");
    } else if (entry.kind == EntryPoint::Kind::kCxxName) {
      findings.push_back(name + " is exported only under the C++ name " + entry.exported +
                         ": declare it with QEL_PLUGIN_EXPORT, which exports the plain name "
                         "(extern \"C\")");
    }
  }
  return findings;
}

}  // namespace library_file
}  // namespace qel
