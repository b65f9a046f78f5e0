/*
 * Checks plugin libraries by reading their files and reports whether the program could use them.
 * RunCheckPlugin parses the command line, enters the program's folder and passes each joined path
 * to CheckPlugin, which turns the lines and verdict of CheckPluginLines into one escaped report.
 * That verdict combines the library file itself, its entry points and the set of libraries it
 * needs. The -e road skips the report and prints only the explanation clauses, for another program
 * to read. Text stays UTF-8 until Write converts it for the console.
 */
#include "check_plugin/check_plugin.h"

#include <qel/text.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/help_and_version.h"
#include "library_file/diagnosis.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace qel {

namespace {

namespace lf = library_file;

// Writes `utf8` in the console's character set; false when it cannot.
bool Write(std::FILE* stream, const std::string& utf8) {
  // UTF-8 goes through wide text to the console's character set. A full count only means the
  // stream took the bytes, so callers also check fflush before they report success.
  const std::string text = ToNativeText(FromUtf8(utf8));
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// The prefix is passed in so that the help shows the option character of the platform it runs on.
std::string Usage(const std::string& prefix) {
  return "Usage: QelCheckPlugin [" + prefix + "h] [" + prefix +
         "w workingdir] PluginName...\n"
         "       QelCheckPlugin " +
         prefix +
         "e PluginPath\n"
         "Reads each plugin library and the libraries it needs without running\n"
         "any of them, and reports whether QelRunPluginService can use it.\n"
         "  " +
         prefix +
         "h             this help\n" +
         (platform::kAnswersHelpAndVersion ? "  --help         this help, given alone\n"
                                             "  --version      the version and build, given alone\n"
                                           : "") +
         "  " +
         prefix +
         "w workingdir  put before each PluginName, as it stands, to make the\n"
         "                 plugin path (default ./); relative paths start from the\n"
         "                 program's folder, as for QelRunPluginService\n"
         "  " +
         prefix +
         "e PluginPath  only the reasons the program could not use it, one a line\n"
         "Exit status: 0 when every plugin would load and has its three entry points,\n"
         "1 when any would not, 2 for a bad command line, 3 when the report cannot\n"
         "be written.\n";
}

// A prefix character with nothing after it is not an option: a lone "-" is taken as a plugin name
// where "-" is a prefix.
bool IsOption(const wchar_t* token) {
  for (const wchar_t* prefix = platform::kOptionPrefixes; *prefix != L'\0'; ++prefix) {
    if (token[0] == *prefix && token[1] != L'\0') return true;
  }
  return false;
}

// The wording only explains the result; CheckPluginLines accepts kPlain alone, so each other kind
// described here makes the plugin unusable.
std::string DescribeEntryPoint(const lf::EntryPoint& entry) {
  switch (entry.kind) {
    case lf::EntryPoint::Kind::kPlain:
      return "exported";
    case lf::EntryPoint::Kind::kDecorated:
      return "only the decorated name " + entry.exported +
             " (export the plain name: a .def file or the linker's --kill-at)";
    case lf::EntryPoint::Kind::kCxxName:
      return "only the C++ name " + entry.exported + " (declare it with QEL_PLUGIN_EXPORT)";
    case lf::EntryPoint::Kind::kHiddenVersion:
      return "only under the non-default version " + entry.exported +
             " (a lookup by name does not find it)";
    case lf::EntryPoint::Kind::kMissing:
      break;
  }
  return "missing";
}

std::string DescribeNeed(const lf::LoadSet& set, const lf::Need& need) {
  // The chain starts with the plugin, which the report has already named, so its first link is
  // cut. For a chain "P.so -> A.so" and a needed B.so the line reads "needs A.so -> B.so"; when
  // the plugin itself is the needer there is no arrow and it reads "needs B.so".
  std::string chain = set.Chain(need.needer);
  const size_t first = chain.find(" -> ");
  chain = first == std::string::npos ? std::string() : chain.substr(first + 4) + " -> ";
  std::string line = "needs " + chain + need.needed.name;
  if (need.needed.delay_loaded) line += " (delay-loaded: at its first call)";
  if (need.needed.kind == lf::NeedKind::kFilter) line += " (filtee)";
  if (need.needed.kind == lf::NeedKind::kAuxiliary) line += " (auxiliary filtee: loaded if found)";
  line += ": ";
  switch (need.status) {
    case lf::Need::Status::kFound:
      // A negative index means the library was found but has no entry in set.objects; this return
      // must stay ahead of the indexing below.
      if (need.object < 0) return line + "found (" + need.detail + ")";
      return line + "found " + set.objects[need.object].path + " (" +
             (set.objects[need.object].global ? std::string("loaded with the program")
                                              : set.objects[need.object].where) +
             ")";
    case lf::Need::Status::kNotFound:
      return line + "NOT FOUND (" + need.detail + ")";
    case lf::Need::Status::kUnusable:
      return line + "CANNOT BE USED (" + need.detail + ")";
    case lf::Need::Status::kUnknown:
      break;
  }
  return line + "not checked (" + need.detail + ")";
}

// The report's lines, as the files tell them (escaped when written).
bool CheckPluginLines(const CString& path, std::vector<std::string>& lines) {
  const std::string file_path = platform::FilePath(path);
  lines.push_back("Plugin " + ToUtf8(path));
  lf::LibraryFile file;
  std::string reason;
  const bool read = lf::ReadLibraryAt(file_path, file, reason);
  // Tested before the read result because a failed read may still have identified the format; zero
  // bits means there is nothing to describe.
  if (file.bits != 0) {
    lines.push_back("  file: " + lf::FormatName(file.format, file.bits) + ", " +
                    lf::DescribeMachine(file.format, file.bits, file.machine));
  }
  if (!read) {
    lines.push_back("  cannot be used: " + reason);
    // Compares the exact text that ReadLibraryAt gives as its reason: rewording it there would
    // silently drop these hints.
    if (reason == "no such file") {
      // A -w value without its trailing separator, say.
      for (const std::string& clause : lf::Explain(file_path, lf::HostLoader(), 0)) {
        lines.push_back("  " + clause);
      }
    }
    lines.push_back("  result: QelRunPluginService cannot use it");
    return false;
  }
  // When a library has both, only RUNPATH is shown, since the ELF loader then ignores its RPATH.
  if (file.has_runpath || file.has_rpath) {
    lines.push_back(std::string(file.has_runpath ? "  RUNPATH: " : "  RPATH: ") +
                    (file.has_runpath ? file.runpath : file.rpath));
  }
  lf::Loader loader = lf::HostLoader();
  // A library of the other format is checked for the program's build on its
  // platform (a DLL cross-built on Linux, say): only its entry points and the
  // libraries it names beside itself count then.
  const bool other_platform = file.format != loader.format;
  // Must be computed before loader is replaced below: a foreign loader is made from the file's own
  // bits and machine, so comparing with it would tell nothing.
  const bool same_machine = file.bits == loader.bits && file.machine == loader.machine;
  if (other_platform) {
    lines.push_back(std::string("  this build loads it: no, it is ") +
                    (file.format == lf::Format::kPe ? "a Windows DLL" : "an ELF shared object"));
    lines.push_back(std::string("  checked for QelRunPluginService on ") +
                    (file.format == lf::Format::kPe ? "Windows" : "Linux") + ", " +
                    lf::DescribeMachine(file.format, file.bits, file.machine));
    loader = lf::ForeignLoader(file.format, file.bits, file.machine);
  }
  const lf::LoadSet set = lf::BuildLoadSet(file_path, loader);
  // From here on usable can only turn false: each later step adds a condition, and none restores
  // it.
  bool usable = set.plugin >= 0;
  if (!other_platform) {
    if (set.plugin >= 0) {
      lines.push_back("  this build loads it: yes");
    } else {
      const std::string& reason = set.plugin_reason;
      // Makes a sentence of either form of reason: "is too short" becomes "no, it is too short",
      // while a reason that does not begin with "is " follows the comma unchanged.
      lines.push_back("  this build loads it: no, " +
                      (reason.rfind("is ", 0) == 0 ? "it " + reason : reason));
    }
  }
  // A machine mismatch counts only within this build's own format; a library of the other format
  // is judged for its own platform instead.
  if (!same_machine && !other_platform) usable = false;
  for (const char* name : lf::kEntryPoints) {
    // Looks in the plugin's own file, not in the whole load set, so a name supplied by one of its
    // dependencies does not count as the plugin's.
    const lf::EntryPoint entry = lf::FindEntryPoint(file, name);
    usable = usable && entry.kind == lf::EntryPoint::Kind::kPlain;
    lines.push_back(std::string("  entry point ") + name + ": " + DescribeEntryPoint(entry));
  }
  if (set.plugin >= 0) {
    for (const std::string& clause : lf::ExplainEntryPoints(set)) {
      // Keeps only the clauses that add to the entry point lines above. The selection is by
      // wording, so these phrases must stay in step with the text ExplainEntryPoints produces.
      if (clause.find(" is not defined by the plugin but by ") != std::string::npos ||
          clause.find(" exports nothing") != std::string::npos) {
        lines.push_back("  " + clause);
      }
    }
  }
  for (const lf::Need& need : set.needs) {
    lines.push_back("  " + DescribeNeed(set, need));
  }
  // Brings in the verdict on the needed libraries. The problem and warning lines that follow are
  // printed for the reader and do not change usable.
  usable = usable && set.Loads();
  for (const std::string& problem : set.problems) lines.push_back("  problem: " + problem);
  for (const std::string& warning : set.warnings) lines.push_back("  warning: " + warning);
  lines.push_back(usable ? "  result: usable" : "  result: QelRunPluginService cannot use it");
  return usable;
}

std::string Escaped(const std::vector<std::string>& lines) {
  std::string text;
  // Each line is escaped before its newline is added, so the separators themselves never pass
  // through Printable.
  for (const std::string& line : lines) text += lf::Printable(line) + "\n";
  return text;
}

// -e: the clauses, as UTF-8 bytes the program reads.
int Explain(const std::string& plugin) {
  // The whole text is collected before anything is written, so an exception halfway leaves
  // standard output empty.
  std::string text;
  try {
    for (const std::string& clause :
         lf::Explain(plugin, lf::HostLoader(), kMaxExplanationClauses)) {
      text += lf::Printable(clause) + "\n";
    }
  } catch (const std::exception&) {
    text.clear();  // no explanation rather than half of one
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // kCheckUsable here means only that the clauses were written, not that the plugin is usable.
  // After an exception the empty text counts as fully written, so the status is the same.
  return std::fflush(stdout) == 0 && written ? kCheckUsable : kCheckOutputFailed;
}

}  // namespace

bool CheckPlugin(const CString& path, std::string& report) {
  // Declared outside the try block so that lines gathered before an exception still reach the
  // report, followed by the reason the check stopped.
  std::vector<std::string> lines;
  bool usable = false;
  // No exception leaves the check: a plugin it cannot finish is not usable.
  try {
    usable = CheckPluginLines(path, lines);
  } catch (const std::exception& error) {
    lines.push_back(std::string("  cannot be checked: ") + error.what());
    lines.push_back("  result: QelRunPluginService cannot use it");
  }
  report = Escaped(lines);
  return usable;
}

int RunCheckPlugin(int argc, const wchar_t* const* argv) {
  const std::string prefix = ToUtf8(CString(std::wstring(1, platform::kOptionPrefixes[0]).c_str()));
  if (platform::kAnswersHelpAndVersion) {
    const std::optional<bool> answered =
        AnswerHelpOrVersion(argc, argv, "QelCheckPlugin", [&prefix] { return Usage(prefix); });
    // An empty optional means the command line asked for neither help nor version, and parsing
    // goes on; a false value means the answer could not be written.
    if (answered) return *answered ? kCheckUsable : kCheckOutputFailed;
  }
  CString workingDirectory(L"./");
  std::vector<CString> plugins;
  const auto fail = [&](const std::string& message) {
    // Only the message is escaped, as it may quote the caller's token; the usage text needs its
    // own line breaks kept.
    Write(stderr, "QelCheckPlugin: error: " + lf::Printable(message) + "\n" + Usage(prefix));
    return kCheckBadCommandLine;
  };
  for (int i = 1; i < argc; ++i) {
    const wchar_t* token = argv[i];
    if (!IsOption(token)) {
      plugins.emplace_back(token);
      continue;
    }
    // Options are exactly one letter, so "-help" does not match here and ends as an unknown
    // option. Help is given as soon as it is reached, and plugin names read before it are not
    // checked.
    if (token[1] == L'h' && token[2] == L'\0') {
      const bool written = Write(stdout, Usage(prefix));
      return std::fflush(stdout) == 0 && written ? kCheckUsable : kCheckOutputFailed;
    }
    if (token[1] == L'e' && token[2] == L'\0') {
      // Exactly one token must follow: for "-e X.so" i is 1 and argc is 3. The path is used
      // without the -w prefix and before the folder change below, so a relative one starts from
      // the caller's folder.
      if (i + 2 != argc) return fail("option " + ToUtf8(token) + " needs one plugin path, alone.");
      return Explain(platform::FilePath(argv[i + 1]));
    }
    if (token[1] != L'w' || token[2] != L'\0') return fail("unknown option " + ToUtf8(token) + ".");
    if (i + 1 >= argc || IsOption(argv[i + 1])) {
      return fail("option " + ToUtf8(token) + " needs a folder.");
    }
    // Takes the value and steps past it. Paths are joined only after the loop, so the last -w
    // applies to every plugin, including those named before it.
    workingDirectory = argv[++i];
  }
  if (plugins.empty()) return fail("no plugin named.");

  // Plugin paths are taken from the program's folder, as QelRunPluginService
  // takes them.
  const CString directory = platform::GetExecutableDirectory();
  if (!directory.IsEmpty()) platform::ChangeDirectory(directory);
  bool all_usable = true;
  bool written = true;
  for (const CString& plugin : plugins) {
    std::string report;
    // The call stands left of && so that each plugin is checked and reported even after one has
    // failed; the Write below is ordered the same way.
    all_usable = CheckPlugin(workingDirectory + plugin, report) && all_usable;
    written = Write(stdout, report) && written;
  }
  // A report that did not reach its reader says nothing: a pipeline must
  // not take it for a verdict.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || !written) return kCheckOutputFailed;
  // Reached only when the reports were written, so an output failure takes precedence over either
  // verdict.
  return all_usable ? kCheckUsable : kCheckNotUsable;
}

}  // namespace qel
