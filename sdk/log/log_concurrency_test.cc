// Several loggers writing one log set at once: two in one process, and
// several processes with two loggers each, and many processes writing
// through the SDK's logger while some are stopped. Every line in the files
// must be one that a writer wrote, whole (or cut at 1024 bytes), in that
// writer's order, and present once; with rotation, a line may be missing
// only because a full file was emptied, and an emptied file never holds a
// writer's newer lines than the files kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qel/keys.h>
#include <qel/log.h>
#include <qel/request_interface.h>

#include "sdk/log/log_set.h"
#include "tests/temp_folder.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#endif

namespace {

constexpr size_t kStampBytes = 19;
constexpr size_t kMaxLineBytes = 1024;

// The message a writer (named like its logger) gives as its line n: the
// writer, n, and filler of a length that varies with n; every 40th line is
// longer than the 1024 bytes a log line may take.
std::string Message(const std::string& writer, int n) {
  char head[64];
  std::snprintf(head, sizeof(head), "%s %06d ", writer.c_str(), n);
  std::string text = head;
  const int filler = n % 40 == 39 ? 1500 : n * 37 % 90;
  for (int i = 0; i < filler; ++i) text += static_cast<char>('a' + (n + i) % 26);
  return text;
}

// The bytes of that line in a log file, after its time stamp: cut to fit
// 1024 bytes with its line end.
std::string Stored(const std::string& writer, int n) {
  const std::string line = "[" + writer + "]  (DEBUG) " + Message(writer, n);
  return line.substr(0, kMaxLineBytes - kStampBytes - 2) + "\r\n";
}

bool IsTimeStamp(const std::string& bytes, size_t at) {
  static const char kPattern[] = "99/99/99 99:99:99  ";
  if (bytes.size() - at < kStampBytes) return false;
  for (size_t i = 0; i < kStampBytes; ++i) {
    const char ch = bytes[at + i];
    if (kPattern[i] == '9' ? ch < '0' || ch > '9' : ch != kPattern[i]) return false;
  }
  return true;
}

struct Line {
  std::string writer;
  int n;
};

#if !defined(_WIN32)
// How many times `part` occurs in `text`.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Splits a log file into the lines Message wrote; fails at the first byte
// that does not continue a whole line (a torn, mixed or foreign line). With
// `killedMidLine`, the start of a line that ends at a page boundary is
// passed over and counted: the kernel ends a write to a file at a page
// boundary when a fatal signal (SIGKILL, or SIGTERM left at its default)
// arrives in the middle of it, so a writer killed then leaves it behind.
::testing::AssertionResult ParseLines(const std::string& bytes, std::vector<Line>& lines,
                                      size_t* killedMidLine = nullptr) {
  constexpr size_t kPage = 4096;
  for (size_t at = 0; at < bytes.size();) {
    const size_t open = at + kStampBytes;
    const size_t close = bytes.find(']', open);
    const size_t number = close + sizeof("]  (DEBUG) ") - 1 + (close - open);
    if (!IsTimeStamp(bytes, at) || bytes[open] != '[' || close == std::string::npos ||
        number + 6 > bytes.size()) {
      const size_t page_end = (at / kPage + 1) * kPage;
      if (killedMidLine != nullptr && page_end - at < kMaxLineBytes &&
          page_end < bytes.size() && bytes.find('\n', at) >= page_end &&
          IsTimeStamp(bytes, page_end)) {
        ++*killedMidLine;
        at = page_end;
        continue;
      }
      return ::testing::AssertionFailure() << "no line begins at byte " << at;
    }
    const Line line{bytes.substr(open + 1, close - open - 1),
                    std::atoi(bytes.substr(number, 6).c_str())};
    const std::string stored = Stored(line.writer, line.n);
    if (bytes.compare(open, stored.size(), stored) != 0) {
      return ::testing::AssertionFailure() << "the line at byte " << at << " is not whole";
    }
    lines.push_back(line);
    at = open + stored.size();
  }
  return ::testing::AssertionSuccess();
}

// The numbers of `writer`'s lines found in a set, in any order, make one
// unbroken run, each once, ending at `last` (-1: at any line).
void ExpectUnbrokenRun(const std::string& writer, std::vector<int> numbers, int last) {
  ASSERT_FALSE(numbers.empty()) << writer << " has no line left";
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end())
      << writer << " has a line twice";
  EXPECT_EQ(numbers.back() - numbers.front() + 1, static_cast<int>(numbers.size()))
      << writer << " lost lines between " << numbers.front() << " and " << numbers.back();
  if (last >= 0) {
    EXPECT_EQ(numbers.back(), last) << writer;
  }
}
#endif  // !defined(_WIN32): only the writer processes' tests read whole files

class LogConcurrencyTest : public ::testing::Test {
 protected:
  static constexpr unsigned kFiles = 3;


  std::unique_ptr<CLog> MakeLog(const std::string& writer, int maxSizeKB) const {
    return std::make_unique<CLog>(CString(dir_.c_str()), CString(L"set.log"), maxSizeKB,
                                  CString(writer.c_str()), kFiles, 7);
  }
  std::string Read(unsigned n) const {
    std::ifstream in(dir_ + std::to_string(n) + "_set.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> ReadAll() const {
    std::vector<std::string> files;
    for (unsigned n = 1; n <= kFiles; ++n) files.push_back(Read(n));
    return files;
  }

#if !defined(_WIN32)
  // Forks `processes` writers that start together; each writes `lines` lines
  // through two loggers of its own (files of `maxSizeKB`), taking turns.
  ::testing::AssertionResult RunWriterProcesses(int processes, int lines, int maxSizeKB) const {
    int start[2];
    if (pipe(start) != 0) return ::testing::AssertionFailure() << "pipe";
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
      const pid_t child = fork();
      if (child == 0) {
        close(start[1]);
        char go;
        (void)!read(start[0], &go, 1);  // returns when the parent closes its end
        const std::string names[] = {"p" + std::to_string(p) + "a", "p" + std::to_string(p) + "b"};
        std::unique_ptr<CLog> logs[] = {MakeLog(names[0], maxSizeKB), MakeLog(names[1], maxSizeKB)};
        for (int n = 0; n < lines; ++n) {
          for (int w = 0; w < 2; ++w) logs[w]->Debug(CString(Message(names[w], n).c_str()));
        }
        _exit(0);
      }
      children.push_back(child);
    }
    close(start[0]);
    close(start[1]);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (const pid_t child : children) {
      int status = 0;
      if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result = ::testing::AssertionFailure() << "a writer ended with status " << status;
      }
    }
    return result;
  }
#endif

  qel_test::TempFolder folder_{"qel_log_concurrency_"};
  const std::string dir_ = folder_.path();
};

// One process, two loggers taking turns, with rotation: after every call the
// set differs from before only by that line, appended whole to one file, and
// by the emptying of files that were full.
TEST_F(LogConcurrencyTest, TwoLoggersInOneProcessLoseOnlyWhatEmptyingAFullFileTakes) {
  const int kMaxSizeKB = 2;
  const size_t kMaxSize = kMaxSizeKB * 1024;
  const std::string writers[] = {"first", "second"};
  std::unique_ptr<CLog> logs[] = {MakeLog(writers[0], kMaxSizeKB),
                                  MakeLog(writers[1], kMaxSizeKB)};
  std::vector<std::string> before = ReadAll();
  int emptied = 0;
  for (int n = 0; n < 200; ++n) {
    for (int w = 0; w < 2; ++w) {
      SCOPED_TRACE(writers[w] + " line " + std::to_string(n));
      logs[w]->Debug(CString(Message(writers[w], n).c_str()));
      const std::vector<std::string> after = ReadAll();
      const std::string stored = Stored(writers[w], n);
      int written = 0;
      for (unsigned f = 0; f < kFiles; ++f) {
        const std::string& old = before[f];
        const std::string& now = after[f];
        const bool fullBefore = old.size() >= kMaxSize;
        const bool gotTheLine = now.size() >= kStampBytes + stored.size() &&
                                now.compare(now.size() - stored.size(), stored.size(), stored) == 0 &&
                                IsTimeStamp(now, now.size() - stored.size() - kStampBytes);
        const std::string kept =
            gotTheLine ? now.substr(0, now.size() - stored.size() - kStampBytes) : now;
        if (gotTheLine) ++written;
        if (kept == old) continue;
        // Anything else is the emptying of a file that was full.
        EXPECT_TRUE(kept.empty() && fullBefore) << "file " << f + 1 << " changed";
        ++emptied;
      }
      EXPECT_EQ(written, 1);
      before = after;
    }
  }
  EXPECT_GT(emptied, 0);  // the rotation went round the set
}

// Two threads, each with a logger of its own on one set (which log.h
// allows): every line arrives whole, in each thread's order. Run under
// ThreadSanitizer, this also checks that they share no unguarded state.
TEST_F(LogConcurrencyTest, ThreadsWithALoggerEachKeepEveryLineOnceInOrder) {
  const int kLines = 400;
  const std::string writers[] = {"left", "right"};
  std::vector<std::thread> threads;
  for (const std::string& writer : writers) {
    threads.emplace_back([this, writer] {
      // The set holds about two thirds of what the two write: it rotates,
      // and keeps the last lines of a thread that ends first.
      const std::unique_ptr<CLog> log = MakeLog(writer, 20);
      for (int n = 0; n < kLines; ++n) log->Debug(CString(Message(writer, n).c_str()));
    });
  }
  for (std::thread& thread : threads) thread.join();
#if !defined(_WIN32)
  std::map<std::string, std::vector<int>> seen;
  for (unsigned f = 1; f <= kFiles; ++f) {
    std::vector<Line> lines;
    ASSERT_TRUE(ParseLines(Read(f), lines)) << "file " << f;
    for (const Line& line : lines) seen[line.writer].push_back(line.n);
  }
  for (const std::string& writer : writers) ExpectUnbrokenRun(writer, seen[writer], kLines - 1);
#endif
}

#if !defined(_WIN32)

TEST_F(LogConcurrencyTest, ProcessesWithRoomEnoughKeepEveryLineOnceInOrder) {
  const int kProcesses = 4;
  const int kLines = 300;
  ASSERT_TRUE(RunWriterProcesses(kProcesses, kLines, 10000));
  std::vector<Line> lines;
  ASSERT_TRUE(ParseLines(Read(1), lines));
  EXPECT_EQ(Read(2), "");
  EXPECT_EQ(Read(3), "");

  ASSERT_EQ(lines.size(), static_cast<size_t>(kProcesses * 2 * kLines));
  // Each writer's lines come in its order, and a process's two loggers take
  // turns: pNa's line n, pNb's line n, pNa's line n + 1...
  std::map<std::string, int> next;  // per process
  for (const Line& line : lines) {
    const std::string process = line.writer.substr(0, line.writer.size() - 1);
    const int turn = line.n * 2 + (line.writer.back() == 'b' ? 1 : 0);
    EXPECT_EQ(turn, next[process]) << line.writer << " line " << line.n;
    next[process] = turn + 1;
  }
  EXPECT_EQ(next.size(), static_cast<size_t>(kProcesses));
}

TEST_F(LogConcurrencyTest, ProcessesRotatingSmallFilesKeepWholeLinesOnceInOrder) {
  const int kProcesses = 4;
  const int kLines = 300;
  const int kMaxSizeKB = 4;
  ASSERT_TRUE(RunWriterProcesses(kProcesses, kLines, kMaxSizeKB));
  std::map<std::string, std::vector<int>> seen;  // writer: line numbers, all files
  for (unsigned f = 1; f <= kFiles; ++f) {
    SCOPED_TRACE("file " + std::to_string(f));
    const std::string bytes = Read(f);
    // Every writer checks for room before its line: a file ends at most one
    // line per writer past its limit.
    EXPECT_LE(bytes.size(), kMaxSizeKB * 1024u + kProcesses * 2 * kMaxLineBytes);
    std::vector<Line> lines;
    ASSERT_TRUE(ParseLines(bytes, lines));
    std::map<std::string, int> last;
    for (const Line& line : lines) {
      const auto previous = last.find(line.writer);
      if (previous != last.end()) {
        EXPECT_GT(line.n, previous->second) << line.writer;
      }
      last[line.writer] = line.n;
      seen[line.writer].push_back(line.n);
    }
  }
  for (auto& [writer, numbers] : seen) {
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end())
        << writer << " has a line twice";
  }
}

// Another process holds the set's lock all the time that four processes,
// with two loggers each, write 4 KB files full: nothing is emptied, every
// line is kept, whole, once and in its writer's order, in the file each
// logger was at; each process says once on standard error that the lock was
// held. When the lock is free again, the set moves on.
TEST_F(LogConcurrencyTest, ProcessesWritingWhileAnotherHoldsTheLockKeepEveryLine) {
  const int kProcesses = 4;
  const int kLines = 150;
  // The holder keeps the lock until its pipe closes, or 60 s at most: a
  // generous ceiling, which only writers waiting for the lock would reach.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    qel::log_set::LogSetLock lock;
    if (!lock.Open(CString((dir_ + "set.log.lock").c_str()), 0) ||
        lock.Lock(0) != qel::log_set::kLocked) {
      _exit(1);
    }
    (void)!write(ready[1], "r", 1);
    alarm(60);
    char end;
    (void)!read(release[0], &end, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char locked;
  ASSERT_EQ(read(ready[0], &locked, 1), 1) << "the holder has the lock";
  ::testing::internal::CaptureStderr();
  const ::testing::AssertionResult written = RunWriterProcesses(kProcesses, kLines, 4);
  const std::string notices = ::testing::internal::GetCapturedStderr();
  close(release[1]);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the writers were done only when the holder gave up: " << status;
  ASSERT_TRUE(written);
  EXPECT_EQ(Count(notices, "\n"), static_cast<size_t>(kProcesses)) << notices;
  EXPECT_EQ(Count(notices, "Log: Unable to take the lock file [" + dir_ + "set.log.lock]"),
            static_cast<size_t>(kProcesses))
      << notices;

  std::map<std::string, std::vector<int>> seen;
  for (unsigned f = 1; f <= kFiles; ++f) {
    std::vector<Line> lines;
    ASSERT_TRUE(ParseLines(Read(f), lines)) << "file " << f;
    for (const Line& line : lines) seen[line.writer].push_back(line.n);
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kProcesses * 2));
  for (const auto& [writer, numbers] : seen) {
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << writer;
    ExpectUnbrokenRun(writer, numbers, kLines - 1);
    EXPECT_EQ(numbers.front(), 0) << writer;
  }

  EXPECT_EQ(Read(2), "");
  MakeLog("after", 4)->Debug(CString(Message("after", 0).c_str()));
  std::vector<Line> moved;
  ASSERT_TRUE(ParseLines(Read(2), moved));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].writer, "after");
}

// Eight processes write numbered lines through the SDK's logger into one set
// that takes about 2 / 5 of what they write, while three of them are
// stopped by SIGTERM or SIGKILL at random points; then four more write
// theirs, as the runs after a stop would. Several rounds, each on a fresh
// set. The set only ever empties its oldest file, so what survives of each
// writer is one unbroken run of its lines, ending at its last line unless
// it was stopped; and no line is torn.
TEST_F(LogConcurrencyTest, ManyWritersRotatingUnderStopsKeepAnUnbrokenRunEach) {
  const int kProcesses = 8;
  const int kLaterProcesses = 4;
  const int kLines = 150;
  const int kLaterLines = 30;
  const int kStopped = 3;
  const int kRounds = 8;
  size_t written = 0;  // by the first writers, when nobody is stopped
  for (int p = 0; p < kProcesses; ++p) {
    const std::string name = "w" + std::to_string(p);
    for (int n = 0; n < kLines; ++n) written += kStampBytes + Stored(name, n).size();
  }
  const int maxSizeKB = static_cast<int>(written * 2 / 5 / kFiles / 1024);
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string dir = dir_ + "round" + std::to_string(round) + "/";
    std::filesystem::create_directory(dir);
    CRequestInterface request(L"Stress");
    request.SetParameter(QEL_PLUGIN_LOGPATHNAME_PARAMETER, CString(dir.c_str()));
    request.SetParameter(QEL_PLUGIN_LOGFILENAME_PARAMETER, L"set.log");
    request.SetParameter(QEL_PLUGIN_LOGLEVEL_PARAMETER, L"7");
    request.SetParameter(QEL_PLUGIN_NBLOGFILE_PARAMETER, CString(std::to_string(kFiles).c_str()));
    request.SetParameter(QEL_PLUGIN_LOGSIZE_PARAMETER, CString(std::to_string(maxSizeKB).c_str()));

    // Writers "<prefix>0"... start together and write `lines` lines each;
    // `stops` of them are stopped, as `stopped` then says.
    std::map<std::string, bool> stopped;
    const auto runWriters = [&](const std::string& prefix, int processes, int lines, int stops) {
      int start[2];
      ASSERT_EQ(pipe(start), 0);
      std::vector<pid_t> children;
      for (int p = 0; p < processes; ++p) {
        const pid_t child = fork();
        if (child == 0) {
          close(start[1]);
          char go;
          (void)!read(start[0], &go, 1);  // returns when the parent closes its end
          const std::string name = prefix + std::to_string(p);
          const std::unique_ptr<CLog> log = qel::OpenRequestLog(request, CString(name.c_str()));
          if (!log) _exit(1);
          for (int n = 0; n < lines; ++n) log->Debug(CString(Message(name, n).c_str()));
          _exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
      }
      close(start[0]);
      close(start[1]);
      std::vector<pid_t> toStop(children);
      std::shuffle(toStop.begin(), toStop.end(), random);
      toStop.resize(stops);
      for (size_t i = 0; i < toStop.size(); ++i) {
        usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
        kill(toStop[i], i % 2 == 0 ? SIGTERM : SIGKILL);
      }
      for (int p = 0; p < processes; ++p) {
        int status = 0;
        ASSERT_EQ(waitpid(children[p], &status, 0), children[p]);
        const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ASSERT_TRUE(ended || (WIFSIGNALED(status) &&
                              (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGKILL)))
            << status;
        stopped[prefix + std::to_string(p)] = !ended;
      }
    };
    runWriters("w", kProcesses, kLines, kStopped);
    runWriters("v", kLaterProcesses, kLaterLines, 0);

    std::map<std::string, std::vector<int>> seen;
    size_t killedMidLine = 0;
    for (unsigned f = 1; f <= kFiles; ++f) {
      std::ifstream in(dir + std::to_string(f) + "_set.log", std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      std::vector<Line> lines;
      ASSERT_TRUE(ParseLines(bytes.str(), lines, &killedMidLine)) << "file " << f;
      for (const Line& line : lines) seen[line.writer].push_back(line.n);
    }
    EXPECT_LE(killedMidLine, static_cast<size_t>(kStopped));
    for (int p = 0; p < kLaterProcesses; ++p) {
      // Less than a file's worth in all: every line of theirs is kept.
      const std::string writer = "v" + std::to_string(p);
      EXPECT_EQ(seen[writer].size(), static_cast<size_t>(kLaterLines)) << writer;
    }
    for (const auto& [writer, numbers] : seen) {
      ExpectUnbrokenRun(writer, numbers,
                        stopped[writer] ? -1 : (writer[0] == 'v' ? kLaterLines : kLines) - 1);
    }
  }
}

// Runs `body` in a child process that the kernel stops on entering each of
// its system calls, and kills it on entering the `stopAt`-th. True when the
// child ended by itself first; `traced` false when it could not be traced.
bool RunUntilSystemCall(int stopAt, const std::function<void()>& body, bool& traced) {
  const pid_t child = fork();
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    raise(SIGSTOP);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  traced = WIFSTOPPED(status);
  if (!traced) return true;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  // Stops on entering and leaving a system call alternate, entering first.
  int entered = 0;
  bool entering = true;
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, nullptr, signal);
    waitpid(child, &status, 0);
    if (WIFEXITED(status) || WIFSIGNALED(status)) return true;
    signal = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // delivered as it would have been
      continue;
    }
    if (entering && ++entered == stopAt) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    entering = !entering;
  }
}

// A writer stopped at any point of a move of the set: files 1 to 3 are full
// and the set's current file is 3, so the writer's first line moves the set
// to file 1, emptying it; the writer is killed on entering each of its
// system calls in turn. Then fourteen loggers of later runs write a line
// each. Every time, what survives of the set's lines is one unbroken run
// ending at the newest: no file that held newer lines than a file kept was
// emptied, and no later line was lost.
TEST_F(LogConcurrencyTest, WriterStoppedAtAnyPointOfAMoveEmptiesNoNewerFile) {
  constexpr int kRuns = 14;
  for (int stopAt = 1;; ++stopAt) {
    SCOPED_TRACE("stopped on entering system call " + std::to_string(stopAt));
    int next = 0;  // the number of the set's next line, oldest first
    for (unsigned f = 1; f <= kFiles; ++f) {
      std::ofstream file(dir_ + std::to_string(f) + "_set.log", std::ios::binary | std::ios::trunc);
      for (size_t size = 0; size < 1024; ++next) {
        const std::string line = "24/03/05 14:03:07  " + Stored("set", next);
        file << line;
        size += line.size();
      }
    }
    std::ofstream(dir_ + "set.log.lock", std::ios::binary | std::ios::trunc) << "0000000003\n";
    bool traced = false;
    const bool finished = RunUntilSystemCall(
        stopAt, [this] { MakeLog("stopped", 1)->Debug(CString(Message("stopped", 0).c_str())); },
        traced);
    if (!traced) GTEST_SKIP() << "this machine does not let a test trace its child";
    for (int run = 0; run < kRuns; ++run, ++next) {
      MakeLog("set", 1)->Debug(CString(Message("set", next).c_str()));
    }
    std::vector<int> numbers;
    for (unsigned f = 1; f <= kFiles; ++f) {
      std::vector<Line> lines;
      ASSERT_TRUE(ParseLines(Read(f), lines)) << "file " << f;
      for (const Line& line : lines) {
        if (line.writer == "set") numbers.push_back(line.n);
      }
    }
    ExpectUnbrokenRun("set", numbers, next - 1);
    if (finished || HasFailure()) break;
    ASSERT_LT(stopAt, 1000) << "the writer never ends";
  }
}

#endif  // !defined(_WIN32)

}  // namespace
