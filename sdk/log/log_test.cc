#include <qel/keys.h>
#include <qel/log.h>
#include <qel/request_interface.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/log/log_file.h"
#include "sdk/text_internal.h"
#include "tests/log_lines.h"
#include "tests/temp_folder.h"

namespace {

using ::testing::HasSubstr;

// GoogleTest's own regular expressions are only a small subset on Windows;
// std::regex reads these patterns the same way everywhere.
MATCHER_P(MatchesStdRegex, pattern, "matches regular expression " + std::string(pattern)) {
  return std::regex_match(arg, std::regex(pattern));
}

// A fresh folder per test, so that files left by one test never fill another.
class LogTest : public ::testing::Test {
 protected:
  std::string PathOf(int n) const { return dir_ + std::to_string(n) + "_test.log"; }
  std::string Read(int n) const {
    std::ifstream in(PathOf(n), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Fill(int n, size_t bytes) const {
    std::ofstream(PathOf(n), std::ios::binary) << std::string(bytes, 'x');
  }
  std::unique_ptr<CLog> MakeLog(int maxSizeKB, unsigned fileCount, unsigned level = 7,
                                const wchar_t* name = L"unit") const {
    return std::make_unique<CLog>(CString(dir_.c_str()), CString(L"test.log"), maxSizeKB,
                                  CString(name), fileCount, level);
  }
  // Lines of file n without their time stamps.
  std::vector<std::string> Messages(int n) const { return qel_test::LogMessages(Read(n)); }

  qel_test::TempFolder folder_{"qel_log_test_"};
  const std::string dir_ = folder_.path();
};

TEST_F(LogTest, LineHasStampNameTagMessageAndCrLf) {
  MakeLog(3072, 3)->Error(L"Parse Failed");
  EXPECT_THAT(Read(1), MatchesStdRegex("[0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:"
                                    "[0-9][0-9]  \\[unit\\]  \\(ERR\\) Parse Failed\r\n"));
}

TEST_F(LogTest, EmptyMessageStillEndsTheLine) {
  MakeLog(3072, 3)->Warning(L"");
  EXPECT_EQ(Messages(1), std::vector<std::string>{"[unit]  (WARNING) "});
}

TEST_F(LogTest, LevelFiltersEachKind) {
  struct Case {
    unsigned level;
    const char* expected;  // the tags written, in call order E, W, D
  } cases[] = {{0, ""}, {2, ""}, {3, "E"}, {4, "EW"}, {6, "EW"}, {7, "EWD"}, {9, "EWD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    std::remove(PathOf(1).c_str());
    auto log = MakeLog(3072, 3, c.level);
    log->Error(L"e");
    log->Warning(L"w");
    log->Debug(L"d");
    std::string tags;
    for (const std::string& line : Messages(1)) {
      if (line.find("(ERR)") != std::string::npos) tags += 'E';
      if (line.find("(WARNING)") != std::string::npos) tags += 'W';
      if (line.find("(DEBUG)") != std::string::npos) tags += 'D';
    }
    EXPECT_EQ(tags, c.expected);
  }
}

TEST_F(LogTest, CharactersAreStoredAsSingleBytes) {
  MakeLog(3072, 3)->Debug(L"caf\u00e9 \u20ac");
  EXPECT_THAT(Read(1), HasSubstr("caf\xe9 ?\r\n"));
}

// A line is at most 1024 bytes, its line end included: a longer one is cut
// and still ends with CR LF, so that the next line starts a line of its own.
TEST_F(LogTest, LongLineIsCutWithItsLineEndWithin1024Bytes) {
  // 19 bytes of time stamp and 14 of "[unit]  (ERR) " come before the
  // message, CR LF after it: 989 bytes of message fill a line.
  struct Case {
    size_t messageBytes;
    size_t storedBytes;  // of the message
  } cases[] = {{988, 988}, {989, 989}, {990, 989}, {991, 989}, {3000, 989}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageBytes);
    std::remove(PathOf(1).c_str());
    auto log = MakeLog(3072, 3);
    log->Error(CString(std::string(c.messageBytes, 'y').c_str()));
    log->Warning(L"warn");
    const std::string text = Read(1);
    EXPECT_EQ(text.find("\r\n"), 19 + 14 + c.storedBytes);
    const std::vector<std::string> lines = Messages(1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0] == "[unit]  (ERR) " + std::string(c.storedBytes, 'y')) << lines[0].size();
    EXPECT_EQ(lines[1], "[unit]  (WARNING) warn");
  }
}

// A new logger joins the set at the file its lock file records, not at
// file 1: a run that starts while file 1 has room must not write there when
// the set has moved on, or the next move would empty the newer files.
TEST_F(LogTest, NewLoggerStartsAtTheRecordedFile) {
  struct Case {
    const char* record;
    int expected;  // the file that takes the line
  } cases[] = {
      {"0000000002\n", 2},
      {"0000000003\n", 3},
      {"0000000004\n", 1},  // beyond the set: as without a record
      {"0000000000\n", 1},
      {"2", 1},              // not a whole record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    for (int n = 1; n <= 3; ++n) {
      std::ofstream(PathOf(n), std::ios::binary) << std::string(98, 'x') << "\r\n";
    }
    std::ofstream(dir_ + "test.log.lock", std::ios::binary) << c.record;
    MakeLog(1, 3)->Debug(L"joined");
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(Messages(n).size(), n == c.expected ? 2u : 1u) << "file " << n;
    }
  }
}

// Another process holds the set's lock all the time that a logger writes on
// a full set (here another handle, which the lock excludes as it does
// another process): every line arrives, in the current file past its limit,
// nothing is emptied, standard error says so once, and the logger is done
// while the lock is still held. Once it is free, the set moves on again.
TEST_F(LogTest, LockHeldByAnotherKeepsEveryLineAndDelaysLittle) {
  for (int n = 1; n <= 3; ++n) Fill(n, 2000);
  std::ofstream(dir_ + "test.log.lock", std::ios::binary) << "0000000001\n";
  qel::log_set::LogSetLock holder;
  ASSERT_TRUE(holder.Open(CString((dir_ + "test.log.lock").c_str()), 0));
  ASSERT_EQ(holder.Lock(0), qel::log_set::kLocked);
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStderr();
  std::thread writer([this, &done] {
    auto log = MakeLog(1, 3);
    for (int i = 0; i < 20; ++i) log->Debug(CString(("line " + std::to_string(i)).c_str()));
    done = true;
  });
  // A generous ceiling: without a bound, the logger would wait for the
  // release below.
  for (int waited = 0; !done && waited < 60000; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(done) << "the logger waited for the lock until it was released";
  holder.Unlock();
  writer.join();
  const std::string reports = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 1) << reports;
  EXPECT_THAT(reports, HasSubstr("Log: Unable to take the lock file [" + dir_ + "test.log.lock]"));

  const std::string first = Read(1);
  EXPECT_EQ(first.substr(0, 2000), std::string(2000, 'x'));
  const std::vector<std::string> lines = qel_test::LogMessages(first.substr(2000));
  ASSERT_EQ(lines.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(lines[i], "[unit]  (DEBUG) line " + std::to_string(i));
  EXPECT_EQ(Read(2), std::string(2000, 'x'));
  EXPECT_EQ(Read(3), std::string(2000, 'x'));

  MakeLog(1, 3)->Debug(L"free again");
  EXPECT_EQ(Messages(2), std::vector<std::string>{"[unit]  (DEBUG) free again"});
}

// A logger fell behind: the set moved on from its file to file 3 meanwhile.
// While another holds the lock, its lines go on past the limit in the file
// the lock file records, which holds the newest lines, not in its own full
// file, which the next move of the set empties.
TEST_F(LogTest, WriterBehindTheSetWritesToTheRecordedFileWhileTheLockIsHeld) {
  const std::string lockPath = dir_ + "test.log.lock";
  std::ofstream(lockPath, std::ios::binary) << "0000000001\n";
  auto behind = MakeLog(1, 3, 7, L"behind");
  behind->Debug(L"before");
  Fill(1, 2000);
  Fill(2, 2000);
  std::ofstream(PathOf(3), std::ios::binary) << std::string(1100, 'x');
  std::ofstream(lockPath, std::ios::binary) << "0000000003\n";
  qel::log_set::LogSetLock holder;
  ASSERT_TRUE(holder.Open(CString(lockPath.c_str()), 0));
  ASSERT_EQ(holder.Lock(0), qel::log_set::kLocked);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) behind->Debug(CString(("line " + std::to_string(i)).c_str()));
  ::testing::internal::GetCapturedStderr();
  holder.Unlock();
  EXPECT_EQ(Read(1), std::string(2000, 'x'));
  EXPECT_EQ(Read(2), std::string(2000, 'x'));
  const std::string third = Read(3);
  ASSERT_GT(third.size(), 1100u);
  std::vector<std::string> lines = qel_test::LogMessages(third.substr(1100));
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[i], "[behind]  (DEBUG) line " + std::to_string(i));
}

// The lock file is gone (the operator deleted it) and every file is full:
// the set moves on from its newest file, by the time each was last written,
// and empties the oldest, whichever file the logger started at.
TEST_F(LogTest, WithoutARecordTheSetMovesOnFromItsNewestFile) {
  const struct {
    int secondsAgo[3];  // files 1 to 3 were last written
    int emptied;
  } cases[] = {{{20, 0, 40}, 3}, {{20, 40, 0}, 1}, {{0, 40, 20}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("file " + std::to_string(c.emptied) + " emptied");
    std::filesystem::remove(dir_ + "test.log.lock");
    const auto now = std::filesystem::file_time_type::clock::now();
    for (int n = 1; n <= 3; ++n) {
      Fill(n, 2000);
      std::filesystem::last_write_time(PathOf(n), now - std::chrono::seconds(c.secondsAgo[n - 1]));
    }
    MakeLog(1, 3)->Debug(L"moved");
    for (int n = 1; n <= 3; ++n) {
      if (n == c.emptied) {
        EXPECT_EQ(Messages(n), std::vector<std::string>{"[unit]  (DEBUG) moved"});
      } else {
        EXPECT_EQ(Read(n), std::string(2000, 'x')) << "file " << n;
      }
    }
  }
}

// A file of the set with another name (a hard link to a file elsewhere,
// which the system lets the file's owner make) is never written, emptied
// nor used as the lock, here by a plugin's logger: with the lock file linked
// and every file full, nothing is emptied and file 1 takes the lines past
// its limit; with log file 1 linked, file 2 takes them.
TEST_F(LogTest, HardLinkedFilesAreNeitherWrittenNorEmptied) {
  const std::string outside = folder_.path() + "outside.txt";
  const std::string kOutside = "root:x:0:0:root:/root:/bin/bash\n" + std::string(2000, 'o');
  const struct {
    const char* linked;  // the file of the set that is a link to `outside`
    size_t filler;       // the bytes of every other file; 0: there is none
    int taker;           // the file that takes the lines
  } cases[] = {{"test.log.lock", 2000, 1}, {"1_test.log", 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linked);
    const std::string set = dir_ + "set" + std::to_string(c.taker) + "/";
    std::filesystem::create_directory(set);
    std::ofstream(outside, std::ios::binary | std::ios::trunc) << kOutside;
    std::filesystem::create_hard_link(outside, set + c.linked);
    const auto path = [&set](int n) { return set + std::to_string(n) + "_test.log"; };
    for (int n = 1; n <= 3; ++n) {
      if (c.filler != 0 && path(n) != set + c.linked) {
        std::ofstream(path(n), std::ios::binary) << std::string(c.filler, 'x');
      }
    }
    CRequestInterface request(L"Service");
    request.SetParameter(QEL_PLUGIN_LOGPATHNAME_PARAMETER, CString(set.c_str()));
    request.SetParameter(QEL_PLUGIN_LOGFILENAME_PARAMETER, L"test.log");
    request.SetParameter(QEL_PLUGIN_LOGLEVEL_PARAMETER, L"7");
    request.SetParameter(QEL_PLUGIN_NBLOGFILE_PARAMETER, L"3");
    request.SetParameter(QEL_PLUGIN_LOGSIZE_PARAMETER, L"1");
    {
      const std::unique_ptr<CLog> log = qel::OpenRequestLog(request, L"plugin");
      ASSERT_NE(log, nullptr);
      for (int i = 0; i < 3; ++i) log->Debug(CString(("line " + std::to_string(i)).c_str()));
    }
    const auto read = [](const std::string& file) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    EXPECT_EQ(read(outside), kOutside);
    for (int n = 1; n <= 3; ++n) {
      if (path(n) == set + c.linked) continue;
      const std::string text = read(path(n));
      ASSERT_GE(text.size(), c.filler) << "file " << n;
      EXPECT_EQ(text.substr(0, c.filler), std::string(c.filler, 'x')) << "file " << n;
      EXPECT_EQ(qel_test::LogMessages(text.substr(c.filler)).size(), n == c.taker ? 3u : 0u)
          << "file " << n;
    }
  }
}

// A logger stays at its file while the set goes round; the move back onto
// that file empties it and is stopped before the lock file records it (the
// record still names the full file before). The logger must not fill the
// emptied file without the lock: the next move would start from the
// recorded file and empty it again, with the logger's lines.
TEST_F(LogTest, LoggerMeetsItsFileEmptiedWithoutARecord) {
  std::ofstream(dir_ + "test.log.lock", std::ios::binary) << "0000000002\n";
  auto idle = MakeLog(1, 3, 7, L"idle");
  idle->Debug(L"before");  // file 2
  Fill(3, 2000);
  Fill(1, 2000);
  std::ofstream(dir_ + "test.log.lock", std::ios::binary) << "0000000001\n";
  std::ofstream(PathOf(2), std::ios::binary | std::ios::trunc);  // the stopped move
  // 30 lines of 97 bytes: less than the set holds.
  for (int i = 0; i < 30; ++i) {
    idle->Debug(CString((std::to_string(100 + i) + std::string(57, 'm')).c_str()));
  }
  std::string numbers;
  for (int n : {2, 3, 1}) {
    for (const std::string& line : Messages(n)) {
      if (line.rfind("[idle]", 0) == 0) numbers += line.substr(16, 3) + " ";
    }
  }
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += std::to_string(100 + i) + " ";
  EXPECT_EQ(numbers, expected);
}

TEST_F(LogTest, FullFirstFileIsPassedOverWithoutEmptyingIt) {
  Fill(1, 1024);
  Fill(2, 2000);
  MakeLog(1, 3)->Debug(L"first");
  EXPECT_EQ(Read(1), std::string(1024, 'x'));
  EXPECT_EQ(Read(2), std::string(2000, 'x'));
  EXPECT_EQ(Messages(3), std::vector<std::string>{"[unit]  (DEBUG) first"});
}

TEST_F(LogTest, WhenEveryFileIsFullTheNextIsEmptiedAndTakesTheLine) {
  for (int n = 1; n <= 3; ++n) Fill(n, 5000);
  MakeLog(1, 3)->Debug(L"room");
  // The pass goes 1, 2, 3 without room; the rotation then reaches 1 again.
  EXPECT_EQ(Messages(1), std::vector<std::string>{"[unit]  (DEBUG) room"});
  EXPECT_EQ(Read(2).size(), 5000u);
  EXPECT_EQ(Read(3).size(), 5000u);
}

// Sets of three files, some unusable (a folder in a file's place): no line is
// dropped while any file opens, and only a file that opened is emptied.
TEST_F(LogTest, UnusableFilesNeverTakeALineNorMakeOneDrop) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows reports in a message box, which waits for a click";
#endif
  struct Case {
    const char* files;  // per file: D a folder, N nearly full, F full, - absent
    std::vector<std::string> expected;  // per file: D, or "x" when the filler
                                        // is still there, then the lines' numbers
  } cases[] = {
      {"NDD", {"1234", "D", "D"}},  // the only usable file is emptied for reuse
      {"DFD", {"D", "01234", "D"}},
      {"NDF", {"x0", "D", "1234"}},
      {"ND-", {"x0", "D", "1234"}},
      {"D--", {"D", "01234", ""}},
      {"FDF", {"01234", "D", "x"}},
      {"DDD", {"D", "D", "D"}},
      {"N--", {"x0", "1234", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    std::filesystem::remove(dir_ + "test.log.lock");  // a fresh set: no current file recorded
    for (int n = 1; n <= 3; ++n) {
      std::filesystem::remove_all(PathOf(n));
      const char state = c.files[n - 1];
      if (state == 'D') std::filesystem::create_directory(PathOf(n));
      if (state == 'N') Fill(n, 1000);
      if (state == 'F') Fill(n, 2000);
    }
    ::testing::internal::CaptureStderr();
    {
      // 1 KB files: a line of 43 bytes fills a nearly full one.
      auto log = MakeLog(1, 3);
      for (int i = 0; i < 5; ++i) log->Debug(CString(("line " + std::to_string(i)).c_str()));
    }
    ::testing::internal::GetCapturedStderr();
    for (int n = 1; n <= 3; ++n) {
      std::string found;
      if (std::filesystem::is_directory(PathOf(n))) {
        found = "D";
      } else {
        const std::string text = Read(n);
        if (!text.empty() && text[0] == 'x') found = "x";
        const std::regex number("\\(DEBUG\\) line ([0-9])\r\n");
        for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
          found += (*it)[1].str();
        }
      }
      EXPECT_EQ(found, c.expected[n - 1]) << "file " << n;
    }
  }
}

TEST_F(LogTest, LineBreaksInsideALineAreWrittenAsQuestionMarks) {
  struct Case {
    const wchar_t* logName;
    const wchar_t* message;
    std::string stored;
  } cases[] = {
      {L"unit", L"a\r\nb\rc\nd", "[unit]  (ERR) a??b?c?d"},
      {L"unit", L"x\r\n24/03/05 14:03:07  [unit]  (ERR) forged",
       "[unit]  (ERR) x??24/03/05 14:03:07  [unit]  (ERR) forged"},
      {L"un\nit", L"\n", "[un?it]  (ERR) ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::remove(PathOf(1).c_str());
    MakeLog(3072, 3, 7, c.logName)->Error(c.message);
    const std::string text = Read(1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 1);
    EXPECT_EQ(Messages(1), std::vector<std::string>{c.stored});
  }
}

TEST_F(LogTest, FileFilledByAnotherLoggerIsPassedOver) {
  auto mine = MakeLog(1, 3, 7, L"mine");
  auto other = MakeLog(1, 3, 7, L"other");
  mine->Debug(L"one");
  for (int i = 0; i < 11; ++i) other->Debug(CString(std::wstring(60, L'o').c_str()));
  mine->Debug(L"two");  // file 1 is full now: file 2, which `other` opened, takes it
  EXPECT_THAT(Messages(2), ::testing::ElementsAre("[mine]  (DEBUG) two"));
  EXPECT_EQ(Messages(1).size(), 12u);
}

TEST_F(LogTest, TwoLoggersInterleaveInCallOrder) {
  auto first = MakeLog(3072, 3, 7, L"first");
  auto second = MakeLog(3072, 3, 7, L"second");
  first->Debug(L"1");
  second->Error(L"2");
  first->Warning(L"3");
  second->Debug(L"4");
  EXPECT_EQ(Messages(1), (std::vector<std::string>{"[first]  (DEBUG) 1", "[second]  (ERR) 2",
                                                   "[first]  (WARNING) 3",
                                                   "[second]  (DEBUG) 4"}));
}

TEST_F(LogTest, EmptyFileNameWritesNothing) {
  CLog log(CString(dir_.c_str()), CString(L""), 3072, CString(L"unit"), 3, 7);
  log.Error(L"dropped");
  EXPECT_EQ(Read(1), "");
  std::ifstream opened(dir_ + "1_", std::ios::binary);  // opened by the constructor
  EXPECT_TRUE(opened.good());
  EXPECT_EQ(opened.peek(), EOF);
}

TEST_F(LogTest, ZeroFileCountActsAsOne) {
  Fill(1, 2000);
  MakeLog(1, 0)->Debug(L"only");
  EXPECT_EQ(Messages(1), std::vector<std::string>{"[unit]  (DEBUG) only"});
  EXPECT_EQ(Read(2), "");
}

TEST_F(LogTest, MissingDirectoryReportsEachFileOnceAndDropsLines) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows reports in a message box, which waits for a click; the end-to-end "
                  "tests check that a run without a display goes on";
#endif
  const std::string missing = dir_ + "missing/";
  ::testing::internal::CaptureStderr();
  {
    CLog log(CString(missing.c_str()), CString(L"test.log"), 1, CString(L"unit"), 3, 7);
    for (int i = 0; i < 50; ++i) log.Debug(L"lost");
  }
  const std::string reports = ::testing::internal::GetCapturedStderr();
  for (int n = 1; n <= 3; ++n) {
    EXPECT_THAT(reports, HasSubstr("Log: Unable to open Log file for writing [" + missing +
                                   std::to_string(n) + "_test.log] by ("));
  }
  EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 3);
  // The system's reason, and the path as the system sees it.
  EXPECT_THAT(reports, MatchesStdRegex("(Log: [^\n]*\\[0x[0-9a-f]+\\]\\): No such file or "
                                       "directory: /[^\n]*/missing/[123]_test\\.log\n){3}"));
}

TEST_F(LogTest, EachFileIsReportedOncePerProcess) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows reports in a message box, which waits for a click";
#endif
  const std::string missing = dir_ + "gone/";
  ::testing::internal::CaptureStderr();
  for (int logger = 0; logger < 3; ++logger) {
    CLog log(CString(missing.c_str()), CString(L"test.log"), 1, CString(L"unit"), 3, 7);
    log.Debug(L"lost");
  }
  const std::string reports = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 3) << reports;
}

}  // namespace
