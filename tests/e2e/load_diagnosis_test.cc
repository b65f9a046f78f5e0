// A plugin that cannot be used says why: the program's ERR line and
// standard-error line add what the library's file and the files it needs
// tell, and QelCheckPlugin reports the same without running anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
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

}  // namespace
}  // namespace qel_test
