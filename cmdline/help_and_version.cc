/*
 * Builds the whole answer as one string, so a single write check serves both questions.
 */
#include "cmdline/help_and_version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace qel {

std::optional<bool> AnswerHelpOrVersion(int argc, const wchar_t* const* argv,
                                        const std::string& program,
                                        const std::function<std::string()>& usage) {
  // The program name counts too, so 2 means exactly one token.
  if (argc != 2) return std::nullopt;
  std::string text;
  if (std::wcscmp(argv[1], L"--help") == 0) {
    text = usage();
  } else if (std::wcscmp(argv[1], L"--version") == 0) {
    text = program + " " QEL_VERSION " (" QEL_BUILD ")\n";
  } else {
    return std::nullopt;
  }
  // Keeps an earlier, unrelated error from being reported as the cause.
  errno = 0;
  // Buffered output may fail only at the flush, so fwrite's full count is not enough.
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return true;
  }
  const std::string message = program + ": standard output cannot be written: " +
                              (errno != 0 ? std::strerror(errno) : "write error") + "\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
  return false;
}

}  // namespace qel
