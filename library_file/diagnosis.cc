/*
 * Builds the clauses of text that tell a user why a plugin cannot be loaded or called. Explain
 * drives it: for a missing file it looks for a badly joined folder and name, otherwise it builds
 * the load set and gathers failed needs, problems, entry point faults and warnings, in that order.
 * Entry points are judged by sorting a file's exported names into plain, decorated, C++ or
 * hidden-version forms. The finished list is then shortened, first within long clauses and then in
 * their number.
 */
#include "library_file/diagnosis.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/files.h"

namespace qel {
namespace library_file {

namespace {

using platform::FileKind;
using platform::FileName;
using platform::JoinPath;
using platform::KindOfFile;
using platform::ParentPath;

// Empty text is not a number, which makes IsDecorated refuse "name@". The cast to unsigned char is
// needed because isdigit is undefined for negative values.
bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char ch) { return std::isdigit(ch) != 0; });
}

// Whether `exported` is `name` decorated as a C function: "_name", "name@8",
// "_name@8" or "@name@8".
bool IsDecorated(std::string_view exported, const std::string& name) {
  std::string_view rest = exported;
  // At most one leading character is dropped: "_Release@4" becomes "Release@4", and once the name
  // is removed "@4" is left to check.
  if (!rest.empty() && (rest[0] == '_' || rest[0] == '@')) rest.remove_prefix(1);
  if (rest.substr(0, name.size()) != name) return false;
  rest.remove_prefix(name.size());
  // With nothing after the name, only a dropped prefix tells a decorated export from the plain
  // one.
  if (rest.empty()) return exported != name;
  return rest[0] == '@' && IsDigits(rest.substr(1));
}

// Whether a name is a C++ name of the function `name`: Itanium
// ("_Z7ReleaseR7CString", with a leading "_" on 32-bit Windows) or Microsoft
// ("?Release@@YGXVCString@@@Z").
class CxxName {
 public:
  // For Release the prefixes are "_Z7Release", "__Z7Release" and "?Release@". The length in the
  // first two and the closing "@" in the third keep ReleaseAll from matching.
  explicit CxxName(const std::string& name)
      : itanium_("_Z" + std::to_string(name.size()) + name),
        underscored_("_" + itanium_),
        microsoft_("?" + name + "@") {}
  bool Is(std::string_view exported) const {
    const auto starts = [&](const std::string& prefix) {
      return exported.substr(0, prefix.size()) == prefix;
    };
    return starts(itanium_) || starts(underscored_) || starts(microsoft_);
  }

 private:
  // The declaration order matters: members are initialised in it, and underscored_ is built from
  // itanium_.
  std::string itanium_, underscored_, microsoft_;
};

// A -w value without its trailing separator runs into the plugin name:
// "-w /opt/plugins" with Backup.so gives /opt/pluginsBackup.so.
std::vector<std::string> ExplainMissingFile(const std::string& plugin) {
  const std::string plugin_name = FileName(plugin);
  // Both parts stay non-empty, and the shortest folder name that leads to a file wins. For
  // pluginsBackup.so the split at 7 tries Backup.so in the folder plugins.
  for (size_t split = 1; split < plugin_name.size(); ++split) {
    const std::string folder = JoinPath(ParentPath(plugin), plugin_name.substr(0, split));
    const std::string candidate = JoinPath(folder, plugin_name.substr(split));
    if (KindOfFile(candidate) == FileKind::kFile) {
      return {"no file " + plugin + ", but " + candidate +
              " exists: a folder given with -w needs a trailing separator (-w " +
              JoinPath(folder, "") + ")"};
    }
  }
  // Explain adds nothing of its own here, so a missing file that no split accounts for gives an
  // empty list.
  return {};
}

}  // namespace

// A plain name beats everything, a decorated or C++ name beats a hidden version, and between
// decorated and C++ names the first one visited stays.
EntryPoint FindEntryPoint(const LibraryFile& file, const std::string& name) {
  EntryPoint entry;
  for (const Symbol& symbol : file.symbols) {
    // The version is checked against the table's size before it is used as an index below; a
    // symbol whose version lies outside the table is passed over.
    if (symbol.defined && symbol.hidden && file.Name(symbol) == name &&
        symbol.version < file.version_names.size()) {
      entry = {EntryPoint::Kind::kHiddenVersion,
               name + "@" + std::string(file.Text(file.version_names[symbol.version]))};
    }
  }
  bool plain = false;
  const CxxName cxx(name);
  file.VisitExportedNames([&](std::string_view exported) {
    // After the plain name is found, the remaining names are skipped without being compared.
    if (plain) return;
    if (exported == name) {
      plain = true;
      entry = {EntryPoint::Kind::kPlain, name};
    } else if (entry.kind == EntryPoint::Kind::kMissing ||
               entry.kind == EntryPoint::Kind::kHiddenVersion) {
      if (IsDecorated(exported, name))
        entry = {EntryPoint::Kind::kDecorated, std::string(exported)};
      if (cxx.Is(exported)) entry = {EntryPoint::Kind::kCxxName, std::string(exported)};
    }
  });
  return entry;
}

std::vector<std::string> ExplainEntryPoints(const LoadSet& set) {
  std::vector<std::string> clauses;
  // A negative index means the set holds no plugin object, so there is nothing to index below.
  if (set.plugin < 0) return clauses;
  const LibraryFile& file = set.objects[set.plugin].file;
  bool exports_nothing = true;
  file.VisitExportedNames([&](std::string_view) { exports_nothing = false; });
  for (const char* name : kEntryPoints) {
    const EntryPoint entry = FindEntryPoint(file, name);
    if (entry.kind == EntryPoint::Kind::kPlain) continue;
    if (entry.kind == EntryPoint::Kind::kDecorated) {
      clauses.push_back(std::string(name) + " is exported only under the decorated name " +
                        entry.exported +
                        ": export the plain name (a .def file, or the linker's --kill-at, as "
                        "qel_add_plugin does)");
      continue;
    }
    if (entry.kind == EntryPoint::Kind::kCxxName) {
      clauses.push_back(std::string(name) + " is exported only under the C++ name " +
                        entry.exported +
                        ": declare it with QEL_PLUGIN_EXPORT, which exports the plain name "
                        "(extern \"C\")");
      continue;
    }
    if (entry.kind == EntryPoint::Kind::kHiddenVersion) {
      clauses.push_back(std::string(name) + " is exported only under the version " +
                        entry.exported +
                        ", which a lookup by its plain name does not find: export it under the "
                        "default version (" +
                        name + "@@...) or none");
      continue;
    }
    std::string elsewhere;
    // The search stops at the first other library that exports the plain name; a decorated or C++
    // name there does not count.
    for (size_t i = 0; i < set.objects.size() && elsewhere.empty(); ++i) {
      if (static_cast<int>(i) == set.plugin || set.objects[i].global) continue;
      if (FindEntryPoint(set.objects[i].file, name).kind == EntryPoint::Kind::kPlain) {
        elsewhere = set.objects[i].path;
      }
    }
    // Tested before exports_nothing, so that a plugin with no exports is still told which library
    // defines the function.
    if (!elsewhere.empty()) {
      clauses.push_back(std::string(name) + " is not defined by the plugin but by " + elsewhere +
                        ", a library it needs: the program calls the plugin's own");
    } else if (exports_nothing) {
      clauses.push_back(FileName(set.objects[set.plugin].path) +
                        " exports nothing: declare Initialize, RequestService and Release with "
                        "QEL_PLUGIN_EXPORT");
      // This clause covers all the entry points at once, so going on would only repeat it for the
      // next name.
      break;
    } else {
      clauses.push_back(std::string(name) + " is missing: declare it with QEL_PLUGIN_EXPORT");
    }
  }
  return clauses;
}

std::vector<std::string> Explain(const std::string& plugin, const Loader& loader, size_t limit) {
  std::vector<std::string> clauses;
  const FileKind kind = KindOfFile(plugin);
  if (kind == FileKind::kMissing) {
    clauses = ExplainMissingFile(plugin);
  } else {
    const LoadSet set = BuildLoadSet(plugin, loader);
    if (set.plugin < 0) {
      clauses.push_back(Clause(FileName(plugin), set.plugin_reason));
    } else {
      // A name missing for several libraries is told once, with their count.
      std::map<std::string, std::pair<size_t, size_t>> missing;  // clause, more needers
      for (const Need& need : set.needs) {
        if (!need.Fails()) continue;
        // The stored index is that of the clause pushed just below, since clauses.size() is read
        // before the push. An index stays valid when the vector grows, which a reference would
        // not. If three libraries need the same missing name, the first adds the clause and the
        // other two raise the count to 2.
        const auto known = missing.emplace(need.needed.name, std::make_pair(clauses.size(), 0));
        if (!known.second) {
          ++known.first->second.second;
          continue;
        }
        clauses.push_back(DescribeNeedProblem(set, need));
      }
      // The counts are final only after all needs have been seen, so the endings are added in a
      // second pass.
      for (const auto& [name, told] : missing) {
        if (told.second > 0) {
          clauses[told.first] += ", also needed by " + std::to_string(told.second) +
                                 (told.second == 1 ? " more library" : " more libraries");
        }
      }
      // The order decides what the limit drops: the list is cut from its end, so warnings go first
      // and failed needs last.
      clauses.insert(clauses.end(), set.problems.begin(), set.problems.end());
      const std::vector<std::string> entries = ExplainEntryPoints(set);
      clauses.insert(clauses.end(), entries.begin(), entries.end());
      clauses.insert(clauses.end(), set.warnings.begin(), set.warnings.end());
    }
  }
  // A clause names folders and files as they are: a search path of
  // thousands of folders is cut in its middle rather than filling a line,
  // keeping what it begins with (the chain and the name) and ends with.
  constexpr size_t kMaxClause = 2048;
  for (std::string& clause : clauses) {
    if (clause.size() <= kMaxClause) continue;
    // A clause of 3000 bytes keeps bytes 0 to 1023 and 1976 to 2999. With the five bytes of " ...
    // " the result can reach 2053, slightly over kMaxClause.
    size_t head = kMaxClause / 2, tail = clause.size() - kMaxClause / 2;
    // Whole UTF-8 characters on both sides.
    while (head > 0 && (static_cast<unsigned char>(clause[head]) & 0xc0) == 0x80) --head;
    // Bytes of the form 10xxxxxx continue a character. The head moves back and the tail forward,
    // so a split character is dropped whole and the two parts cannot overlap.
    while (tail < clause.size() && (static_cast<unsigned char>(clause[tail]) & 0xc0) == 0x80) {
      ++tail;
    }
    clause = clause.substr(0, head) + " ... " + clause.substr(tail);
  }
  // A limit of 0 means no limit, and testing for it keeps limit - 1 from wrapping. The closing
  // line counts towards the limit: five clauses with a limit of 3 become the first two and "and 3
  // more".
  if (clauses.size() > limit && limit > 0) {
    const size_t rest = clauses.size() - (limit - 1);
    clauses.resize(limit - 1);
    clauses.push_back("and " + std::to_string(rest) + " more");
  }
  return clauses;
}

}  // namespace library_file
}  // namespace qel
