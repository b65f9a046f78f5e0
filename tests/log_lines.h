// Reading log files in tests.
#ifndef QEL_TESTS_LOG_LINES_H_
#define QEL_TESTS_LOG_LINES_H_

#include <string>
#include <vector>

namespace qel_test {

// The lines of a log file's bytes, each without its 19-character time stamp
// and its CR LF.
inline std::vector<std::string> LogMessages(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start + 19, end - start - 19));
    start = end + 2;
  }
  return lines;
}

}  // namespace qel_test

#endif  // QEL_TESTS_LOG_LINES_H_
