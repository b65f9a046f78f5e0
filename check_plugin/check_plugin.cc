#include "check_plugin/check_plugin.h"

#include <qel/text.h>

#include <cstdio>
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

constexpr const char* kEntryPoints[] = {"Initialize", "RequestService", "Release"};

void Write(std::FILE* stream, const std::string& utf8) {
  const std::string text = ToNativeText(FromUtf8(utf8));
  std::fwrite(text.data(), 1, text.size(), stream);
}

std::string Usage(const std::string& prefix) {
  return "Usage: QelCheckPlugin [" + prefix + "h] [" + prefix +
         "w workingdir] PluginName...\n"
         "Reads each plugin library without running it and reports whether\n"
         "QelRunPluginService can use it.\n"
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
         "Exit status: 0 when every plugin would load and has its three entry points,\n"
         "1 when any would not, 2 for a bad command line.\n";
}

bool IsOption(const wchar_t* token) {
  for (const wchar_t* prefix = platform::kOptionPrefixes; *prefix != L'\0'; ++prefix) {
    if (token[0] == *prefix && token[1] != L'\0') return true;
  }
  return false;
}

std::string DescribeEntryPoint(const lf::EntryPoint& entry) {
  switch (entry.kind) {
    case lf::EntryPoint::Kind::kPlain:
      return "exported";
    case lf::EntryPoint::Kind::kDecorated:
      return "only the decorated name " + entry.exported +
             " (export the plain name: a .def file or the linker's --kill-at)";
    case lf::EntryPoint::Kind::kCxxName:
      return "only the C++ name " + entry.exported + " (declare it with QEL_PLUGIN_EXPORT)";
    case lf::EntryPoint::Kind::kMissing:
      break;
  }
  return "missing";
}

std::string DescribeDependency(const lf::Dependency& dependency) {
  std::vector<std::string> below(dependency.chain.begin() + 1, dependency.chain.end());
  std::string line = "  needs ";
  for (size_t i = 0; i < below.size(); ++i) line += (i > 0 ? " -> " : "") + below[i];
  if (dependency.needed.delay_loaded) line += " (delay-loaded: at its first call)";
  line += ": ";
  switch (dependency.status) {
    case lf::Dependency::Status::kFound:
      line += "found " + (dependency.file.empty() ? std::string() : dependency.file + " ") + "(" +
              dependency.where + ")";
      break;
    case lf::Dependency::Status::kNotFound:
      line += "NOT FOUND (" + dependency.detail + ")";
      break;
    case lf::Dependency::Status::kUnusable:
      line += "CANNOT BE USED (" + dependency.detail + ")";
      break;
    case lf::Dependency::Status::kUnknown:
      line += "not checked (" + dependency.detail + ")";
      break;
  }
  return line + "\n";
}

}  // namespace

bool CheckPlugin(const CString& path, std::string& report) {
  const std::string file_path = platform::FilePath(path);
  report = "Plugin " + ToUtf8(path) + "\n";
  lf::LibraryFile file;
  std::string reason;
  if (!lf::ReadLibraryAt(file_path, file, reason)) {
    if (file.bits != 0) {
      report += "  file: " + lf::FormatName(file.format, file.bits) + ", " +
                lf::DescribeMachine(file.format, file.bits, file.machine) + "\n";
    }
    const platform::FileKind kind = platform::KindOfFile(file_path);
    if (kind == platform::FileKind::kMissing) {
      reason = "no such file";
    } else if (kind == platform::FileKind::kFolder) {
      reason = "a folder, not a file";
    }
    report += "  cannot be used: " + reason + "\n";
    if (reason == "no such file") {
      // A -w value without its trailing separator, say.
      for (const std::string& finding : lf::ExplainLoadFailure(file_path, library_file::HostLoader())) {
        report += "  " + finding + "\n";
      }
    }
    report += "  result: QelRunPluginService cannot use it\n";
    return false;
  }
  report += "  file: " + lf::FormatName(file.format, file.bits) + ", " +
            lf::DescribeMachine(file.format, file.bits, file.machine) + "\n";
  if (!file.runpath.empty() || !file.rpath.empty()) {
    const bool run = !file.runpath.empty();
    std::string folders;
    for (const std::string& folder : run ? file.runpath : file.rpath) {
      folders += (folders.empty() ? "" : ":") + folder;
    }
    report += std::string(run ? "  RUNPATH: " : "  RPATH: ") + folders + "\n";
  }
  lf::Loader loader = library_file::HostLoader();
  std::string mismatch;
  const bool loads = lf::MatchesLoader(file, loader, mismatch);
  // A library of the other format is checked for the program's build on its
  // platform (a DLL cross-built on Linux, say): only its entry points and the
  // libraries it names beside itself count then.
  const bool other_platform = file.format != loader.format;
  bool usable = loads || other_platform;
  if (loads) {
    report += "  this build loads it: yes\n";
  } else {
    report += "  this build loads it: no, it " + mismatch + "\n";
  }
  if (other_platform) {
    report += std::string("  checked for QelRunPluginService on ") +
              (file.format == lf::Format::kPe ? "Windows" : "Linux") + ", " +
              lf::DescribeMachine(file.format, file.bits, file.machine) + "\n";
  }
  if (!loads) {
    // Its dependencies are searched as a loader of its own kind would,
    // where the library itself names places.
    loader = lf::ForeignLoader(file.format);
    loader.bits = file.bits;
    loader.machine = file.machine;
  }
  for (const char* name : kEntryPoints) {
    const lf::EntryPoint entry = lf::FindEntryPoint(file, name);
    usable = usable && entry.kind == lf::EntryPoint::Kind::kPlain;
    report += std::string("  entry point ") + name + ": " + DescribeEntryPoint(entry) + "\n";
  }
  for (const lf::Dependency& dependency : lf::FindDependencies(file_path, file, loader)) {
    report += DescribeDependency(dependency);
    const bool missing = dependency.status == lf::Dependency::Status::kNotFound ||
                         dependency.status == lf::Dependency::Status::kUnusable;
    if (missing && !dependency.needed.delay_loaded) usable = false;
  }
  report += usable ? "  result: usable\n" : "  result: QelRunPluginService cannot use it\n";
  return usable;
}

int RunCheckPlugin(int argc, const wchar_t* const* argv) {
  const std::string prefix = ToUtf8(CString(std::wstring(1, platform::kOptionPrefixes[0]).c_str()));
  if (platform::kAnswersHelpAndVersion) {
    const std::optional<bool> answered =
        AnswerHelpOrVersion(argc, argv, "QelCheckPlugin", [&prefix] { return Usage(prefix); });
    if (answered) return *answered ? kCheckUsable : kCheckOutputFailed;
  }
  CString workingDirectory(L"./");
  std::vector<CString> plugins;
  const auto fail = [&](const std::string& message) {
    Write(stderr, "QelCheckPlugin: error: " + message + "\n" + Usage(prefix));
    return kCheckBadCommandLine;
  };
  for (int i = 1; i < argc; ++i) {
    const wchar_t* token = argv[i];
    if (!IsOption(token)) {
      plugins.emplace_back(token);
      continue;
    }
    if (token[1] == L'h' && token[2] == L'\0') {
      Write(stdout, Usage(prefix));
      return kCheckUsable;
    }
    if (token[1] != L'w' || token[2] != L'\0') return fail("unknown option " + ToUtf8(token) + ".");
    if (i + 1 >= argc || IsOption(argv[i + 1])) {
      return fail("option " + ToUtf8(token) + " needs a folder.");
    }
    workingDirectory = argv[++i];
  }
  if (plugins.empty()) return fail("no plugin named.");

  // Plugin paths are taken from the program's folder, as QelRunPluginService
  // takes them.
  const CString directory = platform::GetExecutableDirectory();
  if (!directory.IsEmpty()) platform::ChangeDirectory(directory);
  bool all_usable = true;
  for (const CString& plugin : plugins) {
    std::string report;
    all_usable = CheckPlugin(workingDirectory + plugin, report) && all_usable;
    Write(stdout, report);
  }
  std::fflush(stdout);
  return all_usable ? kCheckUsable : kCheckNotUsable;
}

}  // namespace qel
