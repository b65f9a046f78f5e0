// The program's log set when a plugin moves or closes what the log relies
// on: the report of how a run ended lands in the set's newest file of the
// program's own installation, and no log file takes standard output's place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/log_lines.h"

namespace qel_test {
namespace {

using ::testing::HasSubstr;

constexpr bool kWindowsProgram = QEL_E2E_WINDOWS_BITS != 0;
// A crash's exit status: the signal (as the runner reports it), or the low
// byte of the exception code 0xC0000005 that Wine hands on.
constexpr int kCrashStatus = kWindowsProgram ? 5 : 1000 + SIGSEGV;
constexpr size_t kLogFileBytes = 3072 * 1024;

std::string Plugin() { return PluginFile("LogSetPlugin"); }

// The ERR line that ends a run crashed in RequestService of LogSetPlugin.
std::string CrashLine() {
  const std::string cause =
      kWindowsProgram ? "(ERR) Run ended by exception 0xC0000005" : "(ERR) Run ended by signal SIGSEGV";
  return "[qelRunPlugin]  " + cause;
}

bool HasCrashLine(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.rfind(CrashLine(), 0) == 0) return true;
  }
  return false;
}

// A plugin that makes another installation's bin/ the working directory and
// crashes: the report still goes to this installation's log.
TEST(ProgramLogSetTest, CrashReportIgnoresThePluginsWorkingDirectory) {
  ProgramRunner runner;
  ProgramRunner other("qel_e2e_other");
  const RunResult result = runner.Run({"-w", TestPluginDir(), "CrashElsewhere", Plugin(),
                                       "DIR=" + ProgramPath(other.root() + "/bin")});
  EXPECT_EQ(result.exitStatus, kCrashStatus);
  ASSERT_FALSE(runner.LogLines().empty());
  EXPECT_THAT(runner.LogLines().back(), ::testing::StartsWith(CrashLine()));
  EXPECT_FALSE(std::filesystem::exists(other.root() + "/log/1_qelRunPluginService.log"));
}

// The plugin's own logger moves the set on to file 2 and the plugin crashes:
// the report ends file 2, the newest, not the file the program last wrote.
TEST(ProgramLogSetTest, CrashReportGoesToTheSetsCurrentFile) {
  ProgramRunner runner;
  {
    // File 1 with 4,000 bytes of room: the program's lines before the call
    // fit, the plugin's 100 lines do not.
    std::ofstream file(runner.root() + "/log/1_qelRunPluginService.log", std::ios::binary);
    file << std::string(kLogFileBytes - 4000 - 2, 'x') << "\r\n";
  }
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), "LogThenCrash", Plugin(), "LINES=100"});
  EXPECT_EQ(result.exitStatus, kCrashStatus);
  const std::vector<std::string> second = LogMessages(runner.ReadLog(2));
  ASSERT_FALSE(second.empty());
  EXPECT_THAT(second.front(), HasSubstr("[LogSetPlugin]  (DEBUG) line "));
  EXPECT_THAT(second.back(), ::testing::StartsWith(CrashLine()));
  EXPECT_FALSE(HasCrashLine(runner.LogLines()));
}

// A plugin closes standard output when file 1 is one byte short of full:
// the program's next line opens file 2, which must not become descriptor 1,
// and the fifth output line then fails as any lost output does.
TEST(ProgramLogSetTest, ClosedStandardOutputIsNeverALogFile) {
  if (kWindowsProgram) GTEST_SKIP() << "POSIX descriptors";
  ProgramRunner runner;
  const RunResult result = runner.Run({"-w", TestPluginDir(), "CloseOutput", Plugin()});
  EXPECT_EQ(result.exitStatus, 74);
  EXPECT_EQ(result.out.find("QEL_PLUGIN_RESPONSE_MESSAGE="), std::string::npos);
  EXPECT_THAT(result.err, HasSubstr("standard output cannot be written"));
  EXPECT_EQ(runner.ReadLog(2).find("QEL_PLUGIN_RESPONSE_MESSAGE="), std::string::npos);
  EXPECT_THAT(runner.ReadLog(2), HasSubstr("(ERR) Standard output cannot be written"));
}

}  // namespace
}  // namespace qel_test
