// The line that ends the log of every run the program ends itself.
#ifndef QEL_TESTS_E2E_RUN_END_LINE_H_
#define QEL_TESTS_E2E_RUN_END_LINE_H_

#include <gmock/gmock.h>

#include <string>

namespace qel_test {

// The status a rejected command line states: its code, -1, which a POSIX
// exit status holds as 255.
constexpr int kRejectedRunStatus = QEL_E2E_WINDOWS_BITS != 0 ? -1 : 255;

// Matches "[qelRunPlugin]  (DEBUG) Run ended with status 0 after 3 ms (pid
// 4242)" for `status` as the program states it, ERR for a status other
// than 0, as a log line without its time stamp.
inline ::testing::Matcher<const std::string&> RunEndLine(int status) {
  return ::testing::MatchesRegex(std::string("\\[qelRunPlugin\\]  \\(") +
                                 (status == 0 ? "DEBUG" : "ERR") + "\\) Run ended with status " +
                                 std::to_string(status) + " after [0-9]+ ms \\(pid [0-9]+\\)");
}

}  // namespace qel_test

#endif  // QEL_TESTS_E2E_RUN_END_LINE_H_
