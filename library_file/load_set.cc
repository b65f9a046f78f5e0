#include "library_file/load_set.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "library_file/symbol_check.h"

namespace qel {
namespace library_file {

namespace {

using platform::FileName;
using platform::JoinPath;
using platform::ParentPath;
using platform::ReadOnlyFile;

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// A file read through counted, bounded reads.
class FileSource : public ByteSource {
 public:
  FileSource(ReadOnlyFile& file, ReadCount& count) : file_(file), count_(count) {}
  uint64_t size() const override { return file_.size(); }
  bool Read(uint64_t offset, size_t length, char* out) override {
    ++count_.reads;
    count_.bytes += length;
    return file_.ReadAt(offset, length, out);
  }

 private:
  ReadOnlyFile& file_;
  ReadCount& count_;
};

// Replaces the loader's tokens ($ORIGIN, $LIB, $PLATFORM, each also in
// braces) in `text`; a "$" that starts no token stays.
std::string ExpandTokens(const std::string& text, const std::string& origin, const Loader& loader) {
  if (text.find('$') == std::string::npos) return text;
  const std::pair<const char*, const std::string*> tokens[] = {
      {"ORIGIN", &origin}, {"LIB", &loader.lib_token}, {"PLATFORM", &loader.platform_token}};
  std::string out;
  for (size_t at = 0; at < text.size();) {
    bool replaced = false;
    if (text[at] == '$') {
      for (const auto& [name, value] : tokens) {
        const std::string plain = name;
        const std::string braced = "{" + plain + "}";
        const size_t rest = at + 1;
        size_t length = 0;
        if (text.compare(rest, braced.size(), braced) == 0) {
          length = braced.size();
        } else if (text.compare(rest, plain.size(), plain) == 0 &&
                   (rest + plain.size() == text.size() ||
                    !(std::isalnum(static_cast<unsigned char>(text[rest + plain.size()])) ||
                      text[rest + plain.size()] == '_'))) {
          length = plain.size();
        }
        if (length > 0) {
          out += *value;
          at = rest + length;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

// A place the loader searches, and how it is named in a report.
struct Place {
  std::string folder;
  std::string label;  // "RUNPATH", "beside the plugin", ...
  bool system = false;
};

constexpr uint16_t kEtExec = 2;
constexpr uint16_t kEtDyn = 3;
constexpr uint8_t kOsAbiSysV = 0;
constexpr uint8_t kOsAbiGnu = 3;

class Model {
 public:
  Model(LoadSet& set, const Loader& loader) : set_(set), loader_(loader) {}

  // The program's global scope, then the plugin's load, needs included.
  void Build(const std::string& plugin) {
    if (!loader_.program.empty()) LoadProgram();
    const size_t first = set_.objects.size();
    std::string reason;
    const int root = Open(plugin, "", -1, reason);
    if (root < 0) {
      set_.plugin_reason = reason;
      return;
    }
    set_.plugin = root;
    base_folder_ = ParentPath(plugin);
    if (static_cast<size_t>(root) < first) return;  // the program itself, say
    set_.objects[root].loader = program_;
    set_.objects[root].where = "the plugin";
    ResolveNeeds(first, true);
  }

 private:
  bool Elf() const { return loader_.format == Format::kElf; }

  void LoadProgram() {
    std::string reason;
    base_folder_ = ParentPath(loader_.program);
    opening_program_ = true;
    program_ = Open(loader_.program, "", -1, reason);
    opening_program_ = false;
    if (program_ < 0) return;
    set_.objects[program_].global = true;
    set_.objects[program_].where = "the program";
    const std::string interp = set_.objects[program_].file.interpreter;
    if (Elf() && !interp.empty()) {
      const int loader_object = Open(interp, "", -1, reason);
      if (loader_object >= 0) set_.objects[loader_object].where = "the program's loader";
    }
    // Found as the program's needs are; one that is not found is passed
    // over, as the loader warns and goes on.
    for (const std::string& name : loader_.preload) {
      Need need;
      need.needer = program_;
      need.needed.name = name;
      Resolve(need);
    }
    ResolveNeeds(0, false);
    for (LoadedObject& object : set_.objects) object.global = true;
  }

  // Resolves the needs of every object from `first` on, breadth-first; a
  // DLL a forwarder of the plugin's imports names is loaded with the DLL
  // that forwards.
  void ResolveNeeds(size_t first, bool record) {
    for (size_t index = first; index < set_.objects.size(); ++index) {
      const std::vector<NeededLibrary> needed = set_.objects[index].file.needed;
      for (const NeededLibrary& library : needed) {
        Need need;
        need.needer = static_cast<int>(index);
        need.needed = library;
        if (library.delay_loaded) {
          need.status = Need::Status::kUnknown;
          need.detail = "delay-loaded: loaded at its first call";
        } else {
          Resolve(need);
        }
        if (!record) continue;
        const int object = need.status == Need::Status::kFound ? need.object : -1;
        set_.needs.push_back(std::move(need));
        if (!Elf() && object >= 0) {
          for (const Import& import : library.imports) LoadForwarded(object, import);
        }
      }
    }
  }

  // Follows `import` of `object` through its forwarders, loading each DLL
  // they name that is not loaded yet, as the loader does when it binds it.
  // A forwarder that leads nowhere or in a loop is told by CheckSymbols.
  void LoadForwarded(int object, Import import) {
    for (int step = 0; step < kMaxForwarders; ++step) {
      const Export* entry = FindExport(set_.objects[object].file, import);
      if (entry == nullptr || entry->forwarder.empty()) return;
      std::string library;
      if (!SplitForwarder(entry->forwarder, library, import)) return;
      int target = ByName(library);
      if (target < 0) {
        // Each DLL once, found or not (an API set is found without a file).
        const auto tried = forwarded_.find(Lower(library));
        if (tried != forwarded_.end()) return;
        Need need;
        need.needer = object;
        need.needed.name = library;
        Resolve(need);
        target = need.status == Need::Status::kFound ? need.object : -1;
        forwarded_.emplace(Lower(library), target);
        set_.needs.push_back(std::move(need));
      }
      if (target < 0) return;
      object = target;
    }
  }

  // The object answering to `name` already, or -1.
  int ByName(const std::string& name) const {
    const auto found = names_.find(Elf() ? name : Lower(name));
    return found == names_.end() ? -1 : found->second;
  }
  void AddName(int object, const std::string& name) {
    const std::string key = Elf() ? name : Lower(name);
    if (names_.emplace(key, object).second) set_.objects[object].names.push_back(name);
  }

  // What Open answers besides an object's index: the loader stops at the
  // file (-1, `reason` says why); nothing is there (kNoFile); it passes over
  // a file of another class or machine or one it may not read
  // (kPassedOver); the file cannot be opened at all (kOpenError: the loader
  // stops once the folder's names are tried); the check keeps no more
  // (kNotRead).
  enum { kPassedOver = -2, kOpenError = -3, kNoFile = -4, kNotRead = -5 };

  // Opens `path` as the loader would, for `name`: the index of the object
  // it is (a new one, or one already loaded under another path), or one of
  // the answers above with `reason`.
  int Open(const std::string& path, const std::string& name, int loader, std::string& reason,
           bool searching = false) {
    ReadOnlyFile file;
    ++set_.count.opens;
    switch (file.Open(path)) {
      case ReadOnlyFile::Status::kMissing:
        reason = "no such file";
        return searching ? kNoFile : -1;
      case ReadOnlyFile::Status::kNoAccess:
        reason = "cannot be read by this user";
        return searching ? kPassedOver : -1;
      case ReadOnlyFile::Status::kCannotOpen:
        reason = "cannot be opened" + (file.error().empty() ? "" : ": " + file.error());
        return !searching ? -1 : Elf() ? kOpenError : kPassedOver;
      case ReadOnlyFile::Status::kNotRegular:
        reason = file.kind() == platform::FileKind::kFolder
                     ? "a folder, not a file"
                     : "not a regular file (a device or a FIFO), which the loader would read or "
                       "wait on";
        return -1;
      case ReadOnlyFile::Status::kOpened:
        break;
    }
    ++set_.count.files;
    const auto known = identities_.find(file.identity());
    if (known != identities_.end()) {
      if (!name.empty()) AddName(known->second, name);
      return known->second;
    }
    FileSource source(file, set_.count);
    LoadedObject object;
    object.path = path;
    object.identity = file.identity();
    object.loader = loader;
    const bool read = ReadLibraryFile(source, object.file, reason);
    const int verdict = Elf() ? VerifyElf(object.file, read, source.size(), reason)
                              : VerifyPe(object.file, read, reason);
    if (verdict != 0) return searching && verdict == kPassedOver ? kPassedOver : -1;
    // What the model keeps is bounded for the whole load, whatever the
    // files hold.
    const uint64_t kept = object.file.KeptBytes();
    if (kept > loader_.max_kept_bytes - std::min(loader_.max_kept_bytes, set_.count.kept)) {
      reason = "not read: " + OverBound();
      return kNotRead;
    }
    set_.count.kept += kept;
    const int index = static_cast<int>(set_.objects.size());
    set_.objects.push_back(std::move(object));
    identities_.emplace(set_.objects[index].identity, index);
    if (!name.empty()) AddName(index, name);
    if (!set_.objects[index].file.soname.empty()) AddName(index, set_.objects[index].file.soname);
    AddName(index, path);
    return index;
  }

  std::string OverBound() const {
    const uint64_t bound = loader_.max_kept_bytes;
    return "the libraries of this load hold more than " +
           (bound >= (1u << 20) ? std::to_string(bound >> 20) + " MB"
                                : std::to_string(bound >> 10) + " KB") +
           " of names and symbols, more than the check keeps";
  }

  // The ELF loader's checks of a file before it maps it, in its order: 0 to
  // take it, kPassedOver for a file of another class or machine (passed over
  // in a search), -1 with `reason` for one it stops at.
  int VerifyElf(const LibraryFile& file, bool read, uint64_t size, std::string& reason) const {
    const uint64_t header = loader_.bits == 64 ? 64 : 52;
    if (file.format == Format::kPe && file.bits != 0) {
      reason = "is a Windows DLL (" + FormatName(file.format, file.bits) + ", " +
               DescribeMachine(file.format, file.bits, file.machine) +
               "); this program loads ELF shared objects";
      return -1;
    }
    if (size < header || !file.elf_magic) {
      if (reason.empty()) reason = "file too short";
      return -1;
    }
    const std::string other =
        "is a " + DescribeMachine(file.format, file.elf_class == 2 ? 64 : 32, file.machine) +
        " library; this program is " +
        DescribeMachine(loader_.format, loader_.bits, loader_.machine);
    // First the identification bytes, then the header's fields; a file of
    // the other byte order stops at the former, so the latter are read in
    // the loader's own.
    if (file.elf_class != (loader_.bits == 64 ? 2 : 1)) {
      reason = other;
      return kPassedOver;
    }
    if (file.big_endian) {
      reason = "ELF file data encoding not little-endian";
    } else if (file.ident_version != 1) {
      reason = "ELF file version ident does not match current one";
    } else if (file.osabi != kOsAbiSysV && file.osabi != kOsAbiGnu) {
      reason = "ELF file OS ABI invalid";
    } else if (file.abi_version != 0 &&
               (file.osabi != kOsAbiGnu || file.abi_version >= loader_.gnu_abi_versions)) {
      reason = "ELF file ABI version invalid";
    } else if (file.ident_padding) {
      reason = "nonzero padding in e_ident";
    } else if (file.version != 1) {
      reason = "ELF file version does not match current one";
    } else if (file.machine != loader_.machine) {
      reason = other;
      return kPassedOver;
    } else if (file.type != kEtDyn && file.type != kEtExec) {
      reason = "not a shared object (ELF type " + std::to_string(file.type) + ")";
    } else if (file.phentsize != (loader_.bits == 64 ? 56 : 32)) {
      reason = "ELF file's phentsize not the expected size";
    } else if (!read) {
      return -1;  // the reader's reason
    } else if (opening_program_) {
      return 0;  // the program itself: an executable, as it should be
    } else if (file.type == kEtExec || file.pie) {
      reason = file.type == kEtExec
                   ? "is an executable, which cannot be loaded as a library"
                   : "is a position-independent executable, which cannot be loaded as a library";
    } else {
      return 0;
    }
    return -1;
  }

  int VerifyPe(const LibraryFile& file, bool read, std::string& reason) const {
    if (file.format == Format::kPe && file.bits != 0 && file.machine != loader_.machine) {
      reason = "is a " + DescribeMachine(file.format, file.bits, file.machine) +
               " library; this program is " +
               DescribeMachine(loader_.format, loader_.bits, loader_.machine);
      return kPassedOver;
    }
    if (!read) return -1;
    if (file.format != Format::kPe) {
      reason = "is an ELF shared object; this program loads Windows DLLs";
      return -1;
    }
    return 0;
  }

  std::vector<Place> ElfPlaces(int needer) const {
    const LoadedObject& object = set_.objects[needer];
    std::vector<Place> places;
    if (!object.file.has_runpath) {
      // Its RPATH, then those of the objects that brought it, up to the program.
      for (int at = needer; at >= 0; at = set_.objects[at].loader) {
        const LoadedObject& link = set_.objects[at];
        if (!link.file.has_rpath || link.file.has_runpath) continue;
        for (const std::string& folder : SplitSearchPath(link.file.rpath, ":")) {
          places.push_back({ExpandTokens(folder, ParentPath(link.path), loader_),
                            at == needer ? "RPATH" : "RPATH of " + FileName(link.path)});
        }
      }
    }
    for (const std::string& folder : loader_.library_path) {
      places.push_back(
          {ExpandTokens(folder, ParentPath(loader_.program), loader_), "LD_LIBRARY_PATH"});
    }
    if (object.file.has_runpath) {
      for (const std::string& folder : SplitSearchPath(object.file.runpath, ":")) {
        places.push_back({ExpandTokens(folder, ParentPath(object.path), loader_), "RUNPATH"});
      }
    }
    return places;
  }

  std::vector<Place> PePlaces() const {
    // The altered search path: the folder of the library the load began with.
    std::vector<Place> places = {{base_folder_, "beside the plugin"}};
    for (const std::string& folder : loader_.system_folders)
      places.push_back({folder, "system", true});
    for (size_t i = 0; i < loader_.later_folders.size(); ++i) {
      places.push_back({loader_.later_folders[i], i == 0 ? "the current folder" : "PATH"});
    }
    return places;
  }

  // How a try of one path for a need ends.
  enum class Tried {
    kFound,      // the need is met there
    kStopped,    // the loader stops there: `need` says why
    kNotThere,   // nothing, or a file passed over: the search goes on
    kOpenError,  // a name that cannot be opened: the search stops, unless a later name of
                 // the same folder goes on
  };

  // Tries `path` for `need`.
  Tried Try(const std::string& path, const std::string& where, Need& need,
            std::vector<std::string>& passed_over, std::string& open_error) {
    std::string reason;
    const int object = Open(path, need.needed.name, need.needer, reason, true);
    switch (object) {
      case kNoFile:
        return Tried::kNotThere;
      case kPassedOver:
        passed_over.push_back(Clause(path, reason));
        return Tried::kNotThere;
      case kOpenError:
        open_error = Clause(path, reason);
        return Tried::kOpenError;
      case kNotRead:
        need.status = Need::Status::kUnknown;
        need.detail = Clause(path, reason);
        if (set_.problems.empty() || set_.problems.back() != "not checked: " + OverBound()) {
          set_.problems.push_back("not checked: " + OverBound());
        }
        return Tried::kStopped;
      default:
        break;
    }
    if (object < 0) {
      need.status = Need::Status::kUnusable;
      need.detail = Clause(path, reason);
      return Tried::kStopped;
    }
    need.status = Need::Status::kFound;
    need.object = object;
    if (set_.objects[object].where.empty()) set_.objects[object].where = where;
    return Tried::kFound;
  }

  // Tries `name` in `folder`'s hardware subfolders, then in the folder. As
  // the loader, it remembers a folder (or subfolder) found missing and
  // never looks there again; a name that cannot be opened ends the search
  // when it is the last one tried and one of these folders is there. True
  // when the search ends.
  bool TryFolder(const std::string& folder, const std::string& where, Need& need,
                 std::vector<std::string>& passed_over) {
    const std::string base = folder.empty() ? "." : folder;
    // A folder that is not there has no subfolders either: the loader finds
    // each of them missing in turn, which comes to the same.
    const auto known_base = folders_.find(base);
    if (known_base != folders_.end() ? !known_base->second
                                     : platform::KindOfFile(base) != platform::FileKind::kFolder) {
      folders_[base] = false;
      return false;
    }
    std::string open_error;
    bool last_failed_to_open = false, any_there = false;
    const auto attempt = [&](const std::string& directory) {
      const auto known = folders_.find(directory);
      if (known != folders_.end() && !known->second) return false;  // missing, as found before
      const Tried tried =
          Try(JoinPath(directory, need.needed.name), where, need, passed_over, open_error);
      if (tried == Tried::kFound || tried == Tried::kStopped) {
        folders_[directory] = true;
        return true;
      }
      last_failed_to_open = tried == Tried::kOpenError;
      bool& there = folders_[directory];
      if (known == folders_.end()) {
        there = platform::KindOfFile(directory) == platform::FileKind::kFolder;
      }
      any_there = any_there || there;
      return false;
    };
    for (const std::string& sub : loader_.hwcaps_subfolders) {
      if (attempt(JoinPath(base, sub))) return true;
    }
    if (attempt(base)) return true;
    if (!last_failed_to_open || !any_there) return false;
    need.status = Need::Status::kUnusable;
    need.detail = open_error;
    return true;
  }

  // "LABEL folder:folder, LABEL folder" for the places searched, in order.
  static std::string Searched(const std::vector<Place>& places) {
    std::vector<std::string> searched;
    for (const Place& place : places) {
      if (place.system) continue;
      const std::string folder = place.folder.empty() ? "(the current folder)" : place.folder;
      if (!searched.empty() && searched.back().rfind(place.label + " ", 0) == 0) {
        searched.back() += ":" + folder;
      } else {
        searched.push_back(place.label + " " + folder);
      }
    }
    return Join(searched, ", ");
  }

  void Resolve(Need& need) {
    std::string name = need.needed.name;
    if (Elf()) name = ExpandTokens(name, ParentPath(set_.objects[need.needer].path), loader_);
    const int loaded = ByName(name);
    if (loaded >= 0) {
      need.status = Need::Status::kFound;
      need.object = loaded;
      return;
    }
    std::vector<std::string> passed_over;
    if (Elf() && name.find('/') != std::string::npos) {
      std::string open_error;
      switch (Try(name, "as named", need, passed_over, open_error)) {
        case Tried::kFound:
        case Tried::kStopped:
          return;
        case Tried::kOpenError:
          need.status = Need::Status::kUnusable;
          need.detail = open_error;
          return;
        case Tried::kNotThere:
          need.status = Need::Status::kNotFound;
          need.detail = passed_over.empty() ? "no such file" : "passed over " + passed_over[0];
          return;
      }
    }
    const std::string lower = Lower(name);
    if (!Elf() && (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0)) {
      // API sets are names the system resolves; no file carries them.
      need.status = loader_.knows_system ? Need::Status::kFound : Need::Status::kUnknown;
      need.detail = "a Windows API set, resolved by the system";
      return;
    }
    need.needed.name = name;
    const std::vector<Place> places = Elf() ? ElfPlaces(need.needer) : PePlaces();
    for (const Place& place : places) {
      if (place.system && !loader_.knows_system) continue;
      const bool ended = Elf() ? TryFolder(place.folder, place.label, need, passed_over)
                               : TryIgnoringCase(place, need, passed_over);
      if (ended) return;
    }
    if (Elf() && loader_.knows_system && !set_.objects[need.needer].file.nodeflib) {
      for (const auto& [cached, path] : loader_.cache) {
        std::string open_error;
        if (cached != name) continue;
        const Tried tried = Try(path, "the system's library cache", need, passed_over, open_error);
        if (tried == Tried::kFound || tried == Tried::kStopped) return;
      }
      for (const std::string& folder : loader_.system_folders) {
        if (TryFolder(folder, "system", need, passed_over)) return;
      }
    }
    std::string searched = Searched(places);
    if (loader_.knows_system) {
      searched += std::string(searched.empty() ? "" : ", ") +
                  (Elf() ? "the system's library cache and folders" : "the system folders");
    }
    need.detail = searched.empty() ? "searched nowhere" : "searched " + searched;
    if (!passed_over.empty()) need.detail += "; passed over " + Join(passed_over, ", ");
    if (!loader_.knows_system) {
      need.status = Need::Status::kUnknown;
      need.detail += "; the system's own libraries of that platform are not on this machine";
      return;
    }
    need.status = Need::Status::kNotFound;
    if (Elf()) NameFileBeside(need, places);
  }

  // Windows names ignore case; another platform's folders are listed.
  bool TryIgnoringCase(const Place& place, Need& need, std::vector<std::string>& passed_over) {
    const std::string candidate = JoinPath(place.folder, need.needed.name);
    std::string open_error;
    if (place.folder.empty()) return false;
    if (loader_.knows_system || platform::KindOfFile(candidate) != platform::FileKind::kMissing) {
      const Tried tried = Try(candidate, place.label, need, passed_over, open_error);
      return tried == Tried::kFound || tried == Tried::kStopped;
    }
    std::vector<std::string> entries;
    if (!platform::ListFolder(place.folder, entries)) return false;
    const std::string wanted = Lower(need.needed.name);
    for (const std::string& entry : entries) {
      if (Lower(entry) != wanted) continue;
      const Tried tried =
          Try(JoinPath(place.folder, entry), place.label, need, passed_over, open_error);
      return tried == Tried::kFound || tried == Tried::kStopped;
    }
    return false;
  }

  // The library may lie beside the one that needs it, where only a RUNPATH
  // of $ORIGIN lets the loader look.
  void NameFileBeside(Need& need, const std::vector<Place>& places) const {
    const std::string& needer_path = set_.objects[need.needer].path;
    const std::string folder = ParentPath(needer_path);
    const std::string beside = JoinPath(folder.empty() ? "." : folder, need.needed.name);
    if (platform::KindOfFile(beside) != platform::FileKind::kFile) return;
    for (const Place& place : places) {
      if (platform::IsSameFile(place.folder.empty() ? "." : place.folder,
                               folder.empty() ? "." : folder)) {
        return;
      }
    }
    const std::string needer = FileName(needer_path);
    need.detail += "; it lies beside " + needer + ", which is not searched: " + needer +
                   " has no RUNPATH $ORIGIN";
  }

  static constexpr int kMaxForwarders = 64;

  LoadSet& set_;
  const Loader& loader_;
  int program_ = -1;
  bool opening_program_ = false;
  std::string base_folder_;
  std::map<std::string, int> names_;
  std::map<platform::FileIdentity, int> identities_;
  std::map<std::string, bool> folders_;   // searched folders: whether each is there
  std::map<std::string, int> forwarded_;  // DLLs forwarders named and not found by name
};

}  // namespace

std::string Clause(const std::string& subject, const std::string& reason) {
  return subject + (reason.rfind("is ", 0) == 0 ? " " : ": ") + reason;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text;
}

std::vector<std::string> SplitSearchPath(const std::string& value, const char* separators) {
  std::vector<std::string> folders;
  if (value.empty()) return folders;
  size_t start = 0;
  for (;;) {
    const size_t end = value.find_first_of(separators, start);
    folders.push_back(value.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return folders;
    start = end + 1;
  }
}

Loader ForeignLoader(Format format, int bits, uint32_t machine) {
  Loader loader;
  loader.format = format;
  loader.bits = bits;
  loader.machine = machine;
  return loader;
}

std::string LoadSet::Chain(int object) const {
  std::vector<int> links;
  for (int at = object; at >= 0; at = objects[at].loader) {
    links.push_back(at);
    if (at == plugin) break;
  }
  std::reverse(links.begin(), links.end());
  // The plugin and its first need, then the last ones: where the chain
  // leads matters most.
  constexpr size_t kHead = 2, kTail = 4;
  std::string text;
  for (size_t i = 0; i < links.size(); ++i) {
    if (links.size() > kHead + kTail + 1 && i == kHead) {
      text += " -> ... (" + std::to_string(links.size() - kHead - kTail) + " more)";
      i = links.size() - kTail - 1;
      continue;
    }
    const LoadedObject& link = objects[links[i]];
    if (!text.empty()) text += " -> ";
    text += links[i] == plugin || link.names.empty() ? FileName(link.path) : link.names.front();
  }
  return text;
}

bool Need::Fails() const {
  return (status == Status::kNotFound || status == Status::kUnusable) &&
         needed.kind != NeedKind::kAuxiliary;
}

bool LoadSet::Loads() const {
  if (plugin < 0 || !problems.empty()) return false;
  for (const Need& need : needs) {
    if (need.Fails()) return false;
  }
  return true;
}

const Export* FindExport(const LibraryFile& file, const Import& import) {
  for (const Export& entry : file.exports) {
    if (import.name.empty() ? entry.ordinal == import.ordinal : entry.name == import.name) {
      return &entry;
    }
  }
  return nullptr;
}

bool SplitForwarder(const std::string& forwarder, std::string& library, Import& import) {
  const size_t dot = forwarder.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  library = forwarder.substr(0, dot) + ".dll";
  const std::string function = forwarder.substr(dot + 1);
  import = Import();
  if (!function.empty() && function[0] == '#') {
    import.ordinal = static_cast<uint32_t>(std::strtoul(function.c_str() + 1, nullptr, 10));
  } else {
    import.name = function;
  }
  return true;
}

std::string DescribeNeedProblem(const LoadSet& set, const Need& need) {
  std::string text = set.Chain(need.needer) + " -> " + need.needed.name + ": ";
  switch (need.status) {
    case Need::Status::kNotFound:
      text += "not found";
      break;
    case Need::Status::kUnusable:
      text += "cannot be used";
      break;
    case Need::Status::kUnknown:
      text += "not checked";
      break;
    case Need::Status::kFound:
      text += "found";
      break;
  }
  if (!need.detail.empty()) text += " (" + need.detail + ")";
  return text;
}

bool ReadLibraryAt(const std::string& path, LibraryFile& file, std::string& reason) {
  ReadOnlyFile opened;
  switch (opened.Open(path)) {
    case ReadOnlyFile::Status::kMissing:
      reason = "no such file";
      return false;
    case ReadOnlyFile::Status::kNoAccess:
      reason = "cannot be read by this user";
      return false;
    case ReadOnlyFile::Status::kCannotOpen:
      reason = "cannot be opened" + (opened.error().empty() ? "" : ": " + opened.error());
      return false;
    case ReadOnlyFile::Status::kNotRegular:
      reason = opened.kind() == platform::FileKind::kFolder ? "a folder, not a file"
                                                            : "not a regular file";
      return false;
    case ReadOnlyFile::Status::kOpened:
      break;
  }
  ReadCount count;
  FileSource source(opened, count);
  return ReadLibraryFile(source, file, reason);
}

LoadSet BuildLoadSet(const std::string& plugin, const Loader& loader) {
  LoadSet set;
  Model(set, loader).Build(plugin);
  if (set.plugin >= 0) CheckSymbols(set, loader);
  if (!loader.guessed.empty()) set.warnings.push_back(loader.guessed);
  return set;
}

}  // namespace library_file
}  // namespace qel
