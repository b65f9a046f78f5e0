// What only the Windows program shows: its working directory, Windows paths
// and option prefixes on its command line, the loader's failures with their
// Windows error codes, and a log that cannot be opened. Run under Wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/e2e/run_end_line.h"

namespace qel_test {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return text;
}

// The ERR lines of the run's log, one per line, but the line a run the
// program ends itself ends with.
std::string ErrorLines(const ProgramRunner& runner) {
  std::string errors;
  for (const std::string& line : runner.LogLines()) {
    if (line.find("(ERR)") != std::string::npos &&
        line.find(") Run ended with status ") == std::string::npos) {
      errors += line + "\n";
    }
  }
  return errors;
}

TEST(WindowsTest, WorkingDirectoryIsTheProgramFolderInUpperCase) {
  ProgramRunner runner;
  // Started from another folder: the program's own folder counts.
  const RunResult result = runner.Run(
      {"-w", TestPluginDir(), "Where", PluginFile("WorkingDirectoryPlugin"), "NONE", "VALUE"}, "/");
  EXPECT_EQ(result.exitStatus, 0);
  // mkdtemp's folder name has lower-case letters, which the program raises.
  EXPECT_THAT(result.out, EndsWith("\nVALUE=" + Upper(ProgramPath(runner.root() + "/bin")) + "\n"));
}

// A folder name outside the ANSI code page must not move the working
// directory (and with it the log) to another folder.
TEST(WindowsTest, ProgramFolderNamedOutsideTheCodePageStaysTheWorkingDirectory) {
  ProgramRunner runner("qel_\xe6\xbc\xa2");  // U+6F22, a CJK character, in UTF-8
  runner.SetEnvironment("LC_ALL", "C.UTF-8");  // Wine reads Unix file names as UTF-8
  const RunResult result = runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin")});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(runner.LogLines(),
              Contains("[qelRunPlugin]  (DEBUG) RunServicePlugin : RequestService returns [0]"));
}

// "C:" alone names drive C's current folder; a program in a drive's root
// must make the root itself its working directory.
TEST(WindowsTest, ProgramInADrivesRootFolderWorksThere) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr) GTEST_SKIP() << "maps a drive letter in the Wine prefix, named by WINEPREFIX";
  ProgramRunner runner;
  // Wine's drive Y: is the installation's bin/, so the program lies in Y:\.
  const std::string drive = std::string(prefix) + "/dosdevices/y:";
  std::filesystem::create_directory_symlink(runner.root() + "/bin", drive);
  std::filesystem::create_directories(runner.root() + "/bin/sub");
  std::filesystem::create_directories(runner.root() + "/bin/log");  // Y:\..\log\ is Y:\log
  // Started from Y:\SUB, the current folder of drive Y:.
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), "Where", PluginFile("WorkingDirectoryPlugin"), "NONE",
                  "VALUE"},
                 runner.root() + "/bin/sub");
  std::filesystem::remove(drive);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(result.out, EndsWith("\nVALUE=Y:\\\n"));
}

TEST(WindowsTest, CommandLineTakesWindowsPathsAndSlashOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::string pluginUse;  // the echoed plugin path; empty for a rejected line
    int exitStatus;
  } cases[] = {
      {{"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin")},
       TestPluginDir() + PluginFile("TestPlugin"), 0},
      {{"/w", TestPluginDir(), "Echo", PluginFile("TestPlugin")},
       TestPluginDir() + PluginFile("TestPlugin"), 0},
      // Relative to the program's folder, where the plugin was copied.
      {{"-w", "..\\bin\\", "Echo", PluginFile("TestPlugin")},
       "..\\bin\\" + PluginFile("TestPlugin"), 0},
      {{"-w", ".\\", "Echo", PluginFile("TestPlugin")}, ".\\" + PluginFile("TestPlugin"), 0},
      {{"Echo", PluginFile("TestPlugin")}, "./" + PluginFile("TestPlugin"), 0},
      // "/" introduces an option: a POSIX path is no folder here.
      {{"-w", "/tmp/", "Echo", PluginFile("TestPlugin")}, "", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    ProgramRunner runner;
    runner.CopyIntoBin(TestPluginDir() + PluginFile("TestPlugin"));
    const RunResult result = runner.Run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    if (c.pluginUse.empty()) {
      EXPECT_THAT(result.err, HasSubstr("error: Unknown option /tmp/."));
    } else {
      EXPECT_THAT(result.out, HasSubstr("\nPlugin use = " + c.pluginUse + "\n"));
      EXPECT_THAT(runner.LogLines(),
                  Contains("[qelRunPlugin]  (DEBUG) RunServicePlugin : RequestService returns [0]"));
    }
  }
}

TEST(WindowsTest, HelpWithSlashPrefix) {
  ProgramRunner runner;
  const RunResult result = runner.Run({"/h", "Svc", "Plg"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("Usage: QelRunPluginService"));
}

// TestPlugin links nothing but qel::plugin_sdk, as a plugin author's would:
// its __stdcall entry points must be found by their plain names.
TEST(WindowsTest, PluginBuiltOnlyThroughTheSdkTargetRuns) {
  ProgramRunner runner;
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"),
                  "CODE=7 RESULT=7 MESSAGE=sdk", "QEL_PLUGIN_RESPONSE_MESSAGE"});
  EXPECT_EQ(result.exitStatus, 7);
  EXPECT_THAT(result.out, EndsWith("\nQEL_PLUGIN_RESPONSE_MESSAGE=sdk\n"));
  EXPECT_EQ(ErrorLines(runner), "");
  EXPECT_THAT(runner.LogLines().back(), RunEndLine(7));
}

TEST(WindowsTest, LoaderFailuresGiveTheirResultAndTheWindowsReason) {
  struct Case {
    std::string plugin;
    int callResult;
    std::string reason;  // in the one ERR line
  };
  std::vector<Case> cases = {
      {"NoSuchPlugin.dll", 2, "cannot load library: Windows error 126: "},
      {PluginFile("NotALibrary"), 2, "cannot load library: Windows error 193: "},
      // No error box waits for a click: the run goes on and reports.
      {PluginFile("MissingDependencyPlugin"), 2, "cannot load library: Windows error 126: "},
      {PluginFile("OtherWordSizePlugin"), 2, "cannot load library: Windows error 193: "},
      {PluginFile("NoReleasePlugin"), 4, "missing entry point Release: Windows error 127: "},
  };
#if QEL_E2E_WINDOWS_BITS == 32
  // Only 32-bit __stdcall names carry a decoration ("Initialize@4"). None of
  // the three plain names is found: the reason names the first.
  cases.push_back({PluginFile("DecoratedOnlyPlugin"), 4,
                   "missing entry point Initialize: Windows error 127: "});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    ProgramRunner runner;
    const RunResult result = runner.Run({"-w", TestPluginDir(), "Echo", c.plugin});
    EXPECT_EQ(result.exitStatus, 127);  // the plugin was never called
    EXPECT_THAT(result.err, HasSubstr("QelRunPluginService: plugin [" + TestPluginDir() +
                                      c.plugin + "] was not called: " + c.reason));
    EXPECT_THAT(runner.LogLines(),
                Contains("[qelRunPlugin]  (DEBUG) RunServicePlugin : RequestService returns [" +
                         std::to_string(c.callResult) + "]"));
    const std::string errors = ErrorLines(runner);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_THAT(errors, HasSubstr("CallPlugin : plugin [" + TestPluginDir() + c.plugin + "] " +
                                  c.reason));
    EXPECT_THAT(runner.LogLines().back(), RunEndLine(127));
  }
}

// A plugin named like a system DLL is looked for beside the program only:
// the system's own version.dll is never loaded in its place.
TEST(WindowsTest, PluginNamedLikeASystemDllIsNotTakenFromTheSystem) {
  ProgramRunner runner;
  const RunResult result = runner.Run({"Echo", "version.dll"});
  EXPECT_EQ(result.exitStatus, 127);
  EXPECT_THAT(result.err, HasSubstr("QelRunPluginService: plugin [./version.dll] was not called: "
                                    "cannot load library: Windows error 126: "));
  EXPECT_THAT(runner.LogLines(),
              Contains("[qelRunPlugin]  (DEBUG) RunServicePlugin : RequestService returns [2]"));
}

// Unattended, a crash must end the run at once: no system dialog, no
// debugger prompt (either would hold the run until the runner kills it). The
// log and standard error say how it ended.
TEST(WindowsTest, FailingPluginEndsWithoutADialogAndIsLogged) {
  struct Case {
    std::string service;  // FaultPlugin's
    int exitStatus;       // the low byte of the exit code, as Wine's parent sees it
    std::string cause;
  } cases[] = {
      {"Crash", 5, "exception 0xC0000005 at 0x"},  // the exception code
      // The 64-bit program catches the exception (its unwinding spans
      // modules) and reports it before abort(). A 32-bit program and its
      // plugin each unwind through their own copy of the runtime, which
      // knows only its own module's frames: the plugin's runtime finds no
      // catch and ends the run with its terminate(), whose abort() is what
      // the program sees.
      {"Throw", 3, QEL_E2E_WINDOWS_BITS == 32 ? "signal SIGABRT" : "a C++ exception"},
      {"Abort", 3, "signal SIGABRT"},
      // Reported on the stack that overflowed, with what is left of it.
      {"Overflow", 0xFD, "exception 0xC00000FD at 0x"},
  };
  const std::string plugin = TestPluginDir() + PluginFile("FaultPlugin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    ProgramRunner runner;
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), c.service, PluginFile("FaultPlugin")});
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    const std::string where = " in RequestService of plugin [" + plugin + "]";
    const std::string errors = ErrorLines(runner);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_THAT(errors, HasSubstr("(ERR) Run ended by " + c.cause));
    EXPECT_THAT(errors, EndsWith(where + "\n"));
    EXPECT_THAT(result.err, HasSubstr("QelRunPluginService: run ended by " + c.cause));
    EXPECT_THAT(result.err, HasSubstr(where + "\n"));
  }
}

TEST(WindowsTest, LogThatCannotBeOpenedDoesNotStopTheRun) {
  if (std::getenv("DISPLAY") != nullptr) {
    GTEST_SKIP() << "with a display, the message box waits for a click; the Windows test leg "
                    "runs without one, where Wine's box returns at once";
  }
  ProgramRunner runner;
  // A file where the log folder should be: no log file can be created.
  std::filesystem::remove_all(runner.root() + "/log");
  std::ofstream(runner.root() + "/log") << "not a folder";
  const RunResult result = runner.Run({"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"),
                                       "CODE=3 MESSAGE=logless", "QEL_PLUGIN_RESPONSE_MESSAGE"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_THAT(result.out, EndsWith("\nQEL_PLUGIN_RESPONSE_MESSAGE=logless\n"));
  // Wine's window station reads as visible, but no box can show without a
  // display: each file is named on standard error instead.
  for (int n = 1; n <= 3; ++n) {
    EXPECT_THAT(result.err, HasSubstr("Log: Unable to open Log file for writing [..\\log\\" +
                                      std::to_string(n) + "_qelRunPluginService.log] by ("))
        << result.err;
  }
}

}  // namespace
}  // namespace qel_test
