// "--help" and "--version", the two questions a POSIX tool answers whatever
// else its command line means, each given alone: the answer on standard
// output and status 0. The programs ask platform::kAnswersHelpAndVersion
// first: elsewhere both tokens are left to their parsers.
#ifndef QEL_CMDLINE_HELP_AND_VERSION_H_
#define QEL_CMDLINE_HELP_AND_VERSION_H_

#include <functional>
#include <optional>
#include <string>

namespace qel {

// Answers the command line `argv` when it asks "--help" (`usage()`) or
// "--version" (`program`, the version and how this build was made). Empty
// when it asks neither; else whether standard output took the answer: when
// it did not, a line on standard error says so.
std::optional<bool> AnswerHelpOrVersion(int argc, const wchar_t* const* argv,
                                        const std::string& program,
                                        const std::function<std::string()>& usage);

}  // namespace qel

#endif  // QEL_CMDLINE_HELP_AND_VERSION_H_
