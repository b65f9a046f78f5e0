// How a run ended, when it ends abnormally: a fatal signal or an unhandled
// exception, a stop request (SIGTERM, Ctrl+C), or a C++ exception out of a
// plugin's entry point. The report is one ERR line in the program log set's
// current file and one line on standard error, naming the cause, the plugin
// and the step in progress. Each platform implements this header in a file of
// its own (fault_posix.cc, fault_win32.cc); fault.cc holds what they share.
//
// The texts of the report are prepared here, outside any handler, whenever
// the step or the log file changes; a handler only adds the time and the
// cause, and writes.
#ifndef QEL_PLATFORM_FAULT_H_
#define QEL_PLATFORM_FAULT_H_

#include <qel/cstring.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {
namespace platform {

// Where a run stands with respect to its plugin.
enum class PluginStep { kOutside, kLoading, kInitialize, kRequestService, kRelease, kUnloading };

// Installs the handlers, once, at the start of the program. On POSIX it also
// ignores SIGPIPE, so that a closed pipe on standard output is a write error.
void InstallFaultReporting();

// The log set a report goes to: files "<directory><n>_<fileName>", n = 1
// to `fileCount`, in the program's own path form, and the name shown in its
// lines. A report goes to the file that the set's lock file records as
// current at that moment, or to file `fileNumber` (the program log's own)
// when none is recorded. The directory is made absolute the first time it
// is given, so that a plugin that changes the working directory does not
// move the report.
void SetFaultLogSet(const CString& directory, const CString& fileName, unsigned fileCount,
                    unsigned fileNumber, const CString& logName);

// The step now in progress with the plugin at `pluginPath`.
void SetPluginStep(PluginStep step, const CString& pluginPath);

// For a catch block around a plugin's entry point: reports the C++
// exception that left the plugin, then ends the run as an uncaught
// exception ends it (std::terminate), without a second report for the
// abort that follows.
[[noreturn]] void EndOnPluginException();

namespace fault_internal {

// The log set a report goes to, as SetFaultLogSet was given it; a
// fileCount of 0 for none.
struct ReportLogSet {
  CString directory;
  CString fileName;
  unsigned fileCount = 0;
  unsigned fileNumber = 0;  // the file when the lock file records none
};

// Each platform's own: makes the texts a report is made of current, for the
// handlers to read: the log set, its directory made absolute against the
// working directory the first time Publish sees it, and the plugin's path
// as the log line spells it (`plugin`) and as standard error does
// (`consolePlugin`), empty for none. Called when one of them changes, not
// at every step.
void Publish(const ReportLogSet& logSet, const std::string& prefix, const std::string& plugin,
             const std::string& consolePlugin);

struct ReportLines;

// Each platform's own: writes a composed report, the ERR line at the end of
// the log set's current file and the line on standard error. The one place
// that picks the file; on POSIX safe in a signal handler.
void WriteReport(const ReportLines& lines);

// The step in progress, as SetPluginStep last stored it; safe in a handler.
PluginStep CurrentStep();

// Copies `text` into `out`, cut to `capacity` - 1 bytes and a NUL.
void CopyText(const std::string& text, char* out, size_t capacity);

// `text` as a log line's bytes: one per character (see LogByte).
std::string LogBytes(const CString& text);

// "[logName]  (ERR) " as the log writes it.
std::string ErrorLinePrefix(const CString& logName);

// Writes the time stamp "%y/%m/%d %H:%M:%S  " (19 bytes, no NUL) for
// `localSeconds`, seconds since 1970-01-01 00:00 in local time. Safe in a
// signal handler.
void FormatStamp(int64_t localSeconds, char* out);

// The two lines of one report: the ERR line for the log, with its CR LF and
// at most 1024 bytes like every log line, and the standard-error line.
struct ReportLines {
  char log[1024];
  size_t logSize;
  char console[1024];
  size_t consoleSize;
};

// Fills `lines` for a run ended by `cause` ("signal SIGSEGV") at
// `localSeconds` during `step`, with the prepared `prefix` (ErrorLinePrefix)
// and the plugin's path for each line (see Publish): "... Run ended by
// signal SIGSEGV in RequestService of plugin [./X.so]". Safe in a signal
// handler.
void ComposeReport(int64_t localSeconds, const char* prefix, const char* cause, PluginStep step,
                   const char* plugin, const char* consolePlugin, ReportLines* lines);

}  // namespace fault_internal

}  // namespace platform
}  // namespace qel

#endif  // QEL_PLATFORM_FAULT_H_
