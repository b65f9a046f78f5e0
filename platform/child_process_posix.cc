// RunForOutput on POSIX: posix_spawn with a pipe, read with poll until the
// program ends, its bound or its time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_process.h"

extern char** environ;

namespace qel {
namespace platform {

namespace {

long MillisecondsSince(const struct timespec& start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

bool RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                  size_t max_bytes, unsigned milliseconds, std::string& output) {
  output.clear();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The helper starts with no signal blocked and every one at its default,
  // whatever this process set up for its own faults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[1]);
  if (spawned != 0) {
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
  if (!complete) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool ended = complete && WIFEXITED(status);
  if (!ended) output.clear();
  return ended;
}

}  // namespace platform
}  // namespace qel
