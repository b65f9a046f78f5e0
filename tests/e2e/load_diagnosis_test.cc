// A plugin that cannot be used says why: the program's ERR line and
// standard-error line add what the library's file and the files it needs
// tell, and QelCheckPlugin reports the same without running anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_runner.h"

namespace qel_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr bool kWindowsProgram = QEL_E2E_WINDOWS_BITS != 0;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ErrorLines(const ProgramRunner& runner) {
  std::string errors;
  for (const std::string& line : runner.LogLines()) {
    if (line.find("(ERR)") != std::string::npos) errors += line + "\n";
  }
  return errors;
}

// Runs QelCheckPlugin, copied beside the program, with `arguments`.
RunResult RunChecker(ProgramRunner& runner, const std::vector<std::string>& arguments) {
  const std::string source = QEL_E2E_CHECKER;
  runner.CopyIntoBin(source);
  runner.StartThrough(runner.root() + "/bin/" + source.substr(source.rfind('/') + 1));
  return runner.Run(arguments);
}

// A plugin file of this platform cut after `length` bytes: a truncated header.
std::string TruncatedPlugin(const ProgramRunner& runner, size_t length) {
  const std::string folder = runner.root() + "/plugins/";
  mkdir(folder.c_str(), 0755);
  const std::string bytes = ReadBytes(QEL_TEST_PLUGIN_DIR + PluginFile("TestPlugin"));
  std::ofstream(folder + PluginFile("Truncated"), std::ios::binary) << bytes.substr(0, length);
  return ProgramPath(folder);
}

TEST(LoadDiagnosisTest, ProgramAndCheckerSayWhyAPluginCannotBeUsed) {
  const std::string so = kWindowsProgram ? ".dll" : ".so";
  const std::string program_bits = QEL_E2E_WINDOWS_BITS == 32 ? "32-bit (x86)" : "64-bit (x86-64)";
  struct Case {
    std::string plugin;  // a built test plugin, or "Truncated"
    int exitStatus;      // the program's
    std::string reason;  // in its ERR line and on standard error
    int checkerStatus;
    std::string report;  // in QelCheckPlugin's report
  };
  std::vector<Case> cases = {
      {"BesideDependencyPlugin", 0, "", 0, "needs QelBesideDependency" + so + ": found "},
      {"OneLevelMissingPlugin", 127,
       "OneLevelMissingPlugin" + so + " -> QelMissingDependency" + so + ": not found (searched ", 1,
       "needs QelMissingDependency" + so + ": NOT FOUND (searched "},
      {"TwoLevelsMissingPlugin", 127,
       "TwoLevelsMissingPlugin" + so + " -> QelMiddleDependency" + so + " -> QelDeepDependency" +
           so + ": not found (searched ",
       1, "needs QelMiddleDependency" + so + " -> QelDeepDependency" + so + ": NOT FOUND"},
      {"CxxNamesPlugin", 127,
       "Initialize is exported only under the C++ name _Z10InitializeP7CString: declare it with "
       "QEL_PLUGIN_EXPORT",
       1, "entry point Initialize: only the C++ name _Z10InitializeP7CString"},
      {"NotALibrary", 127, "NotALibrary" + so + ": not a library: neither an ELF nor a PE file", 1,
       "cannot be used: not a library: neither an ELF nor a PE file"},
      {"Truncated", 127,
       "Truncated" + so +
           (kWindowsProgram ? ": truncated: the DOS header is cut short"
                            : ": truncated: the ELF header is cut short"),
       1, "cannot be used: truncated: the "},
  };
  if (kWindowsProgram) {
    const std::string other = QEL_E2E_WINDOWS_BITS == 32 ? "64-bit (x86-64)" : "32-bit (x86)";
    cases.push_back(
        {"OtherWordSizePlugin", 127,
         "OtherWordSizePlugin.dll is a " + other + " library; this program is " + program_bits, 1,
         "this build loads it: no, it is a " + other + " library"});
  } else {
    cases.push_back({"NoRunpathPlugin", 127,
                     "NoRunpathPlugin.so -> QelBesideDependency.so: not found (searched the "
                     "system's library cache and folders; it lies beside NoRunpathPlugin.so, "
                     "which is not searched: NoRunpathPlugin.so has no RUNPATH $ORIGIN)",
                     1, "it lies beside NoRunpathPlugin.so, which is not searched"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    ProgramRunner runner;
    runner.CopyIntoBin(QEL_E2E_CHECKER);  // installed beside the program, which runs it
    const std::string folder =
        c.plugin == "Truncated" ? TruncatedPlugin(runner, 30) : TestPluginDir();
    const std::string plugin = PluginFile(c.plugin);
    const RunResult result = runner.Run({"-w", folder, "Echo", plugin});
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    if (c.exitStatus == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(ErrorLines(runner), "");
    } else {
      EXPECT_THAT(result.err, HasSubstr("QelRunPluginService: plugin [" + folder + plugin +
                                        "] was not called: "));
      EXPECT_THAT(result.err, HasSubstr(c.reason));
      EXPECT_THAT(ErrorLines(runner), HasSubstr(c.reason));
      EXPECT_THAT(result.err, Not(HasSubstr("%1")));
    }
    const RunResult check = RunChecker(runner, {"-w", folder, plugin});
    EXPECT_EQ(check.exitStatus, c.checkerStatus) << check.out;
    EXPECT_THAT(check.out, HasSubstr("Plugin " + folder + plugin + "\n"));
    EXPECT_THAT(check.out, HasSubstr(c.report));
    EXPECT_EQ(check.err, "");
  }
}

TEST(LoadDiagnosisTest, CheckerReportsAGoodPluginAndItsWordSize) {
  ProgramRunner runner;
  const RunResult result = RunChecker(
      runner, {"-w", TestPluginDir(), PluginFile("TestPlugin"), PluginFile("FaultPlugin")});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  const std::string file = kWindowsProgram ? (QEL_E2E_WINDOWS_BITS == 32 ? "PE32, 32-bit (x86)"
                                                                         : "PE32+, 64-bit (x86-64)")
                                           : "ELF, 64-bit (x86-64)";
  EXPECT_THAT(result.out, HasSubstr("Plugin " + TestPluginDir() + PluginFile("TestPlugin") +
                                    "\n  file: " + file + "\n"));
  EXPECT_THAT(result.out, HasSubstr("  this build loads it: yes\n"
                                    "  entry point Initialize: exported\n"
                                    "  entry point RequestService: exported\n"
                                    "  entry point Release: exported\n"));
  EXPECT_THAT(result.out, HasSubstr("  result: usable\n"));
  // One plugin that cannot be used makes the whole check fail.
  ProgramRunner second;
  EXPECT_EQ(RunChecker(second, {"-w", TestPluginDir(), PluginFile("TestPlugin"),
                                PluginFile("NoReleasePlugin")})
                .exitStatus,
            1);
}

TEST(LoadDiagnosisTest, CheckerCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string err;  // the start of standard error; empty: nothing there
  } cases[] = {
      {{},
       2,
       "QelCheckPlugin: error: no plugin named.\nUsage: QelCheckPlugin [-h] [-w workingdir] "
       "PluginName...\n"},
      {{"-x", "A.so"}, 2, "QelCheckPlugin: error: unknown option -x.\nUsage: "},
      {{"A.so", "-w"}, 2, "QelCheckPlugin: error: option -w needs a folder.\nUsage: "},
      {{"-h"}, 0, ""},
      {{"NoSuchPlugin.so"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ProgramRunner runner;
    const RunResult result = RunChecker(runner, c.arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    }
  }
  ProgramRunner runner;
  EXPECT_THAT(RunChecker(runner, {"-h"}).out,
              HasSubstr("Usage: QelCheckPlugin [-h] [-w workingdir] PluginName...\n"));
  // Relative to the program's folder, and the -w value joined as it stands.
  ProgramRunner missing;
  std::string folder = TestPluginDir();
  folder.pop_back();
  const RunResult joined = RunChecker(missing, {"-w", folder, PluginFile("TestPlugin")});
  EXPECT_EQ(joined.exitStatus, 1);
  EXPECT_THAT(joined.out,
              HasSubstr(" exists: a folder given with -w needs a trailing separator (-w " +
                        TestPluginDir() + ")"));
}

// The plugin path names one file, relative to the program's folder: no
// library search path finds a plugin elsewhere (LD_LIBRARY_PATH on POSIX;
// on Windows PATH, the system folders and the program's folder), and nothing
// of such a plugin runs.
TEST(LoadDiagnosisTest, PluginIsLoadedOnlyFromThePathTheProgramNames) {
  ProgramRunner runner;
  std::string folder = TestPluginDir();
  if (kWindowsProgram) {
    runner.SetEnvironment("WINEPATH", folder.substr(0, folder.size() - 1));
  } else {
    runner.SetEnvironment("LD_LIBRARY_PATH", folder);
  }
  const std::string record = runner.root() + "/record.txt";
  const RunResult result =
      runner.Run({"Echo", PluginFile("TestPlugin"), "RECORD=" + ProgramPath(record)});
  EXPECT_EQ(result.exitStatus, 127);
  EXPECT_THAT(result.err, HasSubstr("was not called: cannot load library: "));
  EXPECT_EQ(ReadBytes(record), "");
  EXPECT_THAT(
      runner.LogLines(),
      testing::Contains("[qelRunPlugin]  (DEBUG) RunServicePlugin : RequestService returns [2]"));
  // Beside the program it is found.
  runner.CopyIntoBin(TestPluginDir() + PluginFile("TestPlugin"));
  EXPECT_EQ(runner.Run({"Echo", PluginFile("TestPlugin")}).exitStatus, 0);
}

// The differential table: each case is a folder laid out from the libraries
// of tests/plugins/loader_cases.cmake, loaded by the program (the real
// loader) and checked by QelCheckPlugin; the two must agree. ELF only.
struct LoaderCase {
  std::string what;
  std::string plugin;  // in test-plugins/loader/
  // (source, destination in the case's folder; "bin/..." in the program's):
  // a library of test-plugins/loader/, or "<link:target>", "<folder>",
  // "<text>", "<sparse>" (the plugin grown to 1.1 GiB), or a library with
  // header bytes changed, "<offset value [offset value...]>library".
  std::vector<std::pair<std::string, std::string>> files;
  std::string libraryPath;  // LD_LIBRARY_PATH; "<unset>" leaves it unset
  bool loads;               // what the real loader does
  // Windows passes over a 64-bit DLL met first in a 32-bit process's
  // search; 32-bit Wine stops at it. The checker keeps to Windows.
  bool wine32Differs = false;
  // `loads` holds for this system's loader (glibc 2.36) only: the checker
  // must agree with the loader whatever it does.
  bool loaderDependent = false;
};

namespace fs = std::filesystem;

void LayOut(const LoaderCase& c, const std::string& root, const std::string& folder) {
  const std::string loader = QEL_TEST_PLUGIN_DIR "loader/";
  fs::create_directories(folder);
  const std::string plugin = folder + fs::path(c.plugin).filename().string();
  fs::copy_file(loader + c.plugin, plugin);
  for (const auto& [source, destination] : c.files) {
    const std::string target =
        destination.rfind("bin/", 0) == 0 ? root + "/" + destination : folder + destination;
    fs::create_directories(fs::path(target).parent_path());
    if (source.rfind("<link:", 0) == 0) {
      fs::create_symlink(source.substr(6, source.size() - 7), target);
    } else if (source == "<folder>") {
      fs::create_directories(target);
    } else if (source == "<text>") {
      std::ofstream(target) << std::string(300, 'x') << "\n";
    } else if (source == "<sparse>") {
      fs::resize_file(plugin, (uint64_t{11} << 30) / 10);
    } else if (source[0] == '<') {
      const size_t close = source.find('>');
      std::istringstream change(source.substr(1, close - 1));
      std::string bytes = ReadBytes(loader + source.substr(close + 1));
      size_t offset = 0;
      int value = 0;
      while (change >> offset >> value) bytes[offset] = static_cast<char>(value);
      std::ofstream(target, std::ios::binary) << bytes;
    } else {
      fs::copy_file(loader + source, target);
    }
  }
}

TEST(LoadDiagnosisTest, CheckerAgreesWithTheLoader) {
  if (kWindowsProgram) GTEST_SKIP() << "the ELF loader's table";
  const std::pair<std::string, std::string> beside = {"QelLoaderBeside.so", "QelLoaderBeside.so"};
  const std::pair<std::string, std::string> second = {"QelLoaderBeside.so",
                                                      "second/QelLoaderBeside.so"};
  const auto first = [](const std::string& source) {
    return std::make_pair(source, std::string("first/QelLoaderBeside.so"));
  };
  const std::vector<std::pair<std::string, std::string>> middle = {
      {"QelLoaderMiddle.so", "lib/QelLoaderMiddle.so"}, {"QelLoaderDeep.so", "lib/QelLoaderDeep.so"}};
  std::vector<std::pair<std::string, std::string>> chain;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "QelChain" + std::to_string(i) + ".so";
    chain.emplace_back(name, name);
  }
  const std::vector<std::pair<std::string, std::string>> broken_chain(chain.begin(),
                                                                      chain.end() - 1);
  const std::vector<LoaderCase> cases = {
      {"RUNPATH $ORIGIN", "OriginPlugin.so", {beside}, "<unset>", true},
      {"RUNPATH $ORIGIN, the need nowhere", "OriginPlugin.so", {}, "<unset>", false},
      {"RPATH serves the needs of the tree", "RpathPlugin.so", middle, "<unset>", true},
      {"RUNPATH serves its owner's needs alone", "RunpathPlugin.so", middle, "<unset>", false},
      {"a need met by a library loaded before, by name", "EarlierLoadPlugin.so", middle, "<unset>",
       true},
      {"a chain of ten libraries", "ChainPlugin.so", chain, "<unset>", true},
      {"a chain of ten libraries, the last missing", "ChainPlugin.so", broken_chain, "<unset>",
       false},
      {"$ORIGIN in a needed name", "TokenPlugin.so",
       {{"QelLoaderToken.so", "token/QelLoaderToken.so"}}, "<unset>", true},
      {"an empty RUNPATH entry is the current folder", "EmptyEntryPlugin.so",
       {{"QelLoaderBeside.so", "bin/QelLoaderBeside.so"}}, "<unset>", true},
      {"a glibc-hwcaps subfolder", "OriginPlugin.so",
       {{"QelLoaderBeside.so", "glibc-hwcaps/x86-64-v2/QelLoaderBeside.so"}}, "<unset>", true},
      {"LD_LIBRARY_PATH set but empty", "PlainPlugin.so",
       {{"QelLoaderBeside.so", "bin/QelLoaderBeside.so"}}, "", false},
      {"LD_LIBRARY_PATH of an empty entry: the current folder", "PlainPlugin.so",
       {{"QelLoaderBeside.so", "bin/QelLoaderBeside.so"}}, ":", true},
      {"/dev/zero met first", "TwoFolderPlugin.so", {first("<link:/dev/zero>"), second}, "<unset>",
       false},
      {"a folder met first", "TwoFolderPlugin.so", {first("<folder>"), second}, "<unset>", false},
      {"a text met first", "TwoFolderPlugin.so", {first("<text>"), second}, "<unset>", false},
      {"a link to nothing met first", "TwoFolderPlugin.so", {first("<link:nowhere>"), second},
       "<unset>", true},
      {"a 32-bit class met first", "TwoFolderPlugin.so", {first("<4 1>QelLoaderBeside.so"), second},
       "<unset>", true},
      {"another machine met first", "TwoFolderPlugin.so",
       {first("<18 183>QelLoaderBeside.so"), second}, "<unset>", true},
      {"big-endian met first", "TwoFolderPlugin.so", {first("<5 2>QelLoaderBeside.so"), second},
       "<unset>", false},
      {"another OS ABI met first", "TwoFolderPlugin.so",
       {first("<7 9>QelLoaderBeside.so"), second}, "<unset>", false},
      {"the version it needs", "VersionPlugin.so", {{"v2/QelVersioned.so", "QelVersioned.so"}},
       "<unset>", true},
      {"a version its library lacks", "VersionPlugin.so",
       {{"v1/QelVersioned.so", "QelVersioned.so"}}, "<unset>", false},
      {"a plain need met by the hidden first version", "PlainNeedPlugin.so",
       {{"h1/QelVersioned.so", "QelVersioned.so"}}, "<unset>", true},
      {"a plain need met only by a hidden later version", "PlainNeedPlugin.so",
       {{"h2/QelVersioned.so", "QelVersioned.so"}}, "<unset>", false},
      {"a symbol no library defines", "../UnresolvedSymbolPlugin.so", {}, "<unset>", false},
      {"a weak symbol no library defines", "WeakSymbolPlugin.so", {}, "<unset>", true},
      {"an entry point under a hidden version only", "HiddenVersionPlugin.so", {}, "<unset>",
       false},
      {"a position-independent executable", "PiePlugin.so", {}, "<unset>", false},
      {"a plugin of 1.1 GiB", "../TestPlugin.so", {{"<sparse>", ""}}, "<unset>", true},
      {"e_ident padding met first", "TwoFolderPlugin.so",
       {first("<9 1>QelLoaderBeside.so"), second}, "<unset>", false},
      {"GNU OS ABI, ABI version 3 met first", "TwoFolderPlugin.so",
       {first("<7 3 8 3>QelLoaderBeside.so"), second}, "<unset>", true},
      {"GNU OS ABI, ABI version 4 met first", "TwoFolderPlugin.so",
       {first("<7 3 8 4>QelLoaderBeside.so"), second}, "<unset>", false},
      {"a loop of links met first", "TwoFolderPlugin.so",
       {first("<link:QelLoaderBeside.so>"), second}, "<unset>", false},
      {"a file where a RUNPATH folder should be", "TwoFolderPlugin.so",
       {{"<text>", "first"}, second}, "<unset>", true},
      {"a link through a file met first", "TwoFolderPlugin.so",
       {first("<link:../second/QelLoaderBeside.so/x>"), second}, "<unset>", false},
      {"a versioned need met by an unversioned definition", "VersionPlugin.so",
       {{"v3/QelVersioned.so", "QelVersioned.so"}}, "<unset>", true},
      {"a RUNPATH of 6 KB", "LongRunpathPlugin.so", {beside}, "<unset>", true},
      {"a filter, its filtee beside it", "FilterPlugin.so",
       {{"QelLoaderFilter.so", "QelLoaderFilter.so"}, beside}, "<unset>", true},
      {"a filter, its filtee missing", "FilterPlugin.so",
       {{"QelLoaderFilter.so", "QelLoaderFilter.so"}}, "<unset>", false},
      {"an auxiliary filtee missing", "AuxiliaryPlugin.so",
       {{"QelLoaderAuxiliary.so", "QelLoaderAuxiliary.so"}}, "<unset>", true},
      {"a library only in LD_LIBRARY_PATH's tls/", "PlainPlugin.so",
       {{"QelLoaderBeside.so", "ld/tls/QelLoaderBeside.so"}}, "../case/ld", true, false, true},
      {"a library only in LD_LIBRARY_PATH's haswell/x86_64/", "PlainPlugin.so",
       {{"QelLoaderBeside.so", "ld/haswell/x86_64/QelLoaderBeside.so"}}, "../case/ld", true, false,
       true},
      {"a stale library in RUNPATH's tls/", "OriginPlugin.so",
       {beside, {"QelLoaderDeep.so", "tls/QelLoaderBeside.so"}}, "<unset>", false, false, true},
  };
  size_t agree = 0;
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRunner runner;
    runner.CopyIntoBin(QEL_E2E_CHECKER);
    const std::string folder = runner.root() + "/case/";
    LayOut(c, runner.root(), folder);
    if (c.libraryPath != "<unset>") runner.SetEnvironment("LD_LIBRARY_PATH", c.libraryPath);
    const std::string plugin = fs::path(c.plugin).filename().string();
    const RunResult run = runner.Run({"-w", folder, "Echo", plugin});
    if (!c.loaderDependent) {
      EXPECT_EQ(run.exitStatus, c.loads ? 0 : 127) << run.err;
    }
    const RunResult check = RunChecker(runner, {"-w", folder, plugin});
    EXPECT_EQ(check.exitStatus, run.exitStatus == 0 ? 0 : 1) << check.out << run.err;
    agree += check.exitStatus == (run.exitStatus == 0 ? 0 : 1);
    if (run.exitStatus != 0) {
      // The program's explanation names a cause beyond the loader's text.
      EXPECT_THAT(run.err, HasSubstr("; ")) << run.err;
    }
  }
  std::printf("the checker agrees with the loader in %zu of %zu cases\n", agree, cases.size());
}

// The Windows loader's side of the table, under Wine: a DLL of another
// machine met first in the search is passed over, and an import the DLL
// does not export fails the load.
TEST(LoadDiagnosisTest, CheckerAgreesWithTheWindowsLoader) {
  if (!kWindowsProgram) GTEST_SKIP() << "the Windows loader's table";
  const std::pair<std::string, std::string> right = {"../vanished/QelVanishedDependency.dll",
                                                     "QelVanishedDependency.dll"};
  const std::pair<std::string, std::string> other = {"other/QelVanishedDependency.dll",
                                                     "QelVanishedDependency.dll"};
  const std::pair<std::string, std::string> on_path = {"../vanished/QelVanishedDependency.dll",
                                                       "path/QelVanishedDependency.dll"};
  const std::vector<LoaderCase> cases = {
      {"the DLL beside the plugin", "../MissingDependencyPlugin.dll", {right}, "", true},
      {"the DLL on PATH", "../MissingDependencyPlugin.dll", {on_path}, "path", true},
      {"another machine's DLL beside, the right one on PATH", "../MissingDependencyPlugin.dll",
       {other, on_path}, "path", true, true},
      {"another machine's DLL alone", "../MissingDependencyPlugin.dll", {other}, "", false},
      {"a DLL without the imported function", "../MissingDependencyPlugin.dll",
       {{"renamed/QelVanishedDependency.dll", "QelVanishedDependency.dll"}}, "", false},
      {"a forwarder to a DLL beside", "../MissingDependencyPlugin.dll",
       {{"forwarding/QelVanishedDependency.dll", "QelVanishedDependency.dll"},
        {"forwarding/QelForwardTarget.dll", "QelForwardTarget.dll"}},
       "", true},
      {"a forwarder to a DLL that is missing", "../MissingDependencyPlugin.dll",
       {{"forwarding/QelVanishedDependency.dll", "QelVanishedDependency.dll"}}, "", false},
      {"forwarders in a loop", "../MissingDependencyPlugin.dll",
       {{"looping/QelVanishedDependency.dll", "QelVanishedDependency.dll"},
        {"looping/QelLoopBack.dll", "QelLoopBack.dll"}},
       "", false},
  };
  size_t agree = 0;
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRunner runner;
    runner.CopyIntoBin(QEL_E2E_CHECKER);
    const std::string folder = runner.root() + "/case/";
    LayOut(c, runner.root(), folder);
    if (!c.libraryPath.empty()) {
      runner.SetEnvironment("WINEPATH", ProgramPath(folder + c.libraryPath));
    }
    const std::string plugin = fs::path(c.plugin).filename().string();
    const RunResult run = runner.Run({"-w", ProgramPath(folder), "Echo", plugin});
    const RunResult check = RunChecker(runner, {"-w", ProgramPath(folder), plugin});
    if (c.wine32Differs && QEL_E2E_WINDOWS_BITS == 32) {
      EXPECT_EQ(check.exitStatus, c.loads ? 0 : 1) << check.out;
      continue;
    }
    // Windows refuses a DLL whose import is not exported ("the procedure
    // could not be found", 127); Wine loads it with a stub that ends the
    // run at the call. Either way the plugin cannot be used.
    EXPECT_EQ(run.exitStatus == 0, c.loads) << run.err;
    EXPECT_EQ(check.exitStatus, run.exitStatus == 0 ? 0 : 1) << check.out << run.err;
    agree += check.exitStatus == (run.exitStatus == 0 ? 0 : 1);
  }
  std::printf("the checker agrees with the loader in %zu of %zu cases\n", agree, cases.size());
  // A DLL that needs MinGW's runtime DLLs is warned of.
  ProgramRunner runner;
  const RunResult runtime =
      RunChecker(runner, {"-w", TestPluginDir() + "loader\\", "RuntimeDllPlugin.dll"});
  EXPECT_THAT(runtime.out, HasSubstr("warning: RuntimeDllPlugin.dll -> libstdc++-6.dll: a MinGW "
                                     "runtime DLL, which Windows does not provide"));
}

// Libraries the caller preloads join the program's global scope: a plugin
// needing a symbol only a preloaded library defines loads, and the checker
// says so; a preload that is not there is passed over.
TEST(LoadDiagnosisTest, CheckerCountsPreloadedLibrariesAsTheLoaderDoes) {
  if (kWindowsProgram) GTEST_SKIP() << "the ELF loader's preloads";
  const std::string provider = QEL_TEST_PLUGIN_DIR "loader/QelPreloadProvider.so";
  const std::string plugin = PluginFile("UnresolvedSymbolPlugin");
  for (const std::string& preload : {std::string(), provider, "/nonexistent/lib.so " + provider}) {
    SCOPED_TRACE(preload);
    ProgramRunner runner;
    if (!preload.empty()) runner.SetEnvironment("LD_PRELOAD", preload);
    // A sanitized program is content without its runtime loaded first.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    runner.SetEnvironment("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                              ":verify_asan_link_order=0");
    const RunResult run = runner.Run({"-w", TestPluginDir(), "Echo", plugin});
    const RunResult check = RunChecker(runner, {"-w", TestPluginDir(), plugin});
    EXPECT_EQ(run.exitStatus, preload.empty() ? 127 : 0) << run.err;
    EXPECT_EQ(check.exitStatus, preload.empty() ? 1 : 0) << check.out;
  }
}

// Bytes of a file name that would drive a terminal or forge a line reach no
// output raw: the checker, standard error and the log show them as \xNN.
TEST(LoadDiagnosisTest, FileNamesAreEscapedInEveryOutput) {
  if (kWindowsProgram) GTEST_SKIP() << "an ELF need's name";
  ProgramRunner runner;
  runner.CopyIntoBin(QEL_E2E_CHECKER);
  const std::string folder = runner.root() + "/case/";
  LayOut({"", "EscapePlugin.so", {}, "<unset>", false}, runner.root(), folder);
  const RunResult run = runner.Run({"-w", folder, "Echo", "EscapePlugin.so"});
  EXPECT_EQ(run.exitStatus, 127);
  const RunResult check = RunChecker(runner, {"-w", folder, "EscapePlugin.so"});
  EXPECT_EQ(check.exitStatus, 1);
  const std::string escaped = "Qel\\x1b[31mEscape.so";
  EXPECT_THAT(check.out, HasSubstr("needs " + escaped + ": NOT FOUND"));
  EXPECT_THAT(run.err, HasSubstr(escaped));
  EXPECT_THAT(ErrorLines(runner), HasSubstr(escaped));
  for (const std::string& text : {check.out, run.err, runner.ReadLog()}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  }
  // The plugin's own path, in "plugin [...]" of standard error and the ERR
  // line, as in the clauses.
  ProgramRunner escaped_folder;
  escaped_folder.CopyIntoBin(QEL_E2E_CHECKER);
  const std::string odd = escaped_folder.root() + "/e\x1b[7mdir/";
  LayOut({"", "OriginPlugin.so", {}, "<unset>", false}, escaped_folder.root(), odd);
  const RunResult odd_run = escaped_folder.Run({"-w", odd, "Echo", "OriginPlugin.so"});
  EXPECT_EQ(odd_run.exitStatus, 127);
  EXPECT_THAT(odd_run.err, HasSubstr("plugin [" + escaped_folder.root() +
                                     "/e\\x1b[7mdir/OriginPlugin.so] was not called"));
  EXPECT_THAT(ErrorLines(escaped_folder),
              HasSubstr("CallPlugin : plugin [" + escaped_folder.root() +
                        "/e\\x1b[7mdir/OriginPlugin.so]"));
  EXPECT_EQ(odd_run.err.find('\x1b'), std::string::npos) << odd_run.err;
  EXPECT_EQ(ErrorLines(escaped_folder).find('\x1b'), std::string::npos);
  // The hint on a plugin name given as an absolute path quotes that name.
  const RunResult absolute = escaped_folder.Run({"Echo", odd + "OriginPlugin.so"});
  EXPECT_EQ(absolute.exitStatus, 127);
  EXPECT_THAT(absolute.err, HasSubstr("is an absolute path"));
  EXPECT_EQ(absolute.err.find('\x1b'), std::string::npos) << absolute.err;
}

// Under any locale a path reads the same in the plugin's part of the line
// and in the explanation: one decoding for every path of a run.
TEST(LoadDiagnosisTest, PathsReadTheSameInEveryPartOfTheLine) {
  if (kWindowsProgram) GTEST_SKIP() << "POSIX locales";
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    ProgramRunner runner;
    runner.CopyIntoBin(QEL_E2E_CHECKER);
    const std::string folder = runner.root() + "/caf\xc3\xa9/";
    LayOut({"", "OriginPlugin.so", {}, "<unset>", false}, runner.root(), folder);
    runner.SetEnvironment("LC_ALL", locale);
    const RunResult run = runner.Run({"-w", folder, "Echo", "OriginPlugin.so"});
    EXPECT_EQ(run.exitStatus, 127);
    const size_t start = run.err.find("plugin [") + 8;
    const std::string shown = run.err.substr(start, run.err.find("OriginPlugin.so]") - start);
    EXPECT_THAT(run.err, HasSubstr("searched RUNPATH " + shown.substr(0, shown.size() - 1) + ","))
        << run.err;
  }
}

// A plugin that changed the working directory and left a SIGCHLD handler
// in code that is unloaded since: the explanation still names the file the
// program was given, and the helper's end reaches the program alone.
TEST(LoadDiagnosisTest, ExplanationOutlastsWhatThePluginLeftBehind) {
  if (kWindowsProgram) GTEST_SKIP() << "POSIX signals and working directory";
  ProgramRunner runner;
  runner.CopyIntoBin(QEL_E2E_CHECKER);
  runner.CopyIntoBin(TestPluginDir() + PluginFile("LeftBehindPlugin"));
  const RunResult run = runner.Run({"Echo", PluginFile("LeftBehindPlugin")});
  EXPECT_EQ(run.exitStatus, 127) << run.err;
  EXPECT_THAT(run.err, HasSubstr("missing entry point Release"));
  EXPECT_THAT(run.err, HasSubstr("; Release is missing: declare it with QEL_PLUGIN_EXPORT"));
}

// The helper that explains a failed load ends with the run, however the
// run ends: a run stopped by a signal while it explains leaves no process
// behind.
TEST(LoadDiagnosisTest, ExplanationEndsWithTheRun) {
  if (kWindowsProgram) GTEST_SKIP() << "POSIX signals";
  ProgramRunner runner;
  const std::string pid_file = runner.root() + "/helper.pid";
  const std::string checker = runner.root() + "/bin/QelCheckPlugin";
  std::ofstream(checker) << "#!/bin/sh\necho $$ > " << pid_file << ".new && mv " << pid_file
                         << ".new " << pid_file << "\nexec sleep 60\n";
  fs::permissions(checker, fs::perms::owner_all);
  runner.SignalWhenReady(pid_file, SIGTERM);
  const RunResult run = runner.Run({"Echo", PluginFile("NoSuchPlugin")});
  EXPECT_EQ(run.exitStatus, 1000 + SIGTERM) << run.err;  // the runner's count for a signal
  const std::string pid = ReadBytes(pid_file);
  ASSERT_FALSE(pid.empty());
  // Gone, or a zombie waiting for whoever adopted it: no longer running.
  const std::string stat = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
  bool running = true;
  for (int i = 0; i < 1000 && running; ++i) {
    const std::string state = ReadBytes(stat);
    running = !state.empty() && state.find(") Z") == std::string::npos;
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(running) << ReadBytes(stat);
}

// A report that cannot be written is not a verdict.
TEST(LoadDiagnosisTest, CheckerFailsWhenItsReportCannotBeWritten) {
  for (const auto output : {ProgramRunner::Output::kFullDevice, ProgramRunner::Output::kClosed}) {
    ProgramRunner runner;
    const std::string source = QEL_E2E_CHECKER;
    runner.CopyIntoBin(source);
    runner.StartThrough(runner.root() + "/bin/" + source.substr(source.rfind('/') + 1));
    const RunResult result =
        runner.RunWithOutput(output, {"-w", TestPluginDir(), PluginFile("TestPlugin")});
    EXPECT_EQ(result.exitStatus, 3);
  }
}

}  // namespace
}  // namespace qel_test
