// The operator's time limit on a plugin (QEL_RUN_TIME_LIMIT): a plugin that
// hangs anywhere ends the run with status 124 and a report naming the step;
// one that finishes keeps its own result; a bad value runs nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/e2e/run_end_line.h"
#include "tests/log_lines.h"

namespace qel_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> ErrorLines(const ProgramRunner& runner) {
  std::vector<std::string> errors;
  for (const std::string& line : runner.LogLines()) {
    if (line.find("(ERR)") != std::string::npos) errors.push_back(line);
  }
  return errors;
}

TEST(TimeLimitTest, PluginHungInAnyStepEndsTheRunWith124) {
  struct Case {
    std::string step;   // where HangPlugin hangs
    std::string words;  // how the report names it
  } cases[] = {
      {"Load", " (while loading)"},
      {"Initialize", " (in Initialize)"},
      {"RequestService", " (in RequestService)"},
      {"Release", " (in Release)"},
      {"Unload", " (while unloading)"},
  };
  const std::string plugin = TestPluginDir() + PluginFile("HangPlugin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ProgramRunner runner;
    runner.SetEnvironment("QEL_RUN_TIME_LIMIT", "1");
    runner.SetEnvironment("QEL_TEST_HANG_STEP", c.step);
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "Backup", PluginFile("HangPlugin"), "A=1", "A"});

    EXPECT_EQ(result.exitStatus, 124);
    const std::string what = "plugin [" + plugin + "] did not finish within 1 s" + c.words;
    EXPECT_THAT(ErrorLines(runner), ElementsAre("[qelRunPlugin]  (ERR) Run stopped: " + what));
    ASSERT_FALSE(runner.LogLines().empty());
    EXPECT_EQ(runner.LogLines().back(), "[qelRunPlugin]  (ERR) Run stopped: " + what);
    EXPECT_THAT(runner.ReadLog(), ::testing::EndsWith(what + "\r\n"));  // a whole line
    EXPECT_EQ(result.err, "QelRunPluginService: run stopped: " + what + "\n");
    // The four echo lines, and not the fifth.
    EXPECT_EQ(result.out, "Service use = Backup\nPlugin use = " + plugin +
                              "\nService use parameters = A=1\nService returns parameter = A\n");
  }
}

TEST(TimeLimitTest, PluginThatFinishesKeepsItsOwnResult) {
  struct Case {
    std::string limit;
    std::string plugin;
    std::string service;
    std::string parameters;
    int exitStatus;
    std::string printed;
  } cases[] = {
      {"30", "HangPlugin", "Backup", "A=1", 0, "A=1"},
      {"60", "TestPlugin", "Respond", "CODE=3 VALUE=kept", 3, "VALUE=kept"},
      {"604800", "TestPlugin", "Respond", "CODE=0 VALUE=kept", 0, "VALUE=kept"},
      {"", "TestPlugin", "Respond", "CODE=5 VALUE=kept", 5, "VALUE=kept"},  // empty: no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit + " " + c.plugin);
    ProgramRunner runner;
    runner.SetEnvironment("QEL_RUN_TIME_LIMIT", c.limit);
    const std::string returns = c.printed.substr(0, c.printed.find('='));
    const RunResult result = runner.Run(
        {"-w", TestPluginDir(), c.service, PluginFile(c.plugin), c.parameters, returns});
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, ::testing::EndsWith("\n" + c.printed + "\n"));
    std::vector<std::string> log = runner.LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_THAT(log.back(), RunEndLine(c.exitStatus));
    log.pop_back();
    EXPECT_THAT(log.back(), HasSubstr("(DEBUG) End RunServicePlugin"));
    EXPECT_THAT(log, ::testing::Each(::testing::Not(HasSubstr("(ERR)"))));
  }
}

// The limit's thread takes no part in a stop request or a fault: the report
// and the status are those of a run without a limit.
TEST(TimeLimitTest, SignalsEndARunUnderALimitAsBefore) {
  if (QEL_E2E_WINDOWS_BITS != 0) GTEST_SKIP() << "POSIX signals";
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ProgramRunner runner;
    runner.SetEnvironment("QEL_RUN_TIME_LIMIT", "600");
    const std::string ready = runner.root() + "/ready";
    runner.SignalWhenReady(ready, signal);
    const RunResult result = runner.Run({"-w", TestPluginDir(), "WaitForSignal",
                                         PluginFile("FaultPlugin"), "READY=" + ready});
    EXPECT_EQ(result.exitStatus, 1000 + signal);
    const std::string cause = signal == SIGTERM ? "signal SIGTERM" : "signal SIGINT";
    EXPECT_THAT(ErrorLines(runner),
                ElementsAre("[qelRunPlugin]  (ERR) Run ended by " + cause +
                            " in RequestService of plugin [" + TestPluginDir() +
                            PluginFile("FaultPlugin") + "]"));
  }
}

TEST(TimeLimitTest, BadValueIsARejectedCommandLine) {
  const std::string cases[] = {
      "0", "00", "-1", "+1", "1.5", " 1", "1 ", "1x", "0x10", "1e3", "30s",
      "604801", "4294967297", "99999999999999999999999999999999",
  };
  for (const std::string& value : cases) {
    SCOPED_TRACE("[" + value + "]");
    ProgramRunner runner;
    runner.SetEnvironment("QEL_RUN_TIME_LIMIT", value);
    runner.SetEnvironment("QEL_TEST_HANG_STEP", "Load");  // loading it would hang
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "Backup", PluginFile("HangPlugin")});

    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.out, "");
    const std::string error = "QEL_RUN_TIME_LIMIT [" + value +
                              "] is not a whole number of seconds from 1 to 604800";
    EXPECT_EQ(result.err, "QelRunPluginService error: " + error + ".\n");
    const std::vector<std::string> log = runner.LogLines();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_THAT(log[0], ::testing::StartsWith("[qelRunPlugin]  (DEBUG) Call "));
    EXPECT_EQ(log[1], "[qelRunPlugin]  (ERR) QelRunPluginService error: " + error + ".");
    EXPECT_EQ(log[2], "[qelRunPlugin]  (ERR) Parse Failed");
    EXPECT_THAT(log[3], RunEndLine(kRejectedRunStatus));
  }
}

// A plugin that ends, by exit() or by returning, right at the deadline: the
// run ends one way, said once. Whatever comes first, the limit or the
// plugin's end, the other writes nothing; the log's last line and the status
// agree; and a plugin that finished is never one that did not. The plugin
// ends from 1.6 ms to 0.1 ms before the limit would from its loading, about
// where the limit's start lies.
TEST(TimeLimitTest, RunsEndingAtTheDeadlineEndOnce) {
  if (QEL_E2E_WINDOWS_BITS != 0) GTEST_SKIP() << "RunEndPlugin is a POSIX plugin";
  const std::string plugin = TestPluginDir() + PluginFile("RunEndPlugin");
  int stopped = 0;
  int wrong = 0;
  for (const std::string service : {"ExitNearDeadline", "ReturnNearDeadline"}) {
    for (int early = 1600; early > 0; early -= 100) {
      ProgramRunner runner;
      runner.SetEnvironment("QEL_RUN_TIME_LIMIT", "1");
      const RunResult result =
          runner.Run({"-w", TestPluginDir(), service, PluginFile("RunEndPlugin"),
                      "EARLY_US=" + std::to_string(early)});
      std::vector<std::string> ends;
      for (const std::string& line : runner.LogLines()) {
        if (line.find(") Run ") != std::string::npos) ends.push_back(line);
      }
      const std::string last = LogMessages(runner.ReadLog()).back();
      bool right = ends.size() == 1 && ends[0] == last;
      if (result.exitStatus == 124) {
        ++stopped;
        // The step it was in: a plugin outside every step had finished.
        right = right && std::regex_search(last, std::regex("did not finish within 1 s \\(.+\\)$"));
      } else if (service == "ExitNearDeadline") {
        right = right && result.exitStatus == 70 &&
                last == "[qelRunPlugin]  (ERR) Run ended by exit(0) in RequestService of plugin [" +
                            plugin + "]";
      } else {
        right = right && result.exitStatus == 0 && ::testing::Matches(RunEndLine(0))(last);
      }
      if (!right) {
        ++wrong;
        ADD_FAILURE() << service << " " << early << " us early: status " << result.exitStatus
                      << ", log ends:\n"
                      << ::testing::PrintToString(ends);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  RecordProperty("stopped_by_the_limit", stopped);
}

// A plugin that closes standard output and writes on to descriptor 1: the
// files the report opens never take that descriptor, so none of the
// plugin's bytes reach the log.
TEST(TimeLimitTest, PluginWritingToClosedOutputNeverReachesTheLog) {
  if (QEL_E2E_WINDOWS_BITS != 0) GTEST_SKIP() << "RunEndPlugin is a POSIX plugin";
  int reached = 0;
  for (int run = 0; run < 8; ++run) {
    ProgramRunner runner;
    runner.SetEnvironment("QEL_RUN_TIME_LIMIT", "1");
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "WriteToClosedOutput", PluginFile("RunEndPlugin")});
    EXPECT_EQ(result.exitStatus, 124);
    if (runner.ReadLog().find("RunEndPlugin output") != std::string::npos) ++reached;
    EXPECT_THAT(LogMessages(runner.ReadLog()).back(), HasSubstr("(ERR) Run stopped: plugin ["));
  }
  EXPECT_EQ(reached, 0);
}

}  // namespace
}  // namespace qel_test
