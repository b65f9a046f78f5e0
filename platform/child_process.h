// Runs a helper program of this installation and takes what it prints: the
// program runs QelCheckPlugin this way to explain a failed load, so that the
// reader of library files never maps into the program. Each platform
// implements it in a file of its own (child_process_posix.cc,
// child_process_win32.cc).
#ifndef QEL_PLATFORM_CHILD_PROCESS_H_
#define QEL_PLATFORM_CHILD_PROCESS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace qel {
namespace platform {

// Runs `program` (a path as platform/files.h takes it) with `arguments`,
// standard input and standard error on the null device, the environment of
// this process, in `working_directory` (this process's when empty).
// `output` receives what it writes on standard output. False when it cannot
// be started, writes more than `max_bytes`, or has not ended within
// `milliseconds` (it is then stopped, whether or not it still writes), or
// ends by a signal or with the status 127 of a program that could not be
// started: `output` is then empty. The program never outlives this process:
// it is stopped when this process ends, however that ends. On POSIX the
// disposition of SIGCHLD is set to its default.
bool RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& working_directory, size_t max_bytes, unsigned milliseconds,
                  std::string& output);

}  // namespace platform
}  // namespace qel

#endif  // QEL_PLATFORM_CHILD_PROCESS_H_
