// How a run ends: one line at the end of its log says how, and agrees with
// the exit status. A run that goes wrong never reads as success, its ERR
// line says what happened, and a line on standard error says it too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace qel_test
