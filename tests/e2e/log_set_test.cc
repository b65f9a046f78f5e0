// The program's log set when a plugin moves or closes what the log relies
// on: the report of how a run ended lands in the set's newest file of the
// program's own installation, a plugin's change of the working directory
// moves no log file, and no log file takes standard output's place. And
// when others spoil it: a lock held by another user delays a run little and
// never times a plugin out, an unusable lock file empties nothing, a
// file-size limit ends no run, and a log file the program may not open is
// named with the system's reason.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The lines of a text, without their line ends.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Fills log file n of `runner` to its limit with whole lines of `mark`.
void FillLogFile(const ProgramRunner& runner, int n, char mark) {
  std::ofstream file(runner.root() + "/log/" + std::to_string(n) + "_qelRunPluginService.log",
                     std::ios::binary);
  file << std::string(kLogFileBytes - 2, mark) << "\r\n";
}

// A plugin makes another installation's bin/ the working directory, whose
// log/ holds a full set with its own lock file; then its own logger writes
// lines, or the program's next lines move the set on. Every line goes to
// this installation's log; the other's files are neither written, emptied
// nor created.
TEST(ProgramLogSetTest, PluginsChangeOfWorkingDirectoryMovesNoLogFile) {
  const struct {
    const char* name;
    std::string parameters;  // after DIR=
    int runEndsIn;           // the log file that takes the run's last line
  } cases[] = {
      {"the plugin's logger", " LINES=5", 1},
      {"the program's logger", " LINES=0 SHORT=60", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRunner runner;
    ProgramRunner other("qel_e2e_other");
    std::vector<std::string> others;
    for (int n = 1; n <= 3; ++n) {
      FillLogFile(other, n, static_cast<char>('0' + n));
      others.push_back(other.ReadLog(n));
    }
    const std::string otherLock = other.root() + "/log/qelRunPluginService.log.lock";
    std::ofstream(otherLock, std::ios::binary) << "0000000001\n";
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "ChdirThenLog", Plugin(),
                    "DIR=" + ProgramPath(other.root() + "/bin") + c.parameters});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(other.ReadLog(n), others[n - 1]) << "file " << n;
    std::ifstream lock(otherLock, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lock), {}), "0000000001\n");
    EXPECT_FALSE(std::filesystem::exists(other.root() + "/qelRunPluginService.log.lock"));
    const std::string log = runner.ReadLog(1) + runner.ReadLog(2);
    for (int n = 1; n <= 5 && c.parameters == " LINES=5"; ++n) {
      EXPECT_THAT(log,
                  HasSubstr("[LogSetPlugin]  (DEBUG) line " + std::to_string(n) + " of 5\r\n"));
    }
    const std::vector<std::string> last = LogMessages(runner.ReadLog(c.runEndsIn));
    ASSERT_FALSE(last.empty());
    EXPECT_THAT(last.back(),
                ::testing::StartsWith("[qelRunPlugin]  (DEBUG) Run ended with status 0"));
  }
}

// Lines of 3,000 characters, the program's call line with a long argument
// and a plugin's line, are cut and end their lines: the lines after them
// start lines of their own.
TEST(ProgramLogSetTest, LongLineEndsWithItsLineEnd) {
  ProgramRunner runner;
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), "LongLine", Plugin(), "A=" + std::string(3000, 'a')});
  EXPECT_EQ(result.exitStatus, 0);
  const std::vector<std::string> lines = runner.LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("[qelRunPlugin]  (DEBUG) Call "));
  EXPECT_EQ(lines[0].size(), 1024u - 19 - 2);
  EXPECT_THAT(lines[1], ::testing::StartsWith("[qelRunPlugin]  (DEBUG) "));
  const auto cut = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("[LogSetPlugin]  (ERR) ", 0) == 0;
  });
  ASSERT_NE(cut, lines.end());
  // 1,024 bytes: a time stamp of 19, the text, CR LF.
  EXPECT_EQ(*cut, "[LogSetPlugin]  (ERR) " + std::string(1024 - 19 - 2 - 22, 'y'));
  ASSERT_NE(cut + 1, lines.end());
  EXPECT_EQ(cut[1], "[LogSetPlugin]  (WARNING) warn");
  ASSERT_NE(cut + 2, lines.end());
  EXPECT_THAT(cut[2], ::testing::StartsWith("[qelRunPlugin]  (DEBUG) "));
  for (const std::string& line : lines) EXPECT_EQ(line[0], '[') << line;
}

// The set's lock file is a folder and every file of the set is full: the
// run goes on with its result, nothing is emptied, its lines go on in
// file 1 past the limit, and standard error names the lock file once.
TEST(ProgramLogSetTest, UnusableLockFileEmptiesNothing) {
  ProgramRunner runner;
  for (int n = 1; n <= 3; ++n) FillLogFile(runner, n, static_cast<char>('0' + n));
  std::filesystem::create_directory(runner.root() + "/log/qelRunPluginService.log.lock");
  const RunResult result = runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin")});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(TextLines(result.out).size(), 5u);
  std::vector<std::string> notices;
  for (const std::string& line : TextLines(result.err)) {
    if (line.rfind("Log: ", 0) == 0) notices.push_back(line);
  }
  ASSERT_EQ(notices.size(), 1u) << result.err;
  EXPECT_THAT(notices[0],
              ::testing::StartsWith(
                  "Log: Unable to use the lock file [..\\log\\qelRunPluginService.log.lock] by ("));
  EXPECT_THAT(notices[0], HasSubstr("): not a regular file: "));
  const std::string first = runner.ReadLog(1);
  ASSERT_GT(first.size(), kLogFileBytes);
  EXPECT_EQ(first.substr(0, kLogFileBytes), std::string(kLogFileBytes - 2, '1') + "\r\n");
  EXPECT_THAT(LogMessages(first.substr(kLogFileBytes)).front(), HasSubstr("(DEBUG) Call "));
  for (int n = 2; n <= 3; ++n) {
    EXPECT_EQ(runner.ReadLog(n),
              std::string(kLogFileBytes - 2, static_cast<char>('0' + n)) + "\r\n");
  }
}

// Another user (nobody, when the tests run as root), who can only read the
// lock file at `lockPath`, holds its lock from construction to Release, a
// minute at most.
class OtherUsersLock {
 public:
  explicit OtherUsersLock(const std::string& lockPath) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    holder_ = fork();
    if (holder_ == 0) {
      close(ready[0]);
      close(release[1]);
      alarm(60);
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
      const int fd = open(lockPath.c_str(), O_RDONLY);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
      (void)!write(ready[1], "r", 1);
      char end;
      (void)!read(release[0], &end, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char locked;
    held_ = holder_ > 0 && read(ready[0], &locked, 1) == 1;
    close(ready[0]);
  }
  ~OtherUsersLock() { Release(); }
  OtherUsersLock(const OtherUsersLock&) = delete;
  OtherUsersLock& operator=(const OtherUsersLock&) = delete;

  bool held() const { return held_; }
  // Ends the hold; true when the lock was held all along until then.
  bool Release() {
    if (holder_ <= 0) return false;
    close(release_);
    int status = 0;
    waitpid(holder_, &status, 0);
    holder_ = 0;
    return held_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t holder_ = 0;
  int release_ = -1;
  bool held_ = false;
};

// A set whose current file, file 1, is full, with its lock file readable by
// all, in an installation that all may enter.
void FillTheCurrentFileOpenToAll(const ProgramRunner& runner) {
  ASSERT_EQ(chmod(runner.root().c_str(), 0755), 0);
  FillLogFile(runner, 1, 'x');
  const std::string lockPath = runner.root() + "/log/qelRunPluginService.log.lock";
  std::ofstream(lockPath, std::ios::binary) << "0000000001\n";
  ASSERT_EQ(chmod(lockPath.c_str(), 0644), 0);
}

// Another user, who can only read the lock file, holds its lock for as long
// as the run takes (a minute at most) while file 1, the current one, is
// full: the run waits a moment, keeps all its lines in file 1 past the
// limit, empties nothing, and standard error says once that the lock was
// held.
TEST(ProgramLogSetTest, LockHeldByAnotherUserDelaysTheRunLittle) {
  if (kWindowsProgram) GTEST_SKIP() << "flock: a Windows program takes LockFileEx locks";
  ProgramRunner runner;
  FillTheCurrentFileOpenToAll(runner);
  OtherUsersLock lock(runner.root() + "/log/qelRunPluginService.log.lock");
  ASSERT_TRUE(lock.held()) << "the other user holds the lock";
  const RunResult result = runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin")});
  EXPECT_TRUE(lock.Release()) << "the lock was held throughout";

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(TextLines(result.out).size(), 5u);
  const std::vector<std::string> errors = TextLines(result.err);
  ASSERT_EQ(errors.size(), 1u) << result.err;
  EXPECT_THAT(
      errors[0],
      ::testing::StartsWith(
          "Log: Unable to take the lock file [..\\log\\qelRunPluginService.log.lock] by ("));
  const std::string first = runner.ReadLog(1);
  ASSERT_GT(first.size(), kLogFileBytes);
  EXPECT_EQ(first.substr(0, kLogFileBytes), std::string(kLogFileBytes - 2, 'x') + "\r\n");
  const std::vector<std::string> lines = LogMessages(first.substr(kLogFileBytes));
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), HasSubstr("(DEBUG) Call "));
  EXPECT_FALSE(std::filesystem::exists(runner.root() + "/log/2_qelRunPluginService.log"));
}

// The same hold while a time limit of 1 s bounds the plugin, whose own
// logger writes on the full file: the plugin's logger does not wait for the
// lock, so the plugin finishes in time, and its lines are kept in file 1.
TEST(ProgramLogSetTest, LockHeldByAnotherUserNeverTimesAPluginOut) {
  if (kWindowsProgram) GTEST_SKIP() << "flock: a Windows program takes LockFileEx locks";
  ProgramRunner runner;
  FillTheCurrentFileOpenToAll(runner);
  runner.SetEnvironment("QEL_RUN_TIME_LIMIT", "1");
  OtherUsersLock lock(runner.root() + "/log/qelRunPluginService.log.lock");
  ASSERT_TRUE(lock.held()) << "the other user holds the lock";
  const RunResult result = runner.Run({"-w", TestPluginDir(), "ChdirThenLog", Plugin(), "LINES=3"});
  EXPECT_TRUE(lock.Release()) << "the lock was held throughout";

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<std::string> lines = LogMessages(runner.ReadLog(1).substr(kLogFileBytes));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_THAT(lines,
                ::testing::Contains("[LogSetPlugin]  (DEBUG) line " + std::to_string(n) + " of 3"));
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(),
              ::testing::StartsWith("[qelRunPlugin]  (DEBUG) Run ended with status 0"));
}

// A file-size limit (ulimit -f, systemd's LimitFSIZE=) 100 bytes above
// what file 1 holds: the run goes on to its own end and status, the lines
// that do not fit are dropped whole, and every line in the file ends.
TEST(ProgramLogSetTest, FileSizeLimitEndsNoRun) {
  if (kWindowsProgram) GTEST_SKIP() << "a POSIX resource limit";
  constexpr size_t kLimit = 50 * 1024;
  // Room for a few of the run's lines, or for part of its last: whichever
  // line meets the limit, the program's logger's or the run's last line,
  // is left out whole.
  for (size_t room = 30; room <= 240; room += 15) {
    SCOPED_TRACE(room);
    ProgramRunner runner;
    const std::string before = std::string(kLimit - room - 2, 'x') + "\r\n";
    std::ofstream(runner.root() + "/log/1_qelRunPluginService.log", std::ios::binary) << before;
    runner.SetLaunchPrefix({"prlimit", "--fsize=" + std::to_string(kLimit), "--"});
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin"), "A=1", "A"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(TextLines(result.out).size(), 5u);
    const std::string first = runner.ReadLog(1);
    ASSERT_GE(first.size(), before.size());
    EXPECT_LE(first.size(), kLimit);
    EXPECT_EQ(first.substr(0, before.size()), before);
    for (const std::string& line : LogMessages(first.substr(before.size()))) {
      EXPECT_THAT(line, ::testing::StartsWith("[qelRunPlugin]  (DEBUG) ")) << line;
    }
    EXPECT_THAT(first, ::testing::EndsWith("\r\n"));
  }
}

// A log file that cannot be opened is named with the text the program has
// always given, then the system's reason and the path as the system sees
// it: a missing folder, and a folder that only root may write, met by a
// run of another user.
TEST(ProgramLogSetTest, LogFileThatCannotBeOpenedIsNamedWithTheReason) {
  if (kWindowsProgram) GTEST_SKIP() << "Windows reports log failures in a message box";
  struct Case {
    const char* name;
    const char* reason;
    bool asAnotherUser;
  } cases[] = {{"missing folder", "No such file or directory", false},
               {"folder of another user", "Permission denied", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRunner runner;
    ASSERT_EQ(chmod(runner.root().c_str(), 0755), 0);
    if (c.asAnotherUser) {
      if (geteuid() != 0) {
        ASSERT_EQ(chmod((runner.root() + "/log").c_str(), 0555), 0);
      } else {
        runner.SetLaunchPrefix({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        // Nor can that user read a sanitized build's leak suppressions in a
        // private build tree: the leak check at the end is left out.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        runner.SetEnvironment("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                                  ":detect_leaks=0");
      }
    } else {
      std::filesystem::remove(runner.root() + "/log");
    }
    // Beside the program, which the other user can reach wherever the
    // build lies (a private temporary folder, say).
    runner.CopyIntoBin(QEL_TEST_PLUGIN_DIR + PluginFile("TestPlugin"));
    const RunResult result = runner.Run({"Echo", PluginFile("TestPlugin"), "A=1", "A"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(TextLines(result.out).size(), 5u);
    const std::vector<std::string> errors = TextLines(result.err);
    ASSERT_EQ(errors.size(), 3u) << result.err;
    char root[4096];
    ASSERT_NE(realpath(runner.root().c_str(), root), nullptr);
    for (int n = 1; n <= 3; ++n) {
      const std::string file = std::to_string(n) + "_qelRunPluginService.log";
      EXPECT_THAT(errors[n - 1],
                  ::testing::MatchesRegex("Log: Unable to open Log file for writing "
                                          "\\[\\.\\.\\\\log\\\\" +
                                          file + "\\] by \\(.*\\[0x[0-9a-f]+\\]\\): .*"));
      EXPECT_THAT(errors[n - 1], ::testing::EndsWith(std::string("): ") + c.reason + ": " + root +
                                                     "/log/" + file));
    }
  }
}

}  // namespace
}  // namespace qel_test
