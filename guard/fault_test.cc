/*
 * Checks the text and the bookkeeping with which a plugin run reports its end. The composing tests
 * pass fixed times, causes and steps to functions that fill a ReportLines, then compare its log
 * and console buffers by explicit size. Further tests race threads for the single claim on the
 * run's end, cut long plugin paths under real multibyte locales, and compose a report on one
 * thread while another publishes new texts. The claim, the published texts and the C locale belong
 * to the whole process, so those tests act on state that outlives a single call.
 */
#include "guard/fault.h"

#include <gtest/gtest.h>
#include <qel/text.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fault = qel::guard::fault_internal;
using qel::guard::PluginStep;

// The stamp is exactly 19 characters, 17 of date and time plus two spaces, and the string is built
// from the array's size, so no terminating zero is needed.
std::string Stamp(int64_t localSeconds) {
  char out[19];
  fault::FormatStamp(localSeconds, out);
  return std::string(out, sizeof(out));
}

// The handler formats the time itself: calendar edges must come out as the
// log's own stamps do.
TEST(FaultReportTest, StampFollowsTheCalendar) {
  // The year is printed as two digits, so 2000 and 2100 both give 00. The value -1 needs rounding
  // down rather than towards zero: it is the last second of the day before the epoch, not a
  // negative time within 70/01/01.
  struct Case {
    int64_t seconds;
    const char* stamp;
  } cases[] = {
      {0, "70/01/01 00:00:00  "},
      {951782400, "00/02/29 00:00:00  "},   // 2000: a leap day, divisible by 400
      {4107542399, "00/02/28 23:59:59  "},  // 2100: no leap day follows
      {4107542400, "00/03/01 00:00:00  "},
      {1709647387, "24/03/05 14:03:07  "},
      {1735689599, "24/12/31 23:59:59  "},
      {-1, "69/12/31 23:59:59  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(Stamp(c.seconds), c.stamp);
  }
}

// LogBytes gives one byte per character here: U+00E9 becomes \xe9, and the euro sign, which does
// not fit, becomes a question mark. An empty plugin text drops the brackets along with the name.
TEST(FaultReportTest, LinesNameTheCauseAndTheStep) {
  const std::string plugin = fault::LogBytes(L"./Backup\u00e9\u20ac.so");
  struct Case {
    PluginStep step;
    // A reference member may be bound to the temporary std::string() in the last row because brace
    // initialization of an aggregate extends that temporary's life to that of the array.
    const std::string& plugin;
    std::string where;
  } cases[] = {
      {PluginStep::kLoading, plugin, " while loading plugin [./Backup\xe9?.so]"},
      {PluginStep::kInitialize, plugin, " in Initialize of plugin [./Backup\xe9?.so]"},
      {PluginStep::kRequestService, plugin, " in RequestService of plugin [./Backup\xe9?.so]"},
      {PluginStep::kRelease, plugin, " in Release of plugin [./Backup\xe9?.so]"},
      {PluginStep::kUnloading, plugin, " while unloading plugin [./Backup\xe9?.so]"},
      {PluginStep::kOutside, plugin, " outside the plugin [./Backup\xe9?.so]"},
      {PluginStep::kOutside, std::string(), " outside the plugin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    fault::ReportLines lines;
    fault::ComposeReport(1709647387, "qelRunPlugin", "signal SIGTERM", c.step, c.plugin.c_str(),
                         c.plugin.c_str(), &lines);
    EXPECT_EQ(std::string(lines.log, lines.logSize),
              "24/03/05 14:03:07  [qelRunPlugin]  (ERR) Run ended by signal SIGTERM" + c.where +
                  "\r\n");
    EXPECT_EQ(std::string(lines.console, lines.consoleSize),
              "QelRunPluginService: run ended by signal SIGTERM" + c.where + "\n");
  }
}

// A name of 5000 bytes overflows both lines. Each must stop at 1024 bytes with its line ending
// inside that limit: the log's \r\n at offsets 1022 and 1023, the console's single \n at 1023.
TEST(FaultReportTest, LongLinesAreCutLikeLogLinesButKeepTheirEnd) {
  const std::string plugin(5000, 'w');
  fault::ReportLines lines;
  fault::ComposeReport(0, "x", "signal SIGSEGV", PluginStep::kRequestService, plugin.c_str(),
                       plugin.c_str(), &lines);
  ASSERT_EQ(lines.logSize, 1024u);
  EXPECT_EQ(std::string(lines.log + 1022, 2), "\r\n");
  ASSERT_EQ(lines.consoleSize, 1024u);
  EXPECT_EQ(lines.console[1023], '\n');
}

// The plugin is passed in two encodings, \xe9 for the log and \xc3\xa9 for the console, so swapped
// arguments would show. For kOutside the parenthesized step is left out altogether.
TEST(FaultReportTest, TimeLimitLinesNameTheLimitAndTheStep) {
  const std::string plugin = fault::LogBytes(L"./Backup\u00e9.so");
  struct Case {
    PluginStep step;
    unsigned seconds;
    std::string what;
  } cases[] = {
      {PluginStep::kLoading, 1, "within 1 s (while loading)"},
      {PluginStep::kInitialize, 30, "within 30 s (in Initialize)"},
      {PluginStep::kRequestService, 604800, "within 604800 s (in RequestService)"},
      {PluginStep::kRelease, 10, "within 10 s (in Release)"},
      {PluginStep::kUnloading, 7, "within 7 s (while unloading)"},
      {PluginStep::kOutside, 2, "within 2 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fault::ReportLines lines;
    fault::ComposeTimeLimitReport(1709647387, "qelRunPlugin", c.seconds, c.step, plugin.c_str(),
                                  "./Backup\xc3\xa9.so", &lines);
    EXPECT_EQ(std::string(lines.log, lines.logSize),
              "24/03/05 14:03:07  [qelRunPlugin]  (ERR) Run stopped: plugin [./Backup\xe9.so] "
              "did not finish " + c.what + "\r\n");
    EXPECT_EQ(std::string(lines.console, lines.consoleSize),
              "QelRunPluginService: run stopped: plugin [./Backup\xc3\xa9.so] did not finish " +
                  c.what + "\n");
  }
  const std::string longPlugin(5000, 'w');
  fault::ReportLines lines;
  fault::ComposeTimeLimitReport(0, "x", 1, PluginStep::kRequestService, longPlugin.c_str(),
                                longPlugin.c_str(), &lines);
  ASSERT_EQ(lines.logSize, 1024u);
  EXPECT_EQ(std::string(lines.log + 1022, 2), "\r\n");
  ASSERT_EQ(lines.consoleSize, 1024u);
  EXPECT_EQ(lines.console[1023], '\n');
}

// The line every run that the program ends itself ends with: its exit
// status as the process ends with it, whole, and no standard-error line.
TEST(FaultReportTest, EndLineGivesTheStatusTheDurationAndTheProcess) {
  // Status 0 is logged as DEBUG, and the other statuses tried, negative ones included, as ERR. The
  // last row holds the extremes: INT_MIN has no positive counterpart in int, so plain negation
  // would overflow, and UINT64_MAX needs 20 digits.
  struct Case {
    int status;
    uint64_t milliseconds;
    uint64_t processId;
    std::string text;
  } cases[] = {
      {0, 3, 4242, "(DEBUG) Run ended with status 0 after 3 ms (pid 4242)"},
      {127, 0, 1, "(ERR) Run ended with status 127 after 0 ms (pid 1)"},
      {-1, 604800000, 4194304, "(ERR) Run ended with status -1 after 604800000 ms (pid 4194304)"},
      {INT_MIN, UINT64_MAX, UINT32_MAX,
       "(ERR) Run ended with status -2147483648 after 18446744073709551615 ms (pid 4294967295)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fault::ReportLines lines;
    // A nonzero size set beforehand proves that ComposeEndLine itself resets it to 0, rather than
    // leaving it untouched.
    lines.consoleSize = 99;
    fault::ComposeEndLine(1709647387, "qelRunPlugin", c.status, c.milliseconds, c.processId,
                          &lines);
    EXPECT_EQ(std::string(lines.log, lines.logSize),
              "24/03/05 14:03:07  [qelRunPlugin]  " + c.text + "\r\n");
    EXPECT_EQ(lines.consoleSize, 0u);
  }
}

// Reports racing on several threads: one claim wins, each thread sees whose
// claim it is, and the winner's ending reads back whole.
TEST(FaultReportTest, TheRunsEndIsClaimedOnce) {
  constexpr uint32_t kThreads = 8;
  std::atomic<bool> go{false};
  std::atomic<uint32_t> winners{0};
  std::atomic<uint32_t> winner{0};
  std::vector<std::thread> threads;
  for (uint32_t id = 1; id <= kThreads; ++id) {
    // The id is captured by value because the loop goes on changing its own copy, while the
    // atomics are shared by reference. The threads spin on go so that their claims start as close
    // together as possible.
    threads.emplace_back([&, id] {
      while (!go.load()) {
      }
      if (fault::ClaimRunEnd(id, 0x100 + id)) {
        ++winners;
        winner = id;
      }
    });
  }
  // No thread can have claimed yet, since go is still false; the check also needs a process in
  // which no earlier claim was made. It is an EXPECT because returning here would destroy joinable
  // threads, which terminates the program.
  EXPECT_EQ(fault::RunEndClaim(1), fault::EndClaim::kNone);
  go = true;
  for (std::thread& thread : threads) thread.join();
  // The checks below rely on winner, which names a definite thread only if exactly one claim
  // succeeded, so the test stops here otherwise.
  ASSERT_EQ(winners.load(), 1u);
  EXPECT_EQ(fault::ClaimedEnding(), 0x100 + winner.load());
  for (uint32_t id = 1; id <= kThreads; ++id) {
    EXPECT_EQ(fault::RunEndClaim(id),
              id == winner.load() ? fault::EndClaim::kThisThread : fault::EndClaim::kAnotherThread);
  }
  // Even the winner cannot claim twice, and the refused call must not replace the stored ending
  // with its 0.
  EXPECT_FALSE(fault::ClaimRunEnd(winner.load(), 0));
  EXPECT_EQ(fault::ClaimedEnding(), 0x100 + winner.load());
}

std::wstring Repeat(const std::wstring& text, int count) {
  std::wstring repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// A long path in a multibyte encoding: the standard-error line keeps whole
// characters and its end, with the longest cause and step there are.
TEST(FaultReportTest, ConsoleLineCutsAPluginPathBetweenWholeCharacters) {
  // Copied into a string because a later setlocale call may overwrite the storage the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  const std::string longestCause(fault::kMaxCauseBytes, 'c');
  // The odd start shifts the character boundaries, so a cut at a fixed byte count could split a
  // character. In UTF-8 the third path takes 3 + 500 * 3 = 1503 bytes; in code page 936 it takes
  // 1003, which still must be cut because the rest of the line needs room too.
  struct Case {
    const char* what;
    std::wstring path;
    bool whole;
    bool utf8Only;  // a character code page 936 lacks
  } cases[] = {
      {"a path that fits", L"./Backup\u00e9\u4e2d.so", true, false},
      {"characters of 2 bytes", L"./" + Repeat(L"\u00e9", 1000), false, false},
      {"characters of 3 or 2 bytes after an odd start", L"./x" + Repeat(L"\u4e2d", 500), false,
       false},
      {"characters of 4 bytes", L"./x" + Repeat(L"\U0001F600", 300), false, true},
  };
  // UTF-8 on POSIX, a double-byte code page on Windows.
  int locales = 0;
  for (const char* locale : {"C.UTF-8", ".936"}) {
    if (std::setlocale(LC_CTYPE, locale) == nullptr) continue;
    ++locales;
    for (const Case& c : cases) {
      if (c.utf8Only && locale[0] == '.') continue;
      SCOPED_TRACE(std::string(locale) + ": " + c.what);
      const std::string consolePlugin = fault::ConsolePluginText(c.path.c_str());
      // Whole characters: the text reads back as the start of the path.
      const CString readBack = qel::FromNativeText(consolePlugin);
      // The length counts wchar_t units, as path.size() does, so the two compare directly even
      // where one character takes two units.
      const size_t length = static_cast<size_t>(readBack.GetLength());
      EXPECT_EQ(std::wstring(readBack.GetString(), length), c.path.substr(0, length));
      EXPECT_EQ(length == c.path.size(), c.whole);
      // ConsolePluginText is told neither cause nor step, so it must leave room for the longest.
      // With kRequestService the fixed text takes 34 + 30 + 2 = 66 bytes, leaving 958 -
      // kMaxCauseBytes for the path.
      for (PluginStep step : {PluginStep::kRequestService, PluginStep::kUnloading}) {
        fault::ReportLines lines;
        fault::ComposeReport(0, "x", longestCause.c_str(), step, "p", consolePlugin.c_str(),
                             &lines);
        const std::string console(lines.console, lines.consoleSize);
        EXPECT_LE(console.size(), 1024u);
        // Guards the subtraction below: the sizes are unsigned, so a shorter line would wrap round
        // and make substr throw.
        ASSERT_GE(console.size(), consolePlugin.size() + 2);
        EXPECT_EQ(console.substr(console.size() - consolePlugin.size() - 2), consolePlugin + "]\n");
      }
    }
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  EXPECT_GT(locales, 0) << "no multibyte locale here";
}

// A report composed on another thread (the time limit's, or a plugin
// thread's fault) while the program's thread publishes new texts reads one
// set whole, the one published last that it can see. Under ThreadSanitizer
// (preset tsan) this is also the proof that the reading thread sees the
// texts as published: it waits for them by no other means.
TEST(FaultConcurrencyTest, ReportOnAnotherThreadReadsWholeTexts) {
  qel::guard::SetFaultLogSet(L"/nowhere/", L"x.log", 3, 1, L"tester");
  qel::guard::SetPluginStep(PluginStep::kRequestService, L"./First.so");
  std::string seen;
  std::thread reader([&seen] {
    // Gives the second SetPluginStep time to land while the reader is already running. The delay
    // orders nothing between the threads, so the test accepts either plugin name but no mixture.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fault::ReportLines lines;
    fault::ComposeCurrentReport("signal SIGTERM", &lines);
    // Skips the 19-byte stamp, which holds the current time and cannot be predicted. The main
    // thread reads seen only after join.
    seen.assign(lines.log + 19, lines.logSize - 19);
  });
  qel::guard::SetPluginStep(PluginStep::kRequestService, L"./Second.so");
  reader.join();
  const std::string start =
      "[tester]  (ERR) Run ended by signal SIGTERM in RequestService of plugin [";
  EXPECT_TRUE(seen == start + "./Second.so]\r\n" || seen == start + "./First.so]\r\n") << seen;
}

}  // namespace
