// How a run ends, and the one line that says so. A run that ends abnormally
// (a fatal signal or an unhandled exception, a stop request such as SIGTERM
// or Ctrl+C, a C++ exception out of a plugin's entry point, a plugin's call
// to exit(), or the plugin's time limit, guard/time_limit.h) is reported by
// one ERR line in the program log set's current file and one line on
// standard error, naming the cause, the plugin and the step in progress. A
// run that ends as the program decides ends with one line giving its exit
// status, duration and process id (EndRun). Either way the run's end is
// claimed once: the first report or end to claim it writes its line and
// ends the process; any other that comes after writes nothing and waits for
// that end. Only the run's own process reports: a process a plugin forks
// keeps its own exits and signals, and ends as soon as it comes back into
// the program (LeaveIfNotTheRun). Each platform implements this header in
// a file of its own (fault_posix.cc, fault_win32.cc); fault.cc holds what
// they share.
//
// The texts of the report are prepared here, outside any handler, whenever
// the step or the log file changes; a handler only adds the time and the
// cause, and writes.
#ifndef QEL_GUARD_FAULT_H_
#define QEL_GUARD_FAULT_H_

#include <qel/cstring.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace qel {
namespace guard {

// Where a run stands with respect to its plugin.
enum class PluginStep { kOutside, kLoading, kInitialize, kRequestService, kRelease, kUnloading };

// Installs the handlers, once, at the start of the program, on its main
// thread: the run is this process and this thread, and its time starts now.
// On POSIX it also catches SIGPIPE and does nothing, so that a closed pipe on
// standard output is a write error.
void InstallFaultReporting();

// The run's own end, on the main thread, with the exit status the process
// ends with: writes the run's last line, "Run ended with status 0 after 3 ms
// (pid 4242)", as ERR when the status is not 0, and ends the process with
// `status`. On POSIX it ends at once, after standard output is flushed:
// nothing runs after the line that could end the process with another
// status (an exit() from the destructor or a thread of a plugin kept
// loaded). When a report has already claimed the run's end, writes nothing
// and waits for the end that report makes.
[[noreturn]] void EndRun(int status);

// Where the program's own code takes over again from a plugin's (before each
// entry point, at each step, when the time limit ends): a process the plugin
// forked that comes back into the program (fork() without exec or exit in
// the child, daemon()) is not the run. It ends here with kPluginExitStatus,
// having printed, logged and touched nothing of the run's. Nothing on
// Windows, where no process is forked.
void LeaveIfNotTheRun();

// The log set a report goes to: files "<directory><n>_<fileName>", n = 1
// to `fileCount`, in the program's own path form, and the name shown in its
// lines. A report goes to the file that the set's lock file records as
// current at that moment, or to file `fileNumber` (the program log's own)
// when none is recorded. The directory is made absolute the first time it
// is given, so that a plugin that changes the working directory does not
// move the report.
void SetFaultLogSet(const CString& directory, const CString& fileName, unsigned fileCount,
                    unsigned fileNumber, const CString& logName);

// The step now in progress with the plugin at `pluginPath`. Back outside
// the plugin after any other step, the program's own handlers are put back
// (and on POSIX its alternate signal stack and signal mask): a handler the
// plugin set would run code that is unloaded, a signal it blocked would
// never end the run.
void SetPluginStep(PluginStep step, const CString& pluginPath);

// The exit status of a run that a plugin ended by calling exit() with the
// code 0 (EX_SOFTWARE): a run that never finished must not read as success.
// A plugin's other codes are kept (POSIX; Windows cannot learn the code and
// always ends with this one). Every exit() before the run's own end
// (EndRun), from any thread, is the plugin's; once EndRun has claimed the
// end, the status its line states stands.
inline constexpr int kPluginExitStatus = 70;

// For a catch block around a plugin's entry point: reports the C++
// exception that left the plugin, then ends the run as an uncaught
// exception ends it (std::terminate), without a second report for the
// abort that follows.
[[noreturn]] void EndOnPluginException();

// Reports that the plugin did not finish within its limit of `seconds`, in
// the step in progress, and ends the process with kTimeLimitExitStatus (124) at
// once: no exit handler of the plugin's runs. Safe on any thread, wherever
// the program's thread is stuck: no heap, no lock. When another report has
// claimed the run's end, waits for that end instead.
[[noreturn]] void EndOnTimeLimit(unsigned seconds);

namespace fault_internal {

// The log set a report goes to, as SetFaultLogSet was given it; a
// fileCount of 0 for none.
struct ReportLogSet {
  CString directory;
  CString fileName;
  // `directory` made absolute against the working directory when the set
  // was given, and the set's lock file there.
  CString fixedDirectory;
  CString lockPath;
  unsigned fileCount = 0;
  unsigned fileNumber = 0;  // the file when the lock file records none
};

// Each platform's own: makes the texts a report is made of current, for the
// handlers to read: the log set, in its fixed directory, the name its lines show
// (`logName`, as LogBytes spells it), and the plugin's path
// as the log line spells it (`plugin`) and as standard error does
// (`consolePlugin`), empty for none. Called when one of them changes, not
// at every step.
void Publish(const ReportLogSet& logSet, const std::string& logName, const std::string& plugin,
             const std::string& consolePlugin);

// "<directory><number>_<fileName>" into `path`, in a platform's own
// characters; false when it does not fit. Safe in a signal handler.
template <typename Char, size_t kCapacity>
bool ComposeLogFilePath(const Char* directory, const Char* fileName, unsigned number,
                        Char (&path)[kCapacity]) {
  Char digits[11];
  size_t count = 0;
  do {
    digits[count++] = static_cast<Char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  size_t size = 0;
  const auto append = [&](const Char* text) {
    for (; *text != 0; ++text) {
      if (size + 1 >= kCapacity) return false;
      path[size++] = *text;
    }
    return true;
  };
  const Char underscore[] = {'_', 0};
  digits[count] = 0;
  for (size_t i = 0; i < count / 2; ++i) std::swap(digits[i], digits[count - 1 - i]);
  if (!append(directory) || !append(digits) || !append(underscore) || !append(fileName)) {
    return false;
  }
  path[size] = 0;
  return true;
}

// The step in progress, as SetPluginStep last stored it; safe in a handler,
// on any thread.
PluginStep CurrentStep();

// Each platform's own: puts back the handlers InstallFaultReporting set, and
// what else a plugin may have left pointing into its unloaded library.
void RestoreProgramHandlers();

// Copies `text` into `out`, cut to `capacity` - 1 bytes and a NUL.
void CopyText(const std::string& text, char* out, size_t capacity);

// `text` as a log line's bytes: one per character (see LogByte).
std::string LogBytes(const CString& text);

// Writes the time stamp "%y/%m/%d %H:%M:%S  " (19 bytes, no NUL) for
// `localSeconds`, seconds since 1970-01-01 00:00 in local time. Safe in a
// signal handler.
void FormatStamp(int64_t localSeconds, char* out);

// The longest cause a report names ("exception 0xC0000005 at 0x...").
constexpr size_t kMaxCauseBytes = 63;

// The plugin's path as the standard-error line spells it: in the console's
// encoding, cut between whole characters to what the line holds after the
// longest cause and step, so that the line is never cut inside a character.
std::string ConsolePluginText(const CString& pluginPath);

// The two lines of one report: the ERR line for the log, with its CR LF and
// at most 1024 bytes like every log line, and the standard-error line.
struct ReportLines {
  char log[1024];
  size_t logSize;
  char console[1024];
  size_t consoleSize;
};

// Fills `lines` for a run ended by `cause` ("signal SIGSEGV", at most
// kMaxCauseBytes) at
// `localSeconds` during `step`, in the log named `logName` (LogBytes)
// and the plugin's path for each line (see Publish): "... Run ended by
// signal SIGSEGV in RequestService of plugin [./X.so]". Safe in a signal
// handler.
void ComposeReport(int64_t localSeconds, const char* logName, const char* cause, PluginStep step,
                   const char* plugin, const char* consolePlugin, ReportLines* lines);

// The same for a plugin stopped by its time limit of `seconds`: "... Run
// stopped: plugin [./X.so] did not finish within 30 s (in RequestService)".
void ComposeTimeLimitReport(int64_t localSeconds, const char* logName, unsigned seconds,
                            PluginStep step, const char* plugin, const char* consolePlugin,
                            ReportLines* lines);

// Fills `lines` with the report of `cause` as a handler would write it now,
// on any thread: from the texts last published, at the current step and
// time. Safe in a signal handler.
void ComposeCurrentReport(const char* cause, ReportLines* lines);

// The log line of a run that ended as the program decided: "... (ERR) Run
// ended with status 2 after 15 ms (pid 4242)", DEBUG for a status of 0; no
// standard-error line (consoleSize 0).
void ComposeEndLine(int64_t localSeconds, const char* logName, int status, uint64_t milliseconds,
                    uint64_t processId, ReportLines* lines);

// Who has claimed the run's end, as the thread `thread` sees it. Thread ids
// are never 0.
enum class EndClaim { kNone, kThisThread, kAnotherThread };
EndClaim RunEndClaim(uint32_t thread);

// Claims the run's end for `thread`, which will end the process as `ending`
// (each platform's own code) says; false when it was claimed before. Safe in
// a signal handler.
bool ClaimRunEnd(uint32_t thread, uint32_t ending);

// The gate of the program's loggers (log_set::SetLineGate): no line once the
// run's end is claimed, and a claim waits for the lines being written.
bool ProgramLineGate(bool entering);

// Each platform's own: sleeps about a millisecond. Safe in a signal handler.
void PauseOneMillisecond();

// The `ending` of the claim: how the claiming thread ends the process, kept
// for when that thread is interrupted on its way.
uint32_t ClaimedEnding();

}  // namespace fault_internal

}  // namespace guard
}  // namespace qel

#endif  // QEL_GUARD_FAULT_H_
