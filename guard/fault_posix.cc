#include "guard/fault.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "sdk/log/log_set.h"
#include "sdk/text_internal.h"

namespace qel {
namespace guard {

namespace {

// The texts a report is made of. Two sets: Publish fills the one the
// handler does not read, then switches, so a signal never sees half a text.
struct Texts {
  char logDirectory[PATH_MAX];  // absolute; empty: no log
  char logFileName[NAME_MAX + 1];
  char lockPath[PATH_MAX];
  unsigned logFileCount;
  unsigned logFileNumber;  // when the lock file records none
  char prefix[256];
  char plugin[1024];         // for the log line
  char consolePlugin[1024];  // for standard error
  long utcOffset;  // seconds east of UTC when the texts were made
};
Texts g_texts[2];
volatile sig_atomic_t g_current = 0;

struct CaughtSignal {
  int number;
  const char* cause;
};
// Faults (on the alternate stack, so that a stack overflow is caught too),
// then stop requests.
constexpr CaughtSignal kCaughtSignals[] = {
    {SIGSEGV, "signal SIGSEGV"}, {SIGBUS, "signal SIGBUS"},   {SIGILL, "signal SIGILL"},
    {SIGFPE, "signal SIGFPE"},   {SIGABRT, "signal SIGABRT"}, {SIGTERM, "signal SIGTERM"},
    {SIGINT, "signal SIGINT"},   {SIGHUP, "signal SIGHUP"},
};
constexpr size_t kAlternateStackBytes = 64 * 1024;

void WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

// Local time as seconds since 1970-01-01 00:00, with the offset of `texts`.
int64_t LocalSeconds(const Texts& texts) {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) + texts.utcOffset;
}

// The number of the log set's current file: the lock file's record, read
// without the lock (a handler must not wait), else the published one.
unsigned CurrentFileNumber(const Texts& texts) {
  const int fd = open(texts.lockPath, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char record[log_set::kLogSetRecordBytes];
    const ssize_t size = pread(fd, record, sizeof(record), 0);
    close(fd);
    const unsigned number =
        size > 0 ? log_set::ParseLogSetRecord(record, static_cast<size_t>(size)) : 0;
    if (number >= 1 && number <= texts.logFileCount) return number;
  }
  return texts.logFileNumber;
}

// Writes a report's ERR line at the end of the log set's current file, as
// `texts` name it, and its other line to standard error, with
// async-signal-safe calls only. The one place that picks the file.
void WriteReport(const Texts& texts, const fault_internal::ReportLines& lines) {
  char path[PATH_MAX];
  if (texts.logDirectory[0] != '\0' &&
      fault_internal::ComposeLogFilePath(texts.logDirectory, texts.logFileName,
                                         CurrentFileNumber(texts), path)) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
      // One write at the file's end, as every log line.
      WriteAll(fd, lines.log, lines.logSize);
      close(fd);
    }
  }
  WriteAll(STDERR_FILENO, lines.console, lines.consoleSize);
}

// Writes the report of `cause` with async-signal-safe calls only.
void Report(const char* cause) {
  const Texts& texts = g_texts[g_current];
  fault_internal::ReportLines lines;
  fault_internal::ComposeReport(LocalSeconds(texts), texts.prefix, cause,
                                fault_internal::CurrentStep(), texts.plugin, texts.consolePlugin,
                                &lines);
  WriteReport(texts, lines);
}

void OnSignal(int number) {
  const int saved = errno;
  const char* cause = "a signal";
  for (const CaughtSignal& caught : kCaughtSignals) {
    if (caught.number == number) cause = caught.cause;
  }
  Report(cause);
  errno = saved;
  // SA_RESETHAND has restored the default action; the signal, blocked while
  // the handler runs, takes it on return, so the exit status and a core dump
  // are what they would be without the handler.
  raise(number);
}

void OnPipeSignal(int) {}

// exit() while a plugin step runs: the plugin ended the run before the
// service answered. Reported, and never a success: the status is the
// plugin's code, or kPluginExitStatus for a code that reads as 0.
void OnExit(int code, void*) {
  const PluginStep step = fault_internal::CurrentStep();
  if (step == PluginStep::kOutside) return;
  char cause[32];
  std::snprintf(cause, sizeof(cause), "exit(%d)", code);
  Report(cause);
  // What the plugin printed still reaches its stream; exit itself would
  // have flushed it after the handlers.
  std::fflush(nullptr);
  const int status = code & 0xFF;
  _exit(status == 0 ? kPluginExitStatus : status);
}

}  // namespace

namespace fault_internal {

void Publish(const ReportLogSet& logSet, const std::string& prefix, const std::string& plugin,
             const std::string& consolePlugin) {
  // Most calls only change the step: the paths are made once per set. The
  // directory is made absolute then, so that a plugin that moves the working
  // directory later does not move the report.
  static CString givenDirectory;
  static CString givenFileName;
  static std::string directory;
  static std::string fileName;
  static std::string lockPath;
  if (logSet.fileCount != 0 && (directory.empty() || givenDirectory != logSet.directory ||
                                givenFileName != logSet.fileName)) {
    givenDirectory = logSet.directory;
    givenFileName = logSet.fileName;
    directory = NarrowText(logSet.directory);
    fileName = NarrowText(logSet.fileName);
    std::replace(directory.begin(), directory.end(), '\\', '/');
    std::replace(fileName.begin(), fileName.end(), '\\', '/');
    char workingDirectory[PATH_MAX];
    if ((directory.empty() || directory[0] != '/') &&
        getcwd(workingDirectory, sizeof(workingDirectory)) != nullptr) {
      directory.insert(0, std::string(workingDirectory) + "/");
    }
    lockPath = directory + fileName + log_set::kLogSetLockSuffix;
  }
  Texts& texts = g_texts[1 - g_current];
  // No set, or a path too long for the handler's buffers: no log line at
  // all rather than a cut one naming another file.
  const bool fits = logSet.fileCount != 0 && directory.size() < sizeof(texts.logDirectory) &&
                    fileName.size() < sizeof(texts.logFileName) &&
                    lockPath.size() < sizeof(texts.lockPath);
  CopyText(fits ? directory : std::string(), texts.logDirectory, sizeof(texts.logDirectory));
  CopyText(fileName, texts.logFileName, sizeof(texts.logFileName));
  CopyText(lockPath, texts.lockPath, sizeof(texts.lockPath));
  texts.logFileCount = logSet.fileCount;
  texts.logFileNumber = logSet.fileNumber;
  CopyText(prefix, texts.prefix, sizeof(texts.prefix));
  CopyText(plugin, texts.plugin, sizeof(texts.plugin));
  CopyText(consolePlugin, texts.consolePlugin, sizeof(texts.consolePlugin));
  const time_t now = time(nullptr);
  struct tm local = {};
  texts.utcOffset = localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
  g_current = 1 - g_current;
}

}  // namespace fault_internal

void InstallFaultReporting() {
  // The C++ runtime is linked in statically, so an exception out of a plugin
  // unwinds with the plugin's own unwinder, while the program's catch reads
  // registers through the program's copy, which sets its register table up
  // the first time it unwinds. Unwinding once here lets that catch work.
  _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);
  // A closed pipe on standard output is then a write error, which the run
  // reports, rather than a silent death. A handler that does nothing, not
  // SIG_IGN: a handler is reset when a process execs, an ignored signal
  // stays ignored, so every process a plugin starts gets the caller's
  // disposition. A caller that ignores SIGPIPE keeps it ignored.
  struct sigaction pipeAction = {};
  if (sigaction(SIGPIPE, nullptr, &pipeAction) == 0 && pipeAction.sa_handler != SIG_IGN) {
    pipeAction.sa_handler = OnPipeSignal;
    pipeAction.sa_flags = SA_RESTART;
    sigemptyset(&pipeAction.sa_mask);
    sigaction(SIGPIPE, &pipeAction, nullptr);
  }
  SetPluginStep(PluginStep::kOutside, CString());
  // Registered after everything the report reads was made, so it runs before
  // their destructors; _exit (and _Exit, quick_exit) cannot be caught.
  on_exit(OnExit, nullptr);

  // Never freed: the handlers may run until the very end of the process.
  static void* alternateStack = std::malloc(kAlternateStackBytes);
  if (alternateStack != nullptr) {
    stack_t stack = {};
    stack.ss_sp = alternateStack;
    stack.ss_size = kAlternateStackBytes;
    sigaltstack(&stack, nullptr);
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  // One report per run: no other caught signal interrupts the handler.
  sigemptyset(&action.sa_mask);
  for (const CaughtSignal& caught : kCaughtSignals) sigaddset(&action.sa_mask, caught.number);
  for (const CaughtSignal& caught : kCaughtSignals) {
    // A signal the caller ignores (SIGHUP under nohup, say) stays ignored.
    struct sigaction previous = {};
    if (sigaction(caught.number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(caught.number, &action, nullptr);
  }
}

void EndOnPluginException() {
  Report("a C++ exception");
  signal(SIGABRT, SIG_DFL);  // the abort that follows is this same fault
  std::terminate();
}

void ReportTimeLimitReached(unsigned seconds) {
  const Texts& texts = g_texts[g_current];
  fault_internal::ReportLines lines;
  fault_internal::ComposeTimeLimitReport(LocalSeconds(texts), texts.prefix, seconds,
                                         fault_internal::CurrentStep(), texts.plugin,
                                         texts.consolePlugin, &lines);
  WriteReport(texts, lines);
}

}  // namespace guard
}  // namespace qel
