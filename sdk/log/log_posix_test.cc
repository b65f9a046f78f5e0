// The log set against another user of the host, a careless operator and a
// plugin that moves what the logger relies on: links, FIFOs and folders in
// place of its files, files that only another user may open, a lock file
// or a log file deleted while a logger holds it open, a working directory
// changed, a file-size limit. Each case runs its logger in a child process,
// which may take another user's identity, in the program's way: from a bin/
// folder, on "..\log\".
#include <qel/log.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/log_lines.h"
#include "tests/temp_folder.h"

namespace {

using ::testing::HasSubstr;

constexpr uid_t kNobody = 65534;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Full lines of `bytes` bytes in all, "x" after a time stamp's worth of "s".
std::string Filler(char mark, size_t bytes) {
  return std::string(19, 's') + std::string(bytes - 21, mark) + "\r\n";
}

class LogPosixTest : public ::testing::Test {
 protected:
  LogPosixTest() {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(log_);
    char resolved[PATH_MAX];
    if (realpath(log_.c_str(), resolved) != nullptr) systemLog_ = std::string(resolved) + "/";
  }

  // Runs `body` in a child process from bin/, as `user` when the tests run
  // as root and it is not root itself, with standard error to a file; the
  // child ends after 60 s at most. The child's standard error.
  std::string InChild(const std::function<void()>& body, uid_t user = 0) const {
    const std::string errors = folder_.path() + "stderr";
    const pid_t child = fork();
    if (child == 0) {
      alarm(60);  // a logger that waits for ever fails the test, not the run
      const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(fd, STDERR_FILENO);
      if (chdir(bin_.c_str()) != 0) _exit(3);
      if (user != 0 && geteuid() == 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(4);
      body();
      _exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return ReadFile(errors);
  }
  // Five lines through a logger on the set "..\log\<n>_test.log" of three
  // 1 KB files, as the program's loggers have it.
  static void WriteFiveLines() {
    CLog log(L"..\\log\\", L"test.log", 1, L"unit", 3, 7);
    for (int i = 0; i < 5; ++i) log.Debug(CString(("line " + std::to_string(i)).c_str()));
  }
  std::string LogPath(int n) const { return log_ + std::to_string(n) + "_test.log"; }
  std::string LockPath() const { return log_ + "test.log.lock"; }
  // The lines the logger wrote to file n: "line 0"...
  std::vector<std::string> Lines(int n) const {
    std::vector<std::string> lines;
    for (const std::string& message : qel_test::LogMessages(ReadFile(LogPath(n)))) {
      const size_t at = message.find("(DEBUG) ");
      if (at != std::string::npos) lines.push_back(message.substr(at + 8));
    }
    return lines;
  }

  qel_test::TempFolder folder_{"qel_log_posix_test_"};
  const std::string bin_ = folder_.path() + "bin/";
  const std::string log_ = folder_.path() + "log/";
  std::string systemLog_;  // log/ as the system resolves it
};

const std::vector<std::string> kFiveLines = {"line 0", "line 1", "line 2", "line 3", "line 4"};

enum class Spoiler { kLinkOut, kDanglingLink, kHardLinkOut, kFifo, kFolder, kOtherUsersFile };

struct Spoiled {
  const char* name;
  Spoiler spoiler;
  const char* reason;  // as the report gives it
};

const Spoiled kSpoilers[] = {
    {"LinkToAnOutsideFile", Spoiler::kLinkOut, "a symbolic link, which is not followed"},
    {"DanglingLink", Spoiler::kDanglingLink, "a symbolic link, which is not followed"},
    {"HardLinkToAnOutsideFile", Spoiler::kHardLinkOut,
     "a file with other names (hard links), which is not written"},
    {"Fifo", Spoiler::kFifo, "not a regular file"},
    {"Folder", Spoiler::kFolder, "not a regular file"},
    {"OtherUsersFile", Spoiler::kOtherUsersFile, "Permission denied"},
};

void PrintTo(const Spoiled& spoiled, std::ostream* out) { *out << spoiled.name; }

// Outside the log folder: a passwd-like file, and where a dangling link
// points.
class SpoiledSetTest : public LogPosixTest, public ::testing::WithParamInterface<Spoiled> {
 protected:
  void Spoil(const std::string& path) const {
    switch (GetParam().spoiler) {
      case Spoiler::kLinkOut:
        ASSERT_EQ(symlink(outside_.c_str(), path.c_str()), 0);
        break;
      case Spoiler::kDanglingLink:
        ASSERT_EQ(symlink(nowhere_.c_str(), path.c_str()), 0);
        break;
      case Spoiler::kHardLinkOut:
        ASSERT_EQ(link(outside_.c_str(), path.c_str()), 0);
        break;
      case Spoiler::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        break;
      case Spoiler::kFolder:
        ASSERT_TRUE(std::filesystem::create_directory(path));
        break;
      case Spoiler::kOtherUsersFile:
        // Root's, and closed to everyone: the logger runs as nobody when
        // the tests run as root.
        std::ofstream(path, std::ios::binary) << "0000000001\n";
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        // Everything else of the set is open to all.
        ASSERT_EQ(chmod(log_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(bin_.c_str(), 0755), 0);
        break;
    }
  }
  void OpenToAll(const std::string& path) const { chmod(path.c_str(), 0666); }
  // The one report line, for `file` of log/.
  void ExpectReport(const std::string& errors, const std::string& what, const std::string& file) {
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_THAT(errors, ::testing::StartsWith("Log: " + what + " [..\\log\\" + file + "] by ("));
    EXPECT_THAT(errors,
                HasSubstr("]): " + std::string(GetParam().reason) + ": " + systemLog_ + file));
  }
  // Only the other user's file is met as another user: links and special
  // files are dangerous to root.
  uid_t User() const { return GetParam().spoiler == Spoiler::kOtherUsersFile ? kNobody : 0; }
  void ExpectOutsideUnchanged() const {
    EXPECT_EQ(ReadFile(outside_), kPasswd);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere_)));
  }

  const std::string outside_ = folder_.path() + "passwd";
  const std::string nowhere_ = folder_.path() + "created-by-the-logger";
  const std::string kPasswd = "root:x:0:0:root:/root:/bin/bash\n";

  void SetUp() override { std::ofstream(outside_, std::ios::binary) << kPasswd; }
};

// The lock file spoiled, every file of the set full: nothing is emptied, the
// lines go on in the current file past its limit, and standard error names
// the lock file once.
TEST_P(SpoiledSetTest, LockFileNeverWrittenThroughAndNothingEmptied) {
  for (int n = 1; n <= 3; ++n) {
    std::ofstream(LogPath(n), std::ios::binary) << Filler(static_cast<char>('0' + n), 1100);
    OpenToAll(LogPath(n));
  }
  Spoil(LockPath());
  const std::string errors = InChild(WriteFiveLines, User());
  ExpectReport(errors, "Unable to use the lock file", "test.log.lock");
  ExpectOutsideUnchanged();
  const std::string first = ReadFile(LogPath(1));
  EXPECT_EQ(first.substr(0, 1100), Filler('1', 1100));
  EXPECT_EQ(Lines(1), kFiveLines);
  EXPECT_EQ(ReadFile(LogPath(2)), Filler('2', 1100));
  EXPECT_EQ(ReadFile(LogPath(3)), Filler('3', 1100));
}

// Log file 1 spoiled: it takes no line, file 2 takes them all, and standard
// error names file 1 once.
TEST_P(SpoiledSetTest, LogFileNeverWrittenThrough) {
  Spoil(LogPath(1));
  const std::string errors = InChild(WriteFiveLines, User());
  ExpectReport(errors, "Unable to open Log file for writing", "1_test.log");
  ExpectOutsideUnchanged();
  EXPECT_EQ(Lines(2), kFiveLines);
  EXPECT_FALSE(std::filesystem::exists(LogPath(3)));
}

INSTANTIATE_TEST_SUITE_P(LogPosixTest, SpoiledSetTest, ::testing::ValuesIn(kSpoilers),
                         [](const ::testing::TestParamInfo<Spoiled>& info) {
                           return std::string(info.param.name);
                         });

// The operator deletes the lock file, or puts a fresh one in its place, while
// a logger holds it open; a new logger then moves the set round on the new
// file. The first logger must lock the file the path names now: on the old
// one it would read an old record and empty a file of newer lines.
TEST_F(LogPosixTest, LockFileDeletedOrReplacedWhileOpenIsOpenedAgain) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    for (int n = 1; n <= 3; ++n) std::filesystem::remove(LogPath(n));
    std::filesystem::remove(LockPath());
    std::ofstream(LogPath(1), std::ios::binary) << Filler('1', 1100);
    InChild([this, replaced] {
      CLog first(L"..\\log\\", L"test.log", 1, L"first", 3, 7);
      first.Debug(L"line 0");  // file 1 is full: opens the lock, moves to 2
      std::filesystem::remove(LockPath());
      if (replaced) std::ofstream(LockPath(), std::ios::binary) << "0000000002\n";
      // 20 lines of 120 bytes: file 2 fills, then 3, and the set moves on
      // to file 1, emptied.
      CLog second(L"..\\log\\", L"test.log", 1, L"second", 3, 7);
      for (int i = 0; i < 20; ++i) {
        second.Debug(CString(("line " + std::to_string(i) + " " + std::string(80, 's')).c_str()));
      }
      first.Debug(L"line 1");
    });
    std::vector<std::string> second;
    for (int n = 1; n <= 3; ++n) {
      for (const std::string& line : qel_test::LogMessages(ReadFile(LogPath(n)))) {
        if (line.rfind("[second]", 0) == 0) second.push_back(line.substr(17));
      }
    }
    EXPECT_EQ(second.size(), 20u) << "the second logger's lines survive";
    EXPECT_THAT(qel_test::LogMessages(ReadFile(LogPath(1))),
                ::testing::Contains("[first]  (DEBUG) line 1"));
  }
}

// A logger made in bin/ on "..\log\", whose working directory then moves to
// another installation's bin/ (a plugin's chdir): the set moves on twice,
// and every line stays in this installation's log/; the other's files,
// full and with a lock file of their own, are never written, emptied nor
// created.
TEST_F(LogPosixTest, WorkingDirectoryChangedLaterMovesNoFile) {
  const std::string other = folder_.path() + "other/";
  std::filesystem::create_directories(other + "bin");
  std::filesystem::create_directories(other + "log");
  for (int n = 1; n <= 2; ++n) {
    std::ofstream(other + "log/" + std::to_string(n) + "_test.log", std::ios::binary)
        << Filler('o', 1100);
  }
  std::ofstream(other + "log/test.log.lock", std::ios::binary) << "0000000001\n";
  InChild([&other] {
    CLog log(L"..\\log\\", L"test.log", 1, L"unit", 3, 7);
    log.Debug(L"line 0");
    if (chdir((other + "bin").c_str()) != 0) _exit(5);
    // 20 lines of 100 bytes: files 1 and 2 fill.
    for (int i = 1; i <= 20; ++i) {
      log.Debug(CString(("line " + std::to_string(i) + " " + std::string(70, 's')).c_str()));
    }
  });
  std::vector<std::string> lines;
  for (int n = 1; n <= 3; ++n) {
    for (const std::string& line : Lines(n)) lines.push_back(line.substr(0, line.find(' ', 5)));
  }
  ASSERT_EQ(lines.size(), 21u);
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
  for (int n = 1; n <= 2; ++n) {
    EXPECT_EQ(ReadFile(other + "log/" + std::to_string(n) + "_test.log"), Filler('o', 1100));
  }
  EXPECT_FALSE(std::filesystem::exists(other + "log/3_test.log"));
  EXPECT_EQ(ReadFile(other + "log/test.log.lock"), "0000000001\n");
  EXPECT_FALSE(std::filesystem::exists(other + "test.log.lock"));
}

// The operator deletes the file a logger writes: the logger's next lines go
// to a new file of that name, not into the deleted one, where they would be
// lost.
TEST_F(LogPosixTest, LogFileDeletedWhileOpenIsOpenedAgain) {
  InChild([this] {
    CLog log(L"..\\log\\", L"test.log", 1, L"unit", 3, 7);
    log.Debug(L"line 0");
    std::filesystem::remove(LogPath(1));
    for (int i = 1; i < 5; ++i) log.Debug(CString(("line " + std::to_string(i)).c_str()));
  });
  EXPECT_EQ(Lines(1), std::vector<std::string>(kFiveLines.begin() + 1, kFiveLines.end()));
  EXPECT_FALSE(std::filesystem::exists(LogPath(2)));
}

// The process's file-size limit (ulimit -f, systemd's LimitFSIZE=) below
// what the log file holds: a line that the limit cuts short is taken back,
// and one that starts at the limit is refused, both without SIGXFSZ ending
// the process; no line is left open for the next to continue. With the
// limit raised, lines are whole again.
TEST_F(LogPosixTest, FileSizeLimitNeitherEndsTheProcessNorLeavesALineOpen) {
  constexpr rlim_t kLimit = 4000;
  const struct {
    const char* name;
    size_t before;  // the bytes of file 1 before
  } cases[] = {{"a line cut short at the limit", kLimit - 50}, {"the file at the limit", kLimit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(LogPath(1), std::ios::binary | std::ios::trunc) << Filler('f', c.before);
    InChild([] {
      struct rlimit limit;
      getrlimit(RLIMIT_FSIZE, &limit);
      const rlim_t unlimited = limit.rlim_max;
      limit.rlim_cur = kLimit;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(5);
      CLog log(L"..\\log\\", L"test.log", 8, L"unit", 3, 7);
      for (int i = 0; i < 3; ++i) {
        log.Debug(CString(("over " + std::to_string(i) + " " + std::string(80, 'o')).c_str()));
      }
      limit.rlim_cur = unlimited;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(6);
      log.Debug(L"after");
    });
    const std::string first = ReadFile(LogPath(1));
    ASSERT_GE(first.size(), c.before);
    EXPECT_EQ(first.substr(0, c.before), Filler('f', c.before));
    EXPECT_EQ(qel_test::LogMessages(first.substr(c.before)),
              std::vector<std::string>{"[unit]  (DEBUG) after"});
  }
}

// The lock file is created with the permissions of the log files: whoever
// may write the log may take the lock, and, with log files closed to
// others, nobody else can hold it.
TEST_F(LogPosixTest, LockFileTakesTheLogFilesPermissions) {
  for (const mode_t mode : {0600, 0640, 0660, 0666}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(LockPath());
    std::ofstream(LogPath(1), std::ios::binary) << Filler('1', 1100);
    ASSERT_EQ(chmod(LogPath(1).c_str(), mode), 0);
    InChild(WriteFiveLines);
    struct stat status;
    ASSERT_EQ(stat(LockPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
  }
}

}  // namespace
