// RunForOutput on POSIX: fork and execv with a pipe, read with poll until the
// program ends, its bound or its time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_process.h"

namespace qel {
namespace platform {

namespace {

long MillisecondsSince(const struct timespec& start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Waits for `child` to end until `milliseconds` have passed since `start`:
// true with its `status` when it has.
bool WaitWithin(pid_t child, const struct timespec& start, unsigned milliseconds, int& status) {
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return true;
    if (ended < 0 && errno != EINTR) return false;
    if (MillisecondsSince(start) >= static_cast<long>(milliseconds)) return false;
    const struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

bool RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& working_directory, size_t max_bytes, unsigned milliseconds,
                  std::string& output) {
  output.clear();
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  // A handler for SIGCHLD that a plugin left may lie in code unloaded since,
  // and SIG_IGN would reap the helper before it is waited for: the helper's
  // end is this function's alone. The program has no handler of its own.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGCHLD, &default_action, nullptr);
  const pid_t parent = getpid();
  // fork and execv rather than posix_spawn: a run that never explains binds
  // none of the spawn functions or the environment at its start. The child
  // calls only what is safe after a fork in a process with threads.
  const pid_t child = fork();
  if (child == 0) {
    // The helper ends with the program, however the program ends. Raw
    // system calls: a run binds no more functions at its start than before.
    if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
        syscall(SYS_getppid) != parent) {
      _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_device = open("/dev/null", O_RDWR);
    if (null_device < 0 || dup2(null_device, STDIN_FILENO) < 0 ||
        dup2(ends[1], STDOUT_FILENO) < 0 || dup2(null_device, STDERR_FILENO) < 0 ||
        (!working_directory.empty() && chdir(working_directory.c_str()) != 0)) {
      _exit(127);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return false;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool complete = false;
  char buffer[4096];
  for (;;) {
    const long elapsed = MillisecondsSince(start);
    if (elapsed >= static_cast<long>(milliseconds)) break;
    struct pollfd ready = {ends[0], POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(milliseconds - elapsed));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t count = read(ends[0], buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) complete = true;
    if (count <= 0 || static_cast<size_t>(count) > max_bytes - output.size()) break;
    output.append(buffer, static_cast<size_t>(count));
  }
  close(ends[0]);
  // A helper that closed its output may still run: it gets the time left.
  int status = 0;
  const bool reaped = complete && WaitWithin(child, start, milliseconds, status);
  if (!reaped) {
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // 127: the child's own status when the helper could not be started.
  const bool ended = reaped && WIFEXITED(status) && WEXITSTATUS(status) != 127;
  if (!ended) output.clear();
  return ended;
}

}  // namespace platform
}  // namespace qel
