// Runs the built program as a separate process, the way an operator's script
// does, in a private installation: <root>/bin/ holds a copy of the program and
// <root>/log/ its log, so tests never share log files.
#ifndef QEL_TESTS_E2E_PROGRAM_RUNNER_H_
#define QEL_TESTS_E2E_PROGRAM_RUNNER_H_

#include <string>
#include <vector>

namespace qel_test {

struct RunResult {
  int exitStatus = -1;  // the process's exit status, 0 to 255
  std::string out;
  std::string err;
};

// A path of this machine as the program under test spells it: unchanged for
// a program of this platform; for a Windows program under Wine, on Wine's
// drive Z: with "\" as the separator (Windows reads "/" as an option).
std::string ProgramPath(const std::string& path);

class ProgramRunner {
 public:
  // Makes the private installation under a fresh temporary folder, named
  // `rootName` (blanks allowed) and a random suffix.
  explicit ProgramRunner(const std::string& rootName = "qel_e2e");
  ~ProgramRunner();

  enum class Input {
    kDevNull,   // standard input reads from /dev/null
    kOpenPipe,  // from a pipe that stays open and empty: a read would hang
    kClosed,    // standard input is not open at all
  };

  enum class Output {
    kFile,         // standard output goes to a file the run returns
    kFullDevice,   // to /dev/full: every write fails
    kClosedPipe,   // to a pipe whose reading end is already closed
    kClosed,       // standard output is not open at all
    kWithError,    // both streams to one file, as 2>&1 does: the run's `out`
    kUnreadPipe,   // to a pipe that stays open while the program runs, never
                   // read: once it is full, a write waits for ever
    kErrorToUnreadPipe,  // standard output to a file, standard error to such
                         // a pipe: the run's `err` is empty
  };

  // Runs the program with `arguments`, from the folder `workingDirectory`
  // (the installation's root when empty), with standard input from
  // /dev/null.
  RunResult Run(const std::vector<std::string>& arguments,
                const std::string& workingDirectory = "") const;
  // The same from the installation's root, with the given standard input.
  RunResult RunWithInput(Input input, const std::vector<std::string>& arguments) const;
  // The same from the installation's root, with the given standard output.
  RunResult RunWithOutput(Output output, const std::vector<std::string>& arguments) const;
  // Sends `signal` to the running program once the file `readyFile` exists
  // (a plugin creates it when it is ready to be stopped).
  void SignalWhenReady(const std::string& readyFile, int signal) {
    readyFile_ = readyFile;
    signal_ = signal;
  }
  // Sends `signal` to the running program as soon as it catches it (its
  // handler is installed, as /proc tells), watching without pause: POSIX.
  void SignalWhenCaught(int signal) {
    readyFile_.clear();
    signal_ = signal;
  }

  // Copies a file (a plugin, say), named as the program spells it, into the
  // installation's bin/.
  void CopyIntoBin(const std::string& path) const;

  // Runs get this process's environment with `name` set to `value`.
  void SetEnvironment(const std::string& name, const std::string& value);
  // Words that start each run ahead of the program (after the runner
  // prefix): a command that prepares the process and then runs the rest.
  void SetLaunchPrefix(const std::vector<std::string>& words) { launchPrefix_ = words; }
  // Starts the program through `path` (a link to it, say), which is then
  // also its argv[0].
  void StartThrough(const std::string& path) { start_ = path; }

  const std::string& root() const { return root_; }
  // The program's path as the tests pass it to start the program.
  const std::string& program() const { return program_; }
  // The program's path as the program receives it in argv[0].
  std::string argv0() const { return ProgramPath(start_); }
  // The bytes of log file n (1 to 3) of the program's log set.
  std::string ReadLog(int n = 1) const;
  // The lines of log file 1, each without its time stamp and line end.
  std::vector<std::string> LogLines() const;

 private:
  RunResult Spawn(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                  Input input, Output output = Output::kFile) const;

  std::string root_;
  std::string program_;
  std::string start_;                      // the path that starts the program
  std::vector<std::string> environment_;  // "name=value" entries that replace
  std::vector<std::string> launchPrefix_;
  std::string readyFile_;
  int signal_ = 0;
};

// Folder of the test plugins as the program spells it, with a trailing
// separator.
std::string TestPluginDir();
// Folder of the sample plugin, likewise.
std::string SamplePluginDir();
// File name of a plugin library built in this tree, e.g. "TestPlugin" gives
// "TestPlugin.so".
std::string PluginFile(const std::string& name);

}  // namespace qel_test

#endif  // QEL_TESTS_E2E_PROGRAM_RUNNER_H_
