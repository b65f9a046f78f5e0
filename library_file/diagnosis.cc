#include "library_file/diagnosis.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace qel {
namespace library_file {

namespace fs = std::filesystem;

namespace {

// No library this program loads comes near this; a larger file is not read.
constexpr uintmax_t kMaxFileSize = uintmax_t{1} << 30;
// Dependencies of dependencies are followed this deep.
constexpr int kMaxDepth = 8;

std::string Text(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text;
}

bool IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

fs::path FromText(const std::string& text) { return fs::u8path(text); }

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
  fs::path folder;
  std::string label;    // "RUNPATH", "beside the plugin", ...
  bool system = false;  // the system's own: its libraries are not followed further
  bool cache = false;   // the system's library cache rather than a folder
};

// A DT_RUNPATH or DT_RPATH folder with $ORIGIN replaced by the folder of the
// library that names it.
fs::path ExpandOrigin(const std::string& folder, const fs::path& origin) {
  std::string text = folder;
  for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
      text.replace(at, std::string(token).size(), Text(origin));
    }
  }
  return FromText(text);
}

// The file called `name` in `folder`: as named where file names are
// case-sensitive, else the first entry whose name matches ignoring case.
bool FindInFolder(const fs::path& folder, const std::string& name, bool ignore_case,
                  fs::path& found) {
  const fs::path candidate = folder / FromText(name);
  if (IsFile(candidate)) {
    found = candidate;
    return true;
  }
  if (!ignore_case) return false;
  std::error_code error;
  const std::string wanted = Lower(name);
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (Lower(Text(entry->path().filename())) == wanted && IsFile(entry->path())) {
      found = entry->path();
      return true;
    }
  }
  return false;
}

class DependencyWalk {
 public:
  DependencyWalk(const fs::path& plugin, const Loader& loader)
      : plugin_folder_(plugin.parent_path()), loader_(loader) {}

  // `chain` ends with `library` as it was named.
  void Walk(const fs::path& library, const LibraryFile& file, const std::vector<std::string>& chain,
            int depth) {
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
                          depth < kMaxDepth && visited_.insert(Text(dependency.file)).second;
      result_.push_back(dependency);
      if (follow) Walk(dependency.file, found_file, dependency.chain, depth + 1);
    }
  }

  std::vector<Dependency> TakeResult() { return std::move(result_); }

 private:
  std::vector<Place> ElfPlaces(const fs::path& library, const LibraryFile& file) const {
    const fs::path origin = library.parent_path();
    std::vector<Place> places;
    if (file.runpath.empty()) {
      for (const std::string& folder : file.rpath) {
        places.push_back({ExpandOrigin(folder, origin), "RPATH"});
      }
    }
    for (const fs::path& folder : loader_.library_path) {
      places.push_back({folder, "LD_LIBRARY_PATH"});
    }
    for (const std::string& folder : file.runpath) {
      places.push_back({ExpandOrigin(folder, origin), "RUNPATH"});
    }
    places.push_back({fs::path(), "the system's library cache", true, true});
    for (const fs::path& folder : loader_.system_folders) {
      places.push_back({folder, "system", true});
    }
    return places;
  }

  std::vector<Place> PePlaces() const {
    std::vector<Place> places = {{plugin_folder_, "beside the plugin"}};
    for (const fs::path& folder : loader_.system_folders) {
      places.push_back({folder, "system", true});
    }
    for (size_t i = 0; i < loader_.later_folders.size(); ++i) {
      places.push_back({loader_.later_folders[i], i == 0 ? "the current folder" : "PATH"});
    }
    return places;
  }

  // Tries `candidate` for `dependency`: true when the search ends there.
  bool Try(const fs::path& candidate, const Place& place, Dependency& dependency,
           LibraryFile& found_file, std::vector<std::string>& skipped) {
    std::string reason;
    if (!ReadLibraryAt(candidate, found_file, reason)) {
      dependency.status = Dependency::Status::kUnusable;
      dependency.file = candidate;
      dependency.detail = Text(candidate) + ": " + reason;
      return true;
    }
    std::string mismatch;
    if (!MatchesLoader(found_file, loader_, mismatch)) {
      // The ELF loader passes over a library of another class or machine;
      // a Windows loader fails on it.
      if (loader_.format == Format::kElf) {
        skipped.push_back(Text(candidate) + " " + mismatch.substr(0, mismatch.find(';')));
        return false;
      }
      dependency.status = Dependency::Status::kUnusable;
      dependency.file = candidate;
      dependency.detail = Text(candidate) + " " + mismatch;
      return true;
    }
    dependency.status = Dependency::Status::kFound;
    dependency.file = candidate;
    dependency.where = place.label;
    return true;
  }

  void Search(const fs::path& library, const LibraryFile& file, Dependency& dependency,
              LibraryFile& found_file, bool& system) {
    const std::string& name = dependency.needed.name;
    const bool elf = loader_.format == Format::kElf;
    std::vector<std::string> skipped;
    if (elf && name.find('/') != std::string::npos) {
      Place as_named{FromText(name), "as named"};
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
      fs::path candidate;
      if (FindInFolder(place.folder, name, !elf && !loader_.knows_system, candidate) &&
          Try(candidate, place, dependency, found_file, skipped)) {
        system = place.system;
        return;
      }
      if (!place.system) {
        // Folders of one kind (PATH, RUNPATH) are named together.
        if (!searched.empty() && searched.back().rfind(place.label + " ", 0) == 0) {
          searched.back() += ";" + Text(place.folder);
        } else {
          searched.push_back(place.label + " " + Text(place.folder));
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
    fs::path beside;
    const fs::path needer_folder = library.parent_path();
    if (elf && FindInFolder(needer_folder, name, false, beside)) {
      bool searched_there = false;
      for (const Place& place : places) {
        std::error_code error;
        searched_there = searched_there || fs::equivalent(place.folder, needer_folder, error);
      }
      if (!searched_there) {
        dependency.detail += "; it lies beside " + Text(library.filename()) +
                             ", which is not searched: " + Text(library.filename()) +
                             " has no RUNPATH $ORIGIN";
      }
    }
  }

  fs::path plugin_folder_;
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

bool ReadFileBytes(const fs::path& path, std::string& bytes) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error || size > kMaxFileSize || !IsFile(path)) return false;
  // The C library's stream, not <fstream>: a program and every plugin carry
  // this code, and iostreams would more than double their size.
#if defined(_WIN32)
  std::FILE* in = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* in = std::fopen(path.c_str(), "rb");
#endif
  if (in == nullptr) return false;
  bytes.resize(static_cast<size_t>(size));
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
  const bool read = std::ferror(in) == 0;
  std::fclose(in);
  return read;
}

bool ReadLibraryAt(const fs::path& path, LibraryFile& file, std::string& reason) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) {
    reason = "cannot be read";
    return false;
  }
  return ReadLibraryFile(bytes, file, reason);
}

std::vector<Dependency> FindDependencies(const fs::path& plugin, const LibraryFile& file,
                                         const Loader& loader) {
  DependencyWalk walk(plugin, loader);
  walk.Walk(plugin, file, {Text(plugin.filename())}, 1);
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

std::vector<std::string> ExplainLoadFailure(const fs::path& plugin, const Loader& loader) {
  std::error_code error;
  const fs::file_status status = fs::status(plugin, error);
  if (!fs::exists(status)) {
    // A -w value without its trailing separator runs into the plugin name:
    // "-w /opt/plugins" with Backup.so gives /opt/pluginsBackup.so.
    const auto name = plugin.filename().native();
    for (size_t split = 1; split < name.size(); ++split) {
      const fs::path folder = plugin.parent_path() / name.substr(0, split);
      const fs::path candidate = folder / name.substr(split);
      if (IsFile(candidate)) {
        return {"no file " + Text(plugin) + ", but " + Text(candidate) +
                " exists: a folder given with -w needs a trailing separator (-w " +
                Text(folder / "") + ")"};
      }
    }
    return {};
  }
  if (!fs::is_regular_file(status)) return {};
  LibraryFile file;
  std::string reason;
  const bool read = ReadLibraryAt(plugin, file, reason);
  // A header read far enough to name its machine says the most.
  std::string mismatch;
  if (file.bits != 0 && !MatchesLoader(file, loader, mismatch)) {
    return {Text(plugin.filename()) + " " + mismatch};
  }
  if (!read) return {Text(plugin.filename()) + ": " + reason};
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

std::vector<std::string> ExplainMissingEntryPoints(const fs::path& plugin,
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
