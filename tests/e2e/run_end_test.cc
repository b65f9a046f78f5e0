// How a run ends: one line at the end of its log says how, and agrees with
// the exit status. A run that goes wrong never reads as success, its ERR
// line says what happened, and a line on standard error says it too.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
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

// The lines of log file `n` that say how a run ended: a report, or the
// line of a run the program ended itself.
std::vector<std::string> EndLines(const ProgramRunner& runner, int n = 1) {
  std::vector<std::string> ends;
  for (const std::string& line : LogMessages(runner.ReadLog(n))) {
    if (line.find(") Run ended ") != std::string::npos ||
        line.find(") Run stopped: ") != std::string::npos) {
      ends.push_back(line);
    }
  }
  return ends;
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

// Every other signal whose default action ends the process: a scheduler's
// or a limit's (SIGXCPU, SIGXFSZ, SIGALRM), or any a caller may send.
std::vector<PluginFault> OtherEndingSignals() {
  std::vector<PluginFault> faults;
  const auto add = [&faults](const std::string& name, int number) {
    faults.push_back(
        {"Stopped" + name, "WaitForSignal", "RequestService", number, "signal SIG" + name});
  };
  add("QUIT", SIGQUIT);
  add("TRAP", SIGTRAP);
  add("SYS", SIGSYS);
  add("XCPU", SIGXCPU);
  add("XFSZ", SIGXFSZ);
  add("USR1", SIGUSR1);
  add("USR2", SIGUSR2);
  add("ALRM", SIGALRM);
  add("VTALRM", SIGVTALRM);
  add("PROF", SIGPROF);
  add("IO", SIGIO);
  add("PWR", SIGPWR);
  add("STKFLT", SIGSTKFLT);
  add("RTMIN+0", SIGRTMIN);
  add("RTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN), SIGRTMAX);
  for (PluginFault& fault : faults) {
    for (char& ch : fault.name) {
      if (ch == '+') ch = '_';
    }
  }
  return faults;
}

INSTANTIATE_TEST_SUITE_P(
    RunEndSignalTest, PluginFaultTest, ::testing::ValuesIn(OtherEndingSignals()),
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

// Every run the program ends itself ends its log with one line: the exit
// status the process ends with, ERR unless it is 0, the run's duration and
// its process id.
TEST(RunEndTest, EveryRunEndsWithItsStatusDurationAndProcess) {
  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    int status;  // as the program states it; the runner sees its low byte
  } cases[] = {
      {"a service that answers 0", {"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin")}, 0},
      {"a service that answers 2",
       {"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"), "CODE=2"},
       2},
      {"a plugin never called", {"-w", TestPluginDir(), "Echo", "NoSuchPlugin.so"}, 127},
      {"a rejected command line", {"Echo"}, kRejectedRunStatus},
      {"help", {"-h", "Echo", "Plugin"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRunner runner;
    const RunResult result = runner.Run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status & 0xFF);
    const std::vector<std::string> log = runner.LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log.back(), RunEndLine(c.status));
    EXPECT_EQ(EndLines(runner).size(), 1u);
    ExpectLastLineWhole(runner);
  }
}

// The process id the line gives is the run's own, as its plugin sees it.
TEST(RunEndTest, EndLineNamesTheRunsProcess) {
  if (kWindowsProgram) GTEST_SKIP() << "RunEndPlugin is a POSIX plugin";
  ProgramRunner runner;
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), "ProcessId", PluginFile("RunEndPlugin"), "NONE", "PID"});
  EXPECT_EQ(result.exitStatus, 0);
  const size_t at = result.out.rfind("\nPID=");
  ASSERT_NE(at, std::string::npos) << result.out;
  const std::string pid = result.out.substr(at + 5, result.out.size() - at - 6);
  EXPECT_THAT(runner.LogLines().back(), ::testing::EndsWith(" ms (pid " + pid + ")"));
}

// A process the plugin forks shares the program's handlers but not its run:
// its exit and its signals are its own, and the run ends as if it had none.
TEST(RunEndTest, ForkedChildKeepsItsOwnEnd) {
  if (kWindowsProgram) GTEST_SKIP() << "no fork on Windows";
  struct Case {
    std::string parameters;
    std::string child;  // how the plugin saw it end
  } cases[] = {
      {"HOW=exit CODE=0", "exit 0"},
      {"HOW=exit CODE=3", "exit 3"},
      {"HOW=exec", "exit 127"},  // the exec failed
      {"HOW=term", "signal 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    ProgramRunner runner;
    const RunResult result = runner.Run(
        {"-w", TestPluginDir(), "Fork", PluginFile("RunEndPlugin"), c.parameters, "CHILD"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.out, ::testing::EndsWith("\nCHILD=" + c.child + "\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(ErrorLines(runner), ::testing::ElementsAre());
    EXPECT_THAT(EndLines(runner), ::testing::ElementsAre(RunEndLine(0)));
  }
}

// exit() from a thread the plugin left running is the plugin's, even after
// Release and the unload: here it comes while the program's thread waits for
// the log set, which the plugin holds. The service had answered 5; the run
// never finished, and says so.
TEST(RunEndTest, ExitFromAPluginThreadAfterReleaseIsThePlugins) {
  if (kWindowsProgram) GTEST_SKIP() << "RunEndPlugin is a POSIX plugin";
  ProgramRunner runner;
  const std::string plugin = TestPluginDir() + PluginFile("RunEndPlugin");
  const std::string log = runner.root() + "/log/";
  const RunResult result = runner.Run(
      {"-w", TestPluginDir(), "ExitAfterRelease", PluginFile("RunEndPlugin"),
       "LOCK=" + log + "qelRunPluginService.log.lock LOG=" + log + "1_qelRunPluginService.log",
       "ANSWER"});
  EXPECT_EQ(result.exitStatus, 70);
  const std::string what = "exit(0) outside the plugin [" + plugin + "]";
  EXPECT_EQ(result.err, "QelRunPluginService: run ended by " + what + "\n");
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 4) << result.out;
  EXPECT_THAT(EndLines(runner),
              ::testing::ElementsAre("[qelRunPlugin]  (ERR) Run ended by " + what));
  EXPECT_EQ(LogMessages(runner.ReadLog()).back(), "[qelRunPlugin]  (ERR) Run ended by " + what);
}

// Threads that call exit() as the program's thread crashes: one report
// claims the run's end, the others write nothing, and the status is the one
// that report gives.
TEST(RunEndTest, ReportsRacingForTheEndWriteOneLine) {
  if (kWindowsProgram) GTEST_SKIP() << "RunEndPlugin is a POSIX plugin";
  const std::string plugin = TestPluginDir() + PluginFile("RunEndPlugin");
  const std::string where = " in RequestService of plugin [" + plugin + "]";
  int wrong = 0;
  for (int run = 0; run < 10; ++run) {
    ProgramRunner runner;
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "ExitRace", PluginFile("RunEndPlugin"), "THREADS=4"});
    const std::vector<std::string> ends = EndLines(runner);
    const std::string expected = result.exitStatus == 70               ? "exit(0)"
                                 : result.exitStatus == 1000 + SIGSEGV ? "signal SIGSEGV"
                                                                       : "?";
    const std::string line = "[qelRunPlugin]  (ERR) Run ended by " + expected + where;
    const bool right = ends.size() == 1 && ends[0] == line &&
                       LogMessages(runner.ReadLog()).back() == line &&
                       result.err == "QelRunPluginService: run ended by " + expected + where + "\n";
    if (!right) {
      ++wrong;
      ADD_FAILURE() << "status " << result.exitStatus << ", log ends:\n"
                    << ::testing::PrintToString(ends) << "\nstandard error:\n"
                    << result.err;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A plugin that calls exit() has its output flushed before the report, as
// exit itself would have flushed it: standard error and output are one file
// here, in the order they were written.
TEST(RunEndTest, OutputOfAnExitingPluginComesBeforeTheReport) {
  if (kWindowsProgram) GTEST_SKIP() << "a POSIX shell joins the two streams";
  ProgramRunner runner;
  runner.SetLaunchPrefix({"sh", "-c", "exec \"$@\" 2>&1", "sh"});
  const RunResult result = runner.Run(
      {"-w", TestPluginDir(), "Exit", PluginFile("FaultPlugin"), "STEP=RequestService CODE=0"});
  EXPECT_EQ(result.exitStatus, 70);
  EXPECT_THAT(result.out, ::testing::EndsWith("\nFaultPlugin exits\nQelRunPluginService: run "
                                              "ended by exit(0) in RequestService of plugin [" +
                                              TestPluginDir() + PluginFile("FaultPlugin") + "]\n"));
}

// SIGXCPU, as a soft CPU limit (ulimit -t, systemd's LimitCPU=, cron's
// limits) sends it to a plugin that spins: reported like a stop request,
// with the signal's own status.
TEST(RunEndTest, SoftCpuLimitIsReported) {
  if (kWindowsProgram) GTEST_SKIP() << "POSIX resource limits";
  ProgramRunner runner;
  runner.SetLaunchPrefix({"sh", "-c", "ulimit -St 1 && exec \"$@\"", "sh"});
  const RunResult result = runner.Run({"-w", TestPluginDir(), "Spin", PluginFile("RunEndPlugin")});
  EXPECT_EQ(result.exitStatus, 1000 + SIGXCPU);
  const std::string what = "signal SIGXCPU in RequestService of plugin [" + TestPluginDir() +
                           PluginFile("RunEndPlugin") + "]";
  EXPECT_THAT(EndLines(runner),
              ::testing::ElementsAre("[qelRunPlugin]  (ERR) Run ended by " + what));
  EXPECT_EQ(result.err, "QelRunPluginService: run ended by " + what + "\n");
}

// The report goes to the file the lock file records, created again when the
// operator has deleted it; else, and whatever another user has put at the
// lock file's path, to the program log's own file. It never waits.
TEST(RunEndTest, ReportFindsItsFileWhateverTheSetHolds) {
  struct Case {
    std::string what;
    std::string setup;  // shell commands in the log folder
    int reportFile;     // the file that then holds the report
    bool posixOnly;
  } cases[] = {
      {"the recorded file deleted", "printf '0000000002\\n' > qelRunPluginService.log.lock", 2,
       false},
      // The run's own lines pass over the folder and move the set on to file 3.
      {"a folder at the recorded file's path",
       "printf '0000000002\\n' > qelRunPluginService.log.lock && mkdir 2_qelRunPluginService.log",
       3, false},
      {"a FIFO at the lock file's path", "mkfifo qelRunPluginService.log.lock", 1, true},
      {"a link at the lock file's path",
       "printf '0000000003\\n' > record && ln -s record qelRunPluginService.log.lock", 1, true},
      {"a folder at the lock file's path", "mkdir qelRunPluginService.log.lock", 1, false},
  };
  struct Ending {
    std::string service;  // of FaultPlugin; Hang: HangPlugin under a limit of 1 s
    int exitStatus;
    std::string words;  // what the report says
    bool posixOnly;
  } endings[] = {
      {"Hang", 124, "stopped: plugin [", false},
      {"Crash", 1000 + SIGSEGV, "ended by signal SIGSEGV in RequestService", true},
      {"WaitForSignal", 1000 + SIGTERM, "ended by signal SIGTERM in RequestService", true},
  };
  for (const Case& c : cases) {
    for (const Ending& ending : endings) {
      if (kWindowsProgram && (c.posixOnly || ending.posixOnly)) continue;
      SCOPED_TRACE(c.what + ", " + ending.service);
      ProgramRunner runner;
      ASSERT_EQ(std::system(("cd '" + runner.root() + "/log' && " + c.setup).c_str()), 0);
      std::vector<std::string> arguments = {"-w", TestPluginDir(), ending.service,
                                            PluginFile("FaultPlugin")};
      if (ending.service == "Hang") {
        runner.SetEnvironment("QEL_RUN_TIME_LIMIT", "1");
        runner.SetEnvironment("QEL_TEST_HANG_STEP", "RequestService");
        arguments[3] = PluginFile("HangPlugin");
      } else if (ending.service == "WaitForSignal") {
        const std::string ready = runner.root() + "/ready";
        arguments.push_back("READY=" + ready);
        runner.SignalWhenReady(ready, SIGTERM);
      }
      const RunResult result = runner.Run(arguments);
      EXPECT_EQ(result.exitStatus, ending.exitStatus);
      const std::vector<std::string> ends = EndLines(runner, c.reportFile);
      ASSERT_EQ(ends.size(), 1u);
      EXPECT_THAT(ends[0], HasSubstr("(ERR) Run " + ending.words));
      for (int other = 1; other <= 3; ++other) {
        if (other != c.reportFile) {
          EXPECT_EQ(EndLines(runner, other).size(), 0u) << other;
        }
      }
      EXPECT_THAT(result.err, HasSubstr("QelRunPluginService: run " + ending.words));
    }
  }
}

// Once the run's last line is written, the process ends with the status it
// states: a plugin kept loaded that calls exit() as the process ends, in its
// destructor or from a thread the destructor starts, changes nothing.
TEST(RunEndTest, ExitStatusIsTheOneTheLastLineStates) {
  if (kWindowsProgram) GTEST_SKIP() << "RunEndPlugin is a POSIX plugin";
  for (const std::string parameters :
       {"HOW=destructor CODE=0", "HOW=destructor CODE=3", "HOW=thread CODE=0"}) {
    SCOPED_TRACE(parameters);
    ProgramRunner runner;
    const RunResult result = runner.Run(
        {"-w", TestPluginDir(), "ExitAtTheEnd", PluginFile("RunEndPlugin"), parameters, "ANSWER"});
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_THAT(EndLines(runner), ::testing::ElementsAre(RunEndLine(5)));
    EXPECT_THAT(runner.LogLines().back(), RunEndLine(5));
    EXPECT_EQ(result.err, "");
  }
}

// A thread of a plugin kept loaded calls exit(0) around the run's end, from
// just after Release on: whichever claims the end, the exit status is the
// one the log's last line states.
TEST(RunEndTest, ThreadExitAroundTheEndAgreesWithTheLastLine) {
  if (kWindowsProgram) GTEST_SKIP() << "RunEndPlugin is a POSIX plugin";
  int wrong = 0;
  for (int run = 0; run < 20; ++run) {
    ProgramRunner runner;
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "ExitAfterRelease", PluginFile("RunEndPlugin"),
                    "DELAY_US=" + std::to_string(run * 100), "ANSWER"});
    const std::vector<std::string> ends = EndLines(runner);
    const bool agrees =
        ends.size() == 1 && LogMessages(runner.ReadLog()).back() == ends[0] &&
        (result.exitStatus == 70
             ? ends[0].rfind("[qelRunPlugin]  (ERR) Run ended by exit(0) ", 0) == 0
             : result.exitStatus == 5 && ::testing::Matches(RunEndLine(5))(ends[0]));
    if (!agrees) {
      ++wrong;
      ADD_FAILURE() << "status " << result.exitStatus << ", log ends:\n"
                    << ::testing::PrintToString(ends);
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Standard error is a pipe that nobody reads, and it is full: the report's
// line there is dropped rather than keep the process from its end, by the
// time limit or a stop request. The log has the report.
TEST(RunEndTest, FullStandardErrorNeverHoldsTheEnd) {
  struct Case {
    std::string what;
    int signal;  // sent once standard error is full; 0: a time limit of 1 s
    int exitStatus;
    std::string words;
  } cases[] = {
      {"the time limit", 0, 124, "(ERR) Run stopped: plugin ["},
      {"a stop request", SIGTERM, 1000 + SIGTERM,
       "(ERR) Run ended by signal SIGTERM in RequestService of plugin ["},
  };
  for (const Case& c : cases) {
    if (kWindowsProgram && c.signal != 0) continue;  // POSIX signals
    SCOPED_TRACE(c.what);
    ProgramRunner runner;
    const std::string ready = runner.root() + "/ready";
    if (c.signal == 0) {
      runner.SetEnvironment("QEL_RUN_TIME_LIMIT", "1");
    } else {
      runner.SignalWhenReady(ready, c.signal);
    }
    const RunResult result = runner.RunWithOutput(
        ProgramRunner::Output::kErrorToUnreadPipe,
        {"-w", TestPluginDir(), "FloodStandardError", PluginFile("FaultPlugin"),
         "READY=" + ProgramPath(ready)});
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    const std::vector<std::string> ends = EndLines(runner);
    ASSERT_EQ(ends.size(), 1u) << ::testing::PrintToString(ends);
    EXPECT_THAT(ends[0], HasSubstr(c.words));
  }
}

// As the first process of a pid namespace (a container started without an
// init), which drops a signal whose action is the default, a signal still
// ends the run where it came, with 128 + its number, after its report: the
// plugin never answers, nothing follows the report.
TEST(RunEndTest, SignalEndsTheRunOfTheFirstProcessOfANamespace) {
  if (kWindowsProgram) GTEST_SKIP() << "POSIX signals";
  const std::vector<std::string> unshare = {"unshare", "--user", "--map-root-user", "--pid",
                                            "--fork"};
  if (std::system("unshare --user --map-root-user --pid --fork true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no pid namespace for this user here (unshare --user --pid)";
  }
  const std::string plugin = TestPluginDir() + PluginFile("RunEndPlugin");
  for (const int number : {SIGTERM, SIGUSR1, SIGSEGV}) {
    SCOPED_TRACE(number);
    ProgramRunner runner;
    runner.SetLaunchPrefix(unshare);
    const RunResult result = runner.Run({"-w", TestPluginDir(), "Raise", PluginFile("RunEndPlugin"),
                                         "SIGNAL=" + std::to_string(number)});
    EXPECT_EQ(result.exitStatus, 128 + number);
    const std::string report = "[qelRunPlugin]  (ERR) Run ended by signal " +
                               std::string(number == SIGTERM   ? "SIGTERM"
                                           : number == SIGUSR1 ? "SIGUSR1"
                                                               : "SIGSEGV") +
                               " in RequestService of plugin [" + plugin + "]";
    EXPECT_THAT(EndLines(runner), ::testing::ElementsAre(report));
    EXPECT_EQ(runner.LogLines().back(), report);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 4) << result.out;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until no process holds the lock on the file at `path` (flock);
// false after a minute.
bool WaitForLockFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = false;
  for (int wait = 0; wait < 600 && !free; ++wait) {
    free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!free) usleep(100 * 1000);
  }
  close(fd);
  return free;
}

// A process the plugin forked that returns into the program is not the run:
// it ends there, having printed, logged and waited for nothing, and the run
// ends as if it had none. daemon() ends the caller's own process itself
// (_exit(0) in the C library): no line says how that run ended.
TEST(RunEndTest, ForkedProcessReturningIntoTheProgramEndsThere) {
  if (kWindowsProgram) GTEST_SKIP() << "no fork on Windows";
  struct Case {
    std::string how;
    std::string timeLimit;  // QEL_RUN_TIME_LIMIT; empty for none
  } cases[] = {{"fork", ""}, {"fork", "30"}, {"daemon", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how + " " + c.timeLimit);
    ProgramRunner runner;
    if (!c.timeLimit.empty()) runner.SetEnvironment("QEL_RUN_TIME_LIMIT", c.timeLimit);
    const std::string held = runner.root() + "/held";
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "ForkReturns", PluginFile("RunEndPlugin"),
                    "HOW=" + c.how + " HELD=" + held, "FORKED"});
    ASSERT_TRUE(WaitForLockFree(held)) << "the forked process still runs";
    EXPECT_EQ(result.exitStatus, 0);
    // Read again: the forked process may have written after the run's end.
    const std::string out = ReadFile(runner.root() + "/stdout");
    EXPECT_EQ(ReadFile(runner.root() + "/stderr"), "");
    const std::vector<std::string> log = runner.LogLines();
    if (c.how == "daemon") {
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
      EXPECT_THAT(EndLines(runner), ::testing::ElementsAre());
      EXPECT_THAT(log, ::testing::Not(::testing::Contains(HasSubstr("End RunServicePlugin"))));
    } else {
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5) << out;
      EXPECT_THAT(out, ::testing::EndsWith("\nFORKED=yes\n"));
      EXPECT_THAT(EndLines(runner), ::testing::ElementsAre(RunEndLine(0)));
      EXPECT_THAT(log.back(), RunEndLine(0));
      EXPECT_EQ(std::count_if(log.begin(), log.end(),
                              [](const std::string& line) {
                                return line.find("End RunServicePlugin") != std::string::npos;
                              }),
                1);
    }
  }
}

// A plugin that leaves no descriptor free: the report, and the line of a run
// the program ends itself, still reach the log.
TEST(RunEndTest, LastLineComesWhenThePluginUsedUpEveryDescriptor) {
  if (kWindowsProgram) GTEST_SKIP() << "RunEndPlugin is a POSIX plugin";
  const std::string plugin = TestPluginDir() + PluginFile("RunEndPlugin");
  struct Case {
    std::string then;
    int exitStatus;
    ::testing::Matcher<const std::string&> last;
  } cases[] = {
      {"crash", 1000 + SIGSEGV,
       ::testing::StrEq("[qelRunPlugin]  (ERR) Run ended by signal SIGSEGV in RequestService of "
                        "plugin [" +
                        plugin + "]")},
      {"return", 2, RunEndLine(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    ProgramRunner runner;
    // A limit the plugin reaches at once, whatever this machine's is.
    runner.SetLaunchPrefix({"sh", "-c", "ulimit -n 256 && exec \"$@\"", "sh"});
    // A sanitized build's leak check, as the process ends, could not open
    // its suppressions either.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    runner.SetEnvironment("ASAN_OPTIONS",
                          std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
    const RunResult result = runner.Run(
        {"-w", TestPluginDir(), "UseUpDescriptors", PluginFile("RunEndPlugin"), "THEN=" + c.then});
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_THAT(EndLines(runner), ::testing::ElementsAre(c.last));
    EXPECT_THAT(runner.LogLines().back(), c.last);
  }
}

// What a plugin leaves set when it is unloaded (a signal handler, an
// alternate signal stack in its own memory, a signal blocked) is the
// program's again: a stop request that comes once the plugin is gone, while
// the program waits to write its fifth line, is reported as such, and a
// process the plugin started that ends then changes nothing.
TEST(RunEndTest, StopRequestAfterTheUnloadFindsTheProgramsHandlers) {
  if (kWindowsProgram) GTEST_SKIP() << "RunEndPlugin is a POSIX plugin";
  const std::string plugin = TestPluginDir() + PluginFile("RunEndPlugin");
  const std::string what = "signal SIGTERM outside the plugin [" + plugin + "]";
  for (const std::string left : {"handler", "stack", "child", "mask"}) {
    SCOPED_TRACE(left);
    ProgramRunner runner;
    const std::string ready = runner.root() + "/ready";
    runner.SignalWhenReady(ready, SIGTERM);
    const RunResult result =
        runner.RunWithOutput(ProgramRunner::Output::kUnreadPipe,
                             {"-w", TestPluginDir(), "LeaveBehind", PluginFile("RunEndPlugin"),
                              "WHAT=" + left + " READY=" + ready});
    EXPECT_EQ(result.exitStatus, 1000 + SIGTERM);
    EXPECT_THAT(EndLines(runner),
                ::testing::ElementsAre("[qelRunPlugin]  (ERR) Run ended by " + what));
    EXPECT_EQ(result.err, "QelRunPluginService: run ended by " + what + "\n");
  }
}

// A run that crosses a change of daylight saving time stamps its last line
// with the new offset, as the log stamps every other line.
TEST(RunEndTest, LastLineStampFollowsAChangeOfDaylightSavingTime) {
  if (kWindowsProgram) GTEST_SKIP() << "a POSIX time zone rule";
  // A zone at UTC that moves to daylight saving time 2 s from now, on this
  // day of the year (from 0, leap days counted), and back half a year later.
  const time_t change = std::time(nullptr) + 2;
  struct tm utc = {};
  gmtime_r(&change, &utc);
  char zone[64];
  std::snprintf(zone, sizeof(zone), "STD0DST,%d/%02d:%02d:%02d,%d/0", utc.tm_yday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, (utc.tm_yday + 180) % 365);
  ProgramRunner runner;
  runner.SetEnvironment("TZ", zone);
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), "WaitForOffsetChange", PluginFile("RunEndPlugin")});
  EXPECT_EQ(result.exitStatus, 0);
  const std::string log = runner.ReadLog();
  std::vector<std::string> stamps;
  for (size_t start = 0; start < log.size(); start = log.find("\r\n", start) + 2) {
    stamps.push_back(log.substr(start, 17));
  }
  ASSERT_GE(stamps.size(), 2u);
  // The line before the last was written after the change.
  EXPECT_GE(stamps.back(), stamps[stamps.size() - 2]) << log;
}

// A stop request as soon as the program catches it, before its log is open:
// the report reaches the log set, not only standard error.
TEST(RunEndTest, StopRequestInTheFirstMomentsIsLogged) {
  if (kWindowsProgram) GTEST_SKIP() << "POSIX signals";
  int reported = 0;
  int lost = 0;
  for (int run = 0; run < 20; ++run) {
    ProgramRunner runner;
    runner.SignalWhenCaught(SIGTERM);
    const RunResult result = runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin")});
    if (result.err.find("QelRunPluginService: run ended by signal SIGTERM") == std::string::npos) {
      continue;  // the request came when the run had ended
    }
    ++reported;
    const std::vector<std::string> ends = EndLines(runner);
    if (ends.size() != 1 ||
        ends[0].find("(ERR) Run ended by signal SIGTERM") == std::string::npos) {
      ++lost;
    }
  }
  EXPECT_GT(reported, 0);
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace qel_test
