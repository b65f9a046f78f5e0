// How a run that goes wrong ends: an exit status that never reads as
// success, an ERR line in the log that says what happened, and a line on
// standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/e2e/run_end_line.h"
#include "tests/log_lines.h"

namespace qel_test {
namespace {

using ::testing::HasSubstr;

constexpr bool kWindowsProgram = QEL_E2E_WINDOWS_BITS != 0;

// The ERR lines of the run's log.
std::vector<std::string> ErrorLines(const ProgramRunner& runner) {
  std::vector<std::string> errors;
  for (const std::string& line : runner.LogLines()) {
    if (line.find("(ERR)") != std::string::npos) errors.push_back(line);
  }
  return errors;
}

// The last line of the log is whole: a time stamp, the message, CR LF.
void ExpectLastLineWhole(const ProgramRunner& runner) {
  const std::string log = runner.ReadLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  const size_t start = log.rfind("\r\n", log.size() - 3);
  const std::string last = log.substr(start == std::string::npos ? 0 : start + 2);
  EXPECT_TRUE(std::regex_search(last, std::regex(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d  \[)")))
      << last;
}

struct PluginFault {
  std::string name;
  std::string service;  // of FaultPlugin
  std::string step;     // the entry point that fails
  int signal;           // that ends the program; the runner reports 1000 + signal
  std::string cause;    // as the report names it
};

void PrintTo(const PluginFault& fault, std::ostream* out) { *out << fault.name; }

class PluginFaultTest : public ::testing::TestWithParam<PluginFault> {};

// The program ends as it would without its handlers (the same signal, so the
// same status and core dump), after one ERR line naming the cause, the step
// and the plugin, and one line on standard error.
TEST_P(PluginFaultTest, EndsWithTheSignalAndReportsTheStep) {
  if (kWindowsProgram) GTEST_SKIP() << "POSIX signals; windows_test.cc has the Windows crash";
  const PluginFault& fault = GetParam();
  ProgramRunner runner;
  const std::string plugin = TestPluginDir() + PluginFile("FaultPlugin");
  std::string parameters = "STEP=" + fault.step;
  if (fault.service == "WaitForSignal") {
    const std::string ready = runner.root() + "/ready";
    parameters += " READY=" + ready;
    runner.SignalWhenReady(ready, fault.signal);
  }
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), fault.service, PluginFile("FaultPlugin"), parameters});

  EXPECT_EQ(result.exitStatus, 1000 + fault.signal);
  const std::string what = fault.cause + " in " + fault.step + " of plugin [" + plugin + "]";
  const std::string errLine = "[qelRunPlugin]  (ERR) Run ended by " + what;
  EXPECT_THAT(ErrorLines(runner), ::testing::ElementsAre(errLine));
  EXPECT_EQ(runner.LogLines().back(), errLine);
  ExpectLastLineWhole(runner);
  // One report per fault: the abort that ends an exception is not another.
  const std::string consoleLine = "QelRunPluginService: run ended by " + what + "\n";
  EXPECT_THAT(result.err, HasSubstr(consoleLine));
  EXPECT_EQ(result.err.find("QelRunPluginService: run ended by "), result.err.find(consoleLine));
  EXPECT_EQ(result.err.rfind("QelRunPluginService: run ended by "), result.err.find(consoleLine));
  // The four echo lines were written before the plugin ran.
  EXPECT_THAT(result.out, ::testing::StartsWith("Service use = " + fault.service + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    RunEndTest, PluginFaultTest,
    ::testing::Values(
        PluginFault{"CrashInRequestService", "Crash", "RequestService", SIGSEGV, "signal SIGSEGV"},
        PluginFault{"CrashInInitialize", "Crash", "Initialize", SIGSEGV, "signal SIGSEGV"},
        PluginFault{"StackOverflow", "Overflow", "RequestService", SIGSEGV, "signal SIGSEGV"},
        PluginFault{"AbortInRelease", "Abort", "Release", SIGABRT, "signal SIGABRT"},
        PluginFault{"ExceptionOutOfRequestService", "Throw", "RequestService", SIGABRT,
                    "a C++ exception"},
        PluginFault{"ExceptionOutOfInitialize", "Throw", "Initialize", SIGABRT, "a C++ exception"},
        PluginFault{"TerminatedWhileRunning", "WaitForSignal", "RequestService", SIGTERM,
                    "signal SIGTERM"},
        PluginFault{"InterruptedWhileRunning", "WaitForSignal", "RequestService", SIGINT,
                    "signal SIGINT"},
        PluginFault{"HungUpWhileRunning", "WaitForSignal", "Release", SIGHUP, "signal SIGHUP"}),
    [](const ::testing::TestParamInfo<PluginFault>& info) { return info.param.name; });

// A plugin that calls exit() ends the run before the service answers: one
// ERR line and one line on standard error name the step, and the status is
// the plugin's code, or 70 for a code that would read as success. What the
// plugin printed is not lost. (Windows cannot learn the code: always 70.)
TEST(RunEndTest, PluginExitIsReportedAndNeverASuccess) {
  struct Case {
    std::string step;
    std::string code;
    int exitStatus;
  } cases[] = {
      {"RequestService", "0", 70},
      {"Initialize", "3", kWindowsProgram ? 70 : 3},
      {"Release", "0", 70},
      {"RequestService", "256", 70},  // 0 in the 8 bits a POSIX status keeps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step + " " + c.code);
    ProgramRunner runner;
    const std::string plugin = TestPluginDir() + PluginFile("FaultPlugin");
    const RunResult result = runner.Run({"-w", TestPluginDir(), "Exit", PluginFile("FaultPlugin"),
                                         "STEP=" + c.step + " CODE=" + c.code});
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    const std::string what = (kWindowsProgram ? std::string("exit") : "exit(" + c.code + ")") +
                             " in " + c.step + " of plugin [" + plugin + "]";
    EXPECT_THAT(ErrorLines(runner), ::testing::ElementsAre("[qelRunPlugin]  (ERR) Run ended by " +
                                                           what));
    ExpectLastLineWhole(runner);
    EXPECT_EQ(result.err, "QelRunPluginService: run ended by " + what + "\n");
    EXPECT_THAT(result.out, ::testing::StartsWith("Service use = Exit\n"));
    EXPECT_THAT(result.out, ::testing::EndsWith("\nFaultPlugin exits\n"));
  }
}

// The five lines cannot be written: logged, reported, and never a success.
// The log stores one byte per character; standard error takes the console's
// encoding, like every other line the program prints there.
TEST(RunEndTest, ReportSpellsThePluginAsEachOutputDoes) {
  if (kWindowsProgram) GTEST_SKIP() << "POSIX signals; windows_test.cc has the Windows crash";
  ProgramRunner runner;
  runner.SetEnvironment("LC_ALL", "C.UTF-8");
  std::filesystem::copy_file(QEL_TEST_PLUGIN_DIR + PluginFile("FaultPlugin"),
                             runner.root() + "/bin/Fault\xc3\xa9" + PluginFile(""));
  const RunResult result = runner.Run({"Crash", "Fault\xc3\xa9" + PluginFile("")});
  EXPECT_EQ(result.exitStatus, 1000 + SIGSEGV);
  EXPECT_THAT(ErrorLines(runner),
              ::testing::ElementsAre("[qelRunPlugin]  (ERR) Run ended by signal SIGSEGV in "
                                     "RequestService of plugin [./Fault\xe9" +
                                     PluginFile("") + "]"));
  EXPECT_THAT(result.err, HasSubstr("QelRunPluginService: run ended by signal SIGSEGV in "
                                    "RequestService of plugin [./Fault\xc3\xa9" +
                                    PluginFile("") + "]\n"));
}

// A path too long for the standard-error line is cut there between whole
// characters, and the line keeps its end.
TEST(RunEndTest, ReportCutsALongPluginPathBetweenWholeCharacters) {
  if (kWindowsProgram) GTEST_SKIP() << "POSIX signals; windows_test.cc has the Windows crash";
  ProgramRunner runner;
  runner.SetEnvironment("LC_ALL", "C.UTF-8");
  std::string folder = runner.root();
  for (int depth = 0; depth < 6; ++depth) {
    folder += "/";
    for (int i = 0; i < 100; ++i) folder += "\xc3\xa9";  // 200 bytes a folder
  }
  std::filesystem::create_directories(folder);
  const std::string plugin = folder + "/" + PluginFile("FaultPlugin");
  std::filesystem::copy_file(QEL_TEST_PLUGIN_DIR + PluginFile("FaultPlugin"), plugin);
  const RunResult result = runner.Run({"-w", folder + "/", "Crash", PluginFile("FaultPlugin")});
  EXPECT_EQ(result.exitStatus, 1000 + SIGSEGV);

  const std::string start =
      "QelRunPluginService: run ended by signal SIGSEGV in RequestService of plugin [";
  const size_t at = result.err.find(start);
  ASSERT_NE(at, std::string::npos) << result.err;
  const size_t end = result.err.find('\n', at);
  ASSERT_NE(end, std::string::npos);
  const std::string line = result.err.substr(at, end + 1 - at);
  EXPECT_LE(line.size(), 1024u);
  ASSERT_EQ(line.substr(line.size() - 2), "]\n");
  const std::string shown = line.substr(start.size(), line.size() - start.size() - 2);
  ASSERT_LT(shown.size(), plugin.size());
  EXPECT_EQ(shown, plugin.substr(0, shown.size()));
  EXPECT_NE(static_cast<unsigned char>(plugin[shown.size()]) & 0xC0, 0x80)
      << "cut inside a character";
}

TEST(RunEndTest, OutputThatCannotBeWrittenIsNoSuccess) {
  struct Case {
    std::string what;
    ProgramRunner::Output output;
    std::string code;  // the service's return code
    int exitStatus;
    std::string reason;
  } cases[] = {
      {"full device, service code 0", ProgramRunner::Output::kFullDevice, "0", 74,
       "No space left on device"},
      {"full device, service code 3", ProgramRunner::Output::kFullDevice, "3", 3,
       "No space left on device"},
      {"closed pipe, service code 0", ProgramRunner::Output::kClosedPipe, "0", 74, "Broken pipe"},
      {"closed pipe, service code 5", ProgramRunner::Output::kClosedPipe, "5", 5, "Broken pipe"},
      // Closed by the caller before the start: no output reaches anyone. A
      // Windows program then has no standard output handle.
      {"closed, service code 0", ProgramRunner::Output::kClosed, "0", 74, "Bad file descriptor"},
      {"closed, service code 5", ProgramRunner::Output::kClosed, "5", 5, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    // The device and pipe errors are those of POSIX.
    if (kWindowsProgram && c.output != ProgramRunner::Output::kClosed) continue;
    SCOPED_TRACE(c.what);
    ProgramRunner runner;
    const RunResult result = runner.RunWithOutput(
        c.output, {"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"), "CODE=" + c.code});
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.err, "QelRunPluginService: standard output cannot be written: " + c.reason +
                              "\n");
    EXPECT_THAT(ErrorLines(runner),
                ::testing::ElementsAre(
                    "[qelRunPlugin]  (ERR) Standard output cannot be written: " + c.reason,
                    RunEndLine(c.exitStatus)));
  }
}

// The program catches SIGPIPE for its own writes; the processes a plugin
// starts must still begin with the disposition the caller gave: killed by
// SIGPIPE by default (yes ends quietly once head has gone), ignored when the
// caller ignores it.
TEST(RunEndTest, PluginChildrenStartWithTheCallersPipeSignal) {
  if (kWindowsProgram) GTEST_SKIP() << "no SIGPIPE on Windows";
  struct Case {
    std::string what;
    std::vector<std::string> launchPrefix;
    std::string status;  // of yes
  } cases[] = {
      {"default", {}, "141"},
      {"ignored by the caller", {"sh", "-c", "trap '' PIPE; exec \"$@\"", "sh"}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRunner runner;
    runner.SetLaunchPrefix(c.launchPrefix);
    const RunResult result = runner.Run(
        {"-w", TestPluginDir(), "ProducerStatus", PluginFile("ChildProcessPlugin"), "NONE",
         "STATUS"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.out, ::testing::EndsWith("\nSTATUS=" + c.status + "\n"));
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace qel_test
