/*
 * Runs a program in a private folder under /tmp and hands back its exit status and output. The
 * constructor copies the program there; setters such as SetEnvironment, StartThrough and
 * SignalWhenReady then record options that stay in force for later runs, because Spawn, where the
 * three Run methods meet, reads them and changes no member. Spawn builds the argument and
 * environment lists, sets up the standard streams, starts the child, waits for it and reads the
 * captured files back. ProgramPath and HostPath translate between this machine's paths and those a
 * Windows program sees, and change nothing for a native one.
 */
#include "tests/e2e/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/log_lines.h"

extern char** environ;

namespace qel_test {

namespace {

// A file that cannot be opened reads as empty text, so callers cannot tell a missing file from an
// empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Words of the runner prefix (empty for a native program), then the program.
// QEL_E2E_RUNNER in the environment replaces the built-in prefix, as
// scripts/test-reliability.sh does to run the program under valgrind.
std::vector<std::string> CommandPrefix() {
  // Words are split at white space with no quoting, so a prefix word cannot hold a blank. A
  // variable that is set but empty gives no words, even where the built-in prefix has some.
  std::vector<std::string> words;
  const char* fromEnvironment = std::getenv("QEL_E2E_RUNNER");
  std::istringstream runner(fromEnvironment != nullptr ? fromEnvironment : QEL_E2E_RUNNER);
  for (std::string word; runner >> word;) words.push_back(word);
  return words;
}

constexpr bool kWindowsProgram = QEL_E2E_WINDOWS_BITS != 0;

// The inverse of ProgramPath.
std::string HostPath(const std::string& path) {
  // For a Windows program "Z:\tmp\a" becomes "/tmp/a"; a path without the drive is returned as it
  // is, backslashes included.
  if (!kWindowsProgram || path.rfind("Z:", 0) != 0) return path;
  std::string host = path.substr(2);
  for (char& ch : host) {
    if (ch == '\\') ch = '/';
  }
  return host;
}

// Windows' C runtime ends console lines with CR LF; the tests expect the
// lines themselves.
std::string WithoutCarriageReturns(const std::string& text) {
  if (!kWindowsProgram) return text;
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only when LF follows directly: "a\r\n" becomes "a\n", while a lone CR, also one
    // at the very end, is kept.
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lines += text[i];
  }
  return lines;
}

// Whether the process `pid` catches `signal`, as its status in /proc says.
bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      // SigCgt is a hexadecimal mask in which signal n has bit n - 1: SIGTERM, 15, is bit 14, or
      // 0x4000. The shift binds tighter than the &, and stoull skips the tab after the colon.
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
  }
  return false;
}

}  // namespace

std::string ProgramPath(const std::string& path) {
  // Relative paths come back unchanged, with their slashes; "/tmp/a" becomes "Z:\tmp\a".
  if (!kWindowsProgram || path.empty() || path[0] != '/') return path;
  std::string windows = "Z:" + path;
  for (char& ch : windows) {
    if (ch == '/') ch = '\\';
  }
  return windows;
}

ProgramRunner::ProgramRunner(const std::string& rootName) {
  std::string pattern = "/tmp/" + rootName + "_XXXXXX";
  // mkdtemp writes the random suffix over the X's in place, so root_ can be taken from pattern
  // only after this call.
  Check(mkdtemp(&pattern[0]) != nullptr, "mkdtemp");
  root_ = pattern;
  const std::string source = QEL_E2E_PROGRAM;
  program_ = root_ + "/bin/" + source.substr(source.rfind('/') + 1);
  start_ = program_;
  // The quotes keep a root name with blanks in one shell word.
  const std::string setup = "mkdir -p '" + root_ + "/bin' '" + root_ + "/log' && cp '" + source +
                            "' '" + program_ + "'";
  Check(std::system(setup.c_str()) == 0, setup);
}

void ProgramRunner::CopyIntoBin(const std::string& path) const {
  // cp runs on this machine, so a path in the program's spelling is turned back first.
  const std::string copy = "cp '" + HostPath(path) + "' '" + root_ + "/bin/'";
  Check(std::system(copy.c_str()) == 0, copy);
}

void ProgramRunner::SetEnvironment(const std::string& name, const std::string& value) {
  environment_.push_back(name + "=" + value);
}

// Captured output and logs go with the folder: call ReadLog and LogLines while the runner lives. A
// RunResult holds its own text and may outlive it.
ProgramRunner::~ProgramRunner() { std::system(("rm -rf '" + root_ + "'").c_str()); }

RunResult ProgramRunner::Run(const std::vector<std::string>& arguments,
                             const std::string& workingDirectory) const {
  return Spawn(arguments, workingDirectory.empty() ? root_ : workingDirectory, Input::kDevNull);
}

RunResult ProgramRunner::RunWithInput(Input input,
                                      const std::vector<std::string>& arguments) const {
  return Spawn(arguments, root_, input);
}

RunResult ProgramRunner::RunWithOutput(Output output,
                                       const std::vector<std::string>& arguments) const {
  return Spawn(arguments, root_, Input::kDevNull, output);
}

RunResult ProgramRunner::Spawn(const std::vector<std::string>& arguments,
                               const std::string& workingDirectory, Input input,
                               Output output) const {
  std::vector<std::string> command = CommandPrefix();
  command.insert(command.end(), launchPrefix_.begin(), launchPrefix_.end());
  command.push_back(start_);
  command.insert(command.end(), arguments.begin(), arguments.end());
  // These pointers lead into the strings of `command`, which must stay unchanged until the child
  // is started; the same holds for envp and `variables`.
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  // This process's environment, less the variables the test sets anew.
  std::vector<std::string> variables = environment_;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // The name keeps its "=", so setting PATH replaces "PATH=..." but leaves a variable such as
    // PATH_EXTRA alone.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    bool replaced = false;
    for (const std::string& set : environment_) replaced = replaced || set.rfind(name, 0) == 0;
    if (!replaced) variables.push_back(variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(&variable[0]);
  envp.push_back(nullptr);

  const std::string outPath = root_ + "/stdout";
  const std::string errPath = root_ + "/stderr";
  int pipeEnds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const bool openPipe = input == Input::kOpenPipe;
  if (openPipe) {
    Check(pipe(pipeEnds) == 0, "pipe");
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    // The child gives up its copy of the writing end; this process keeps its own until the child
    // has ended, since closing it earlier would turn the waiting read into an end of file.
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  } else if (input == Input::kClosed) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  int outputPipe[2] = {-1, -1};
  int unreadEnd = -1;  // an unread pipe's reading end, open until the program has ended
  if (output == Output::kClosedPipe || output == Output::kUnreadPipe ||
      output == Output::kErrorToUnreadPipe) {
    // Close-on-exec leaves the program just the copy made by dup2 on 1 or 2, so it does not hold
    // the pipe's reading end itself.
    Check(pipe2(outputPipe, O_CLOEXEC) == 0, "pipe");
    if (output == Output::kClosedPipe) {
      close(outputPipe[0]);  // nobody reads: closed before the program starts
    } else {
      unreadEnd = outputPipe[0];
    }
  }
  const bool errorToPipe = output == Output::kErrorToUnreadPipe;
  if (outputPipe[1] >= 0 && !errorToPipe) {
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
  } else if (output == Output::kClosed) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_addopen(
        &actions, 1, output == Output::kFullDevice ? "/dev/full" : outPath.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (output == Output::kWithError) {
    // File actions run in the order they were added, so descriptor 1 must be set up before it is
    // copied. Both then share one file offset, and neither stream overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (errorToPipe) {
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  // The program's working directory is the caller's choice; it must not matter.
  char* current = get_current_dir_name();  // malloc'ed, the caller frees it
  Check(current != nullptr, "get_current_dir_name");
  const std::string previous = current;
  std::free(current);
  // The child inherits the folder current at the spawn. This changes it for the whole process, so
  // runs must not overlap in threads; it is put back before the spawn result is checked, so a
  // failed start does not leave it changed.
  Check(chdir(workingDirectory.c_str()) == 0, "chdir " + workingDirectory);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  Check(chdir(previous.c_str()) == 0, "chdir back");
  posix_spawn_file_actions_destroy(&actions);
  Check(spawned == 0, "spawn " + command[0]);
  if (openPipe) close(pipeEnds[0]);
  if (outputPipe[1] >= 0) close(outputPipe[1]);

  // A hung program is killed after a generous wait rather than hanging the
  // suite; the status then reports the signal.
  int status = 0;
  bool signalled = signal_ == 0;
  const bool watchCatch = !signalled && readyFile_.empty();
  for (int polls = 0, watches = 0; waitpid(child, &status, WNOHANG) == 0;) {
    if (!signalled && (watchCatch ? CatchesSignal(child, signal_)
                                  : access(readyFile_.c_str(), F_OK) == 0)) {
      kill(child, signal_);
      signalled = true;
    }
    // The first million looks at /proc go without sleeping, to signal soon after the handler
    // appears; after that the loop sleeps between looks and the time limit begins to count.
    if (!signalled && watchCatch && ++watches < 1000000) continue;  // without pause
    // 30000 sleeps of 2 ms make 60 s. The equality sends SIGKILL once, and the loop goes on until
    // waitpid has collected the child.
    if (polls++ == 30000) kill(child, SIGKILL);  // about a minute
    usleep(2000);
  }
  if (openPipe) close(pipeEnds[1]);
  if (unreadEnd >= 0) close(unreadEnd);

  RunResult result;
  // Adding 1000 keeps a death by signal apart from the exit statuses 0 to 255: SIGKILL, 9, gives
  // 1009.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  result.out = WithoutCarriageReturns(ReadFile(outPath));
  if (output != Output::kWithError) result.err = WithoutCarriageReturns(ReadFile(errPath));
  return result;
}

std::string ProgramRunner::ReadLog(int n) const {
  return ReadFile(root_ + "/log/" + std::to_string(n) + "_qelRunPluginService.log");
}

std::vector<std::string> ProgramRunner::LogLines() const { return LogMessages(ReadLog()); }

std::string TestPluginDir() { return ProgramPath(QEL_TEST_PLUGIN_DIR); }

std::string SamplePluginDir() {
  const std::string sample = QEL_SAMPLE_PLUGIN;
  // The + 1 keeps the last slash, which ProgramPath turns into the trailing separator of the
  // program's spelling.
  return ProgramPath(sample.substr(0, sample.rfind('/') + 1));
}

std::string PluginFile(const std::string& name) { return name + QEL_PLUGIN_SUFFIX; }

}  // namespace qel_test
