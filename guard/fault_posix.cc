#include "guard/fault.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#if defined(QEL_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

#include "guard/time_limit.h"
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
  unsigned logFileNumber;  // the program log's own
  char logName[256];
  char plugin[1024];         // for the log line
  char consolePlugin[1024];  // for standard error
  // The local time's offset from UTC, in seconds east: `utcOffset` before
  // `offsetChangesAt` (seconds since 1970, UTC), `utcOffsetAfter` from then
  // on, so that a run that crosses a change of daylight saving time stamps
  // its last line as the log does.
  long utcOffset;
  int64_t offsetChangesAt;
  long utcOffsetAfter;
};
Texts g_texts[2];
// The set the handlers read. Publish stores it (release) once the set is
// filled; a reader on any thread loads it (acquire) before reading the set.
std::atomic<int> g_current{0};

// The lines being written and the path of their file: only the thread that
// has claimed the run's end writes them, so they need not take the stack,
// which may be a small alternate stack a plugin set.
fault_internal::ReportLines g_lines;
char g_logFilePath[PATH_MAX];

// The run: its process (a process a plugin forks shares the handlers, but
// not the run) and its start on the monotonic clock.
pid_t g_runProcess = 0;
struct timespec g_runStart = {};

bool InRunProcess() { return getpid() == g_runProcess; }

// Each thread's number for claiming the run's end, given the first time it
// asks: the program's own static thread storage, which every thread has and
// a handler may read, with no call to the system.
std::atomic<uint32_t> g_threadsNumbered{0};
thread_local uint32_t t_threadNumber = 0;

uint32_t ThisThread() {
  if (t_threadNumber == 0) t_threadNumber = ++g_threadsNumbered;
  return t_threadNumber;
}

// How a claim of the run's end ends the process: an exit status (0 to 255),
// or kEndsBySignal and the signal's number, raised with its default action.
constexpr uint32_t kEndsBySignal = 0x100;

struct SignalName {
  int number;
  const char* name;
};
// Every signal whose default action ends the process, but SIGPIPE (see
// InstallFaultReporting) and the real-time signals (named by SignalCause):
// faults, which the alternate stack lets a stack overflow report too, then
// stop requests and limits.
constexpr SignalName kEndingSignals[] = {
    {SIGSEGV, "SIGSEGV"},     {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"},     {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},   {SIGTERM, "SIGTERM"},
    {SIGINT, "SIGINT"},       {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"}, {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"},     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
    {SIGSTKFLT, "SIGSTKFLT"},
};
constexpr int kFirstRealTimeSignal = 32;
constexpr size_t kAlternateStackBytes = 64 * 1024;

// The signals whose default action does not end the process, which the
// program leaves alone: a plugin may still set a handler for one.
constexpr int kSignalsLeftAlone[] = {SIGCHLD, SIGCONT, SIGURG,  SIGWINCH,
                                     SIGTSTP, SIGTTIN, SIGTTOU};

// What InstallFaultReporting left, put back once the plugin is unloaded: the
// action of every signal that ends the process (OnSignal's, or the caller's
// SIG_IGN where it kept one), SIGPIPE's, the alternate signal stack and the
// program's thread's signal mask (a plugin may block a stop request).
struct sigaction g_signalAction;
sigset_t g_keptIgnored;
struct sigaction g_pipeAction;
stack_t g_programStack = {nullptr, SS_DISABLE, 0};
sigset_t g_programMask;

// Calls `use` with every signal that ends the process but SIGPIPE: the
// ending signals named, then the real-time signals, from the kernel's first,
// as SIGRTMIN is a call; the C library refuses the few it keeps for itself.
template <typename Use>
void ForEachEndingSignal(Use use) {
  for (const SignalName& ending : kEndingSignals) use(ending.number);
  for (int number = kFirstRealTimeSignal; number < _NSIG; ++number) use(number);
}

// "signal SIGTERM", or "signal SIGRTMIN+3", into `cause`.
void SignalCause(int number, char (&cause)[32]) {
  size_t size = 0;
  const auto append = [&](const char* text) {
    while (*text != '\0' && size + 1 < sizeof(cause)) cause[size++] = *text++;
  };
  append("signal ");
  const char* name = nullptr;
  for (const SignalName& known : kEndingSignals) {
    if (known.number == number) name = known.name;
  }
  if (name != nullptr) {
    append(name);
  } else {
    append("SIGRTMIN+");
    const int offset = number - SIGRTMIN;
    const char digits[] = {static_cast<char>('0' + offset / 10 % 10),
                           static_cast<char>('0' + offset % 10), '\0'};
    append(offset >= 10 ? digits : digits + 1);
  }
  cause[size] = '\0';
}

// Local time as seconds since 1970-01-01 00:00, with the offsets of `texts`.
int64_t LocalSeconds(const Texts& texts) {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t seconds = now.tv_sec;
  return seconds + (seconds < texts.offsetChangesAt ? texts.utcOffset : texts.utcOffsetAfter);
}

// The local time's offset from UTC at `time`, in seconds east.
long UtcOffsetAt(time_t time) {
  struct tm local = {};
  return localtime_r(&time, &local) != nullptr ? local.tm_gmtoff : 0;
}

// The offsets the stamps of reports take over the day from some time on: a
// handler cannot ask the C library (localtime takes a lock), so the next
// change is looked for ahead of any report. A report more than a day after
// the texts were last published may miss a change.
struct ZoneOffsets {
  int64_t until = 0;  // the end of the day looked at
  long offset = 0;
  int64_t changesAt = INT64_MAX;
  long offsetAfter = 0;
};

// The offset at `from`, and its change within a day, found by halving (a
// zone changes its offset at most once a day).
ZoneOffsets LookAhead(time_t from) {
  constexpr time_t kDay = 86400;
  ZoneOffsets zone;
  zone.until = from + kDay;
  zone.offset = UtcOffsetAt(from);
  zone.offsetAfter = UtcOffsetAt(from + kDay);
  if (zone.offsetAfter == zone.offset) return zone;
  time_t before = from;        // still at the offset
  time_t after = from + kDay;  // past the change
  while (after - before > 1) {
    const time_t middle = before + (after - before) / 2;
    (UtcOffsetAt(middle) == zone.offset ? before : after) = middle;
  }
  zone.changesAt = after;
  zone.offsetAfter = UtcOffsetAt(after);
  return zone;
}

// Fills standard streams the plugin has closed with /dev/null, for reading
// only as at the start (main_posix.cc): a file opened next never becomes
// one, and the plugin's writes to it still fail. Safe in a signal handler.
void PlugStandardStreams() {
  struct stat status;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    while (fstat(fd, &status) != 0 && errno == EBADF) {
      if (open("/dev/null", O_RDONLY) < 0) return;
    }
  }
}

// A descriptor kept for the report from the start, given back just before
// the report opens its files: a plugin that used up every descriptor leaves
// the report one. Given back only while it is still the file kept (a plugin
// that closes descriptors it does not own may have reused the number).
int g_keptDescriptor = -1;
dev_t g_keptDevice = 0;
ino_t g_keptInode = 0;

void KeepDescriptor() {
  const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  struct stat status;
  if (fd < 0) return;
  if (fstat(fd, &status) != 0) {
    close(fd);
    return;
  }
  g_keptDescriptor = fd;
  g_keptDevice = status.st_dev;
  g_keptInode = status.st_ino;
}

// Safe in a signal handler; by the thread that claimed the run's end.
void GiveBackDescriptor() {
  struct stat status;
  if (g_keptDescriptor >= 0 && fstat(g_keptDescriptor, &status) == 0 &&
      status.st_dev == g_keptDevice && status.st_ino == g_keptInode) {
    close(g_keptDescriptor);
  }
  g_keptDescriptor = -1;
}

// Writes to `fd` only what it takes at once: standard error may be a pipe
// that nobody reads, full, and the report must not keep the process from its
// end (the time limit's, a stop request's). What does not go out at once is
// dropped. Safe in a signal handler.
void WriteWithoutWaiting(int fd, const char* bytes, size_t size) {
  struct pollfd target = {};
  target.fd = fd;
  target.events = POLLOUT;
  while (size > 0) {
    const int ready = poll(&target, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1 || (target.revents & POLLOUT) == 0) return;
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

// The number of the file the lock file records as the set's current one,
// read without the lock (a handler must not wait), or 0.
unsigned RecordedFileNumber(const Texts& texts) {
  const unsigned number = log_set::ReadLogSetRecordAt(texts.lockPath);
  return number <= texts.logFileCount ? number : 0;
}

// Opens the log set's file `number` for appending, created when missing, by
// the logger's own rules (a regular file of one name, never through a link,
// never waiting, never as a standard stream); -1 when it cannot be.
int OpenLogFile(const Texts& texts, unsigned number) {
  if (number == 0 || !fault_internal::ComposeLogFilePath(texts.logDirectory, texts.logFileName,
                                                         number, g_logFilePath)) {
    return -1;
  }
  return static_cast<int>(log_set::OpenLogFileAt(g_logFilePath));
}

// Set once the thread that claimed the run's end has written its lines.
std::atomic<bool> g_endWritten{false};

// Writes a line at the end of the log set's current file, as `texts` name
// it, and the console line, if any, to standard error, with
// async-signal-safe calls only. The one place that picks the file: the one
// the lock file records (created again when it has been deleted), else the
// program log's own. The caller has claimed the run's end.
void WriteLines(const Texts& texts, const fault_internal::ReportLines& lines) {
  GiveBackDescriptor();
  // A file opened next never becomes a standard stream the plugin closed.
  PlugStandardStreams();
  if (texts.logDirectory[0] != '\0') {
    const unsigned recorded = RecordedFileNumber(texts);
    int fd = OpenLogFile(texts, recorded);
    if (fd < 0 && recorded != texts.logFileNumber) fd = OpenLogFile(texts, texts.logFileNumber);
    if (fd >= 0) {
      log_set::AppendWholeLine(fd, lines.log, lines.logSize);
      close(fd);
    }
  }
  WriteWithoutWaiting(STDERR_FILENO, lines.console, lines.consoleSize);
  g_endWritten = true;
}

// The texts last published; safe in a handler, on any thread.
const Texts& CurrentTexts() { return g_texts[g_current.load(std::memory_order_acquire)]; }

void ComposeReportFrom(const Texts& texts, const char* cause, fault_internal::ReportLines* lines) {
  fault_internal::ComposeReport(LocalSeconds(texts), texts.logName, cause,
                                fault_internal::CurrentStep(), texts.plugin, texts.consolePlugin,
                                lines);
}

// Writes the report of `cause` with async-signal-safe calls only. The caller
// has claimed the run's end.
void Report(const char* cause) {
  const Texts& texts = CurrentTexts();
  ComposeReportFrom(texts, cause, &g_lines);
  WriteLines(texts, g_lines);
}

// Ends the process by `number` as if no handler caught it: the same exit
// status and core dump. Called in a handler, where every signal is blocked:
// the signal takes its default action as the handler returns, from the
// state it interrupted.
void RaiseWithDefaultAction(int number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  raise(number);
}

// Ends the process now, as the claim on the run's end says: with its exit
// status, or by its signal, unblocked here.
[[noreturn]] void EndAsClaimed() {
  const uint32_t ending = fault_internal::ClaimedEnding();
  if ((ending & kEndsBySignal) != 0) {
    const int number = static_cast<int>(ending & ~kEndsBySignal);
    RaiseWithDefaultAction(number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + number);  // not reached: the signal ends the process
  }
  _exit(static_cast<int>(ending));
}

// Another thread has claimed the run's end: this one writes nothing, and
// once that thread's lines are written, ends the process as the claim says.
// It does not wait for that thread to end the process itself, which an
// exit() held up by this one's (a C library's exit lock) might keep from it.
[[noreturn]] void AwaitTheEnd() {
  while (!g_endWritten) fault_internal::PauseOneMillisecond();
  EndAsClaimed();
}

// Whether `number` reports a fault of the interrupted code itself, which
// cannot be let pass: it comes again.
bool IsFault(int number) {
  return number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE ||
         number == SIGABRT || number == SIGTRAP || number == SIGSYS;
}

// Whether the interrupted instruction itself raised `number` (a bad access,
// say), so that it raises it again once the handler returns, then with its
// default action forced by the kernel.
bool RaisedByTheInstruction(int number, const siginfo_t* info) {
  return (number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE) &&
         info->si_code > 0;
}

// The end of a run a signal ended, once reported: the signal's own default
// action as the handler returns, from the state it interrupted (the same
// status and core dump). The init process of a pid namespace (a container
// started without one) drops a signal whose action is the default, unless
// the kernel forces it: there the signal is taken here and now, and the
// status is the one it gives should the signal still be dropped.
void EndBySignal(int number, const siginfo_t* info) {
  RaiseWithDefaultAction(number);
  if (g_runProcess == 1 && !RaisedByTheInstruction(number, info)) EndAsClaimed();
}

void OnSignal(int number, siginfo_t* info, void*) {
  const int saved = errno;
  if (!InRunProcess()) {
    // A process the plugin forked: its signals are its own.
    RaiseWithDefaultAction(number);
  } else if (fault_internal::ClaimRunEnd(ThisThread(), kEndsBySignal | number)) {
    char cause[32];
    SignalCause(number, cause);
    Report(cause);
    EndBySignal(number, info);
  } else if (fault_internal::RunEndClaim(ThisThread()) == fault_internal::EndClaim::kThisThread) {
    // The thread that claimed the run's end, on its way: a stop request lets
    // it write its line; a fault, or a signal after the line, ends it now.
    if (IsFault(number) || g_endWritten) EndAsClaimed();
  } else {
    AwaitTheEnd();
  }
  errno = saved;
}

void OnPipeSignal(int) {}

// Threads that call exit() at once each run the exit handlers they find,
// then end the process: one handler holds back one thread only. The run
// keeps this many of OnExit registered, each replaced as a thread passes in,
// so that every thread but the one that claims the run's end is held.
constexpr int kExitGates = 4;

// exit() from a plugin, from any thread: the program itself never calls it,
// it ends its run with EndRun. The plugin ended the run before the program
// did: reported, and never a success: the status is the plugin's code, or
// kPluginExitStatus for a code that reads as 0.
void OnExit(int code, void*) {
  // A process the plugin forked keeps its own exit.
  if (!InRunProcess()) return;
  const int status = code & 0xFF;
  switch (fault_internal::RunEndClaim(ThisThread())) {
    case fault_internal::EndClaim::kThisThread:
      // On its way to the end it claimed, this thread ends as it claimed,
      // whatever code exit() was given.
      EndAsClaimed();
    case fault_internal::EndClaim::kAnotherThread:
      on_exit(OnExit, nullptr);  // for the next thread
      AwaitTheEnd();
    case fault_internal::EndClaim::kNone:
      on_exit(OnExit, nullptr);
      break;
  }
  // What the plugin printed reaches its stream before the report, as exit
  // itself would have flushed it.
  std::fflush(nullptr);
  const int ending = status == 0 ? kPluginExitStatus : status;
  if (!fault_internal::ClaimRunEnd(ThisThread(), static_cast<uint32_t>(ending))) AwaitTheEnd();
  char cause[32];
  std::snprintf(cause, sizeof(cause), "exit(%d)", code);
  Report(cause);
  _exit(ending);
}

}  // namespace

namespace fault_internal {

void PauseOneMillisecond() {
  const struct timespec pause = {0, 1000000};
  nanosleep(&pause, nullptr);
}

void Publish(const ReportLogSet& logSet, const std::string& logName, const std::string& plugin,
             const std::string& consolePlugin) {
  const std::string directory = SystemPath(logSet.fixedDirectory);
  const std::string fileName = SystemPath(logSet.fileName);
  const std::string lockPath = SystemPath(logSet.lockPath);
  Texts& texts = g_texts[1 - g_current.load()];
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
  CopyText(logName, texts.logName, sizeof(texts.logName));
  CopyText(plugin, texts.plugin, sizeof(texts.plugin));
  CopyText(consolePlugin, texts.consolePlugin, sizeof(texts.consolePlugin));
  // Looked ahead again once less than an hour of the day looked at is left.
  static ZoneOffsets zone;
  const time_t now = time(nullptr);
  if (now + 3600 > zone.until) zone = LookAhead(now);
  texts.utcOffset = zone.offset;
  texts.offsetChangesAt = zone.changesAt;
  texts.utcOffsetAfter = zone.offsetAfter;
  g_current.store(1 - g_current.load(), std::memory_order_release);
}

void ComposeCurrentReport(const char* cause, ReportLines* lines) {
  ComposeReportFrom(CurrentTexts(), cause, lines);
}

void RestoreProgramHandlers() {
  // A process that installed nothing (a test's) keeps what it set.
  if (g_runProcess == 0) return;
  struct sigaction ignored = {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  ForEachEndingSignal([&ignored](int number) {
    sigaction(number, sigismember(&g_keptIgnored, number) == 1 ? &ignored : &g_signalAction,
              nullptr);
  });
  sigaction(SIGPIPE, &g_pipeAction, nullptr);
  // The caller's handlers do not outlive the exec that started the program:
  // a handler for one of these is the plugin's. One it ignores stays so.
  for (const int number : kSignalsLeftAlone) {
    struct sigaction current = {};
    if (sigaction(number, nullptr, &current) == 0 &&
        ((current.sa_flags & SA_SIGINFO) != 0 ||
         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))) {
      struct sigaction standard = {};
      standard.sa_handler = SIG_DFL;
      sigemptyset(&standard.sa_mask);
      sigaction(number, &standard, nullptr);
    }
  }
  sigaltstack(&g_programStack, nullptr);
  pthread_sigmask(SIG_SETMASK, &g_programMask, nullptr);
}

}  // namespace fault_internal

void InstallFaultReporting() {
  g_runProcess = getpid();
  clock_gettime(CLOCK_MONOTONIC, &g_runStart);
  log_set::SetLineGate(fault_internal::ProgramLineGate);
  pthread_sigmask(SIG_BLOCK, nullptr, &g_programMask);
  KeepDescriptor();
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
  if (sigaction(SIGPIPE, nullptr, &g_pipeAction) == 0 && g_pipeAction.sa_handler != SIG_IGN) {
    g_pipeAction.sa_handler = OnPipeSignal;
    g_pipeAction.sa_flags = SA_RESTART;
    sigemptyset(&g_pipeAction.sa_mask);
    sigaction(SIGPIPE, &g_pipeAction, nullptr);
  }
  SetPluginStep(PluginStep::kOutside, CString());
  // Registered after everything the report reads was made, so it runs before
  // their destructors; _exit (and _Exit, quick_exit) cannot be caught.
  for (int gate = 0; gate < kExitGates; ++gate) on_exit(OnExit, nullptr);

  // Never freed: the handlers may run until the very end of the process.
  static void* alternateStack = std::malloc(kAlternateStackBytes);
  if (alternateStack != nullptr) {
    g_programStack.ss_sp = alternateStack;
    g_programStack.ss_size = kAlternateStackBytes;
    g_programStack.ss_flags = 0;
    sigaltstack(&g_programStack, nullptr);
  }
  g_signalAction.sa_sigaction = OnSignal;
  g_signalAction.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // Nothing interrupts a handler: it reports, or waits for the end another
  // report makes.
  sigfillset(&g_signalAction.sa_mask);
  sigemptyset(&g_keptIgnored);
  ForEachEndingSignal([](int number) {
    // A signal the caller ignores (SIGHUP under nohup, say) stays ignored.
    struct sigaction previous = {};
    if (sigaction(number, &g_signalAction, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      sigaction(number, &previous, nullptr);
      sigaddset(&g_keptIgnored, number);
    }
  });
}

void LeaveIfNotTheRun() {
  // Before InstallFaultReporting (a test's process) there is no run to leave.
  if (g_runProcess != 0 && !InRunProcess()) _exit(kPluginExitStatus);
}

void EndRun(int status) {
  // A process a plugin forked that comes this far is not the run either.
  LeaveIfNotTheRun();
  // Before the end is claimed: a plugin's thread that calls exit() meanwhile
  // may end the process as its report says.
  std::fflush(stdout);
  if (!fault_internal::ClaimRunEnd(ThisThread(), static_cast<uint32_t>(status) & 0xFF)) {
    AwaitTheEnd();
  }
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t milliseconds =
      (now.tv_sec - g_runStart.tv_sec) * 1000 + (now.tv_nsec - g_runStart.tv_nsec) / 1000000;
  const Texts& texts = CurrentTexts();
  fault_internal::ComposeEndLine(LocalSeconds(texts), texts.logName, status,
                                 static_cast<uint64_t>(milliseconds),
                                 static_cast<uint64_t>(g_runProcess), &g_lines);
  WriteLines(texts, g_lines);
#if defined(QEL_LEAK_CHECK)
  // A sanitized build checks for leaks as a process exits normally, which
  // this end is not.
  __lsan_do_leak_check();
#endif
  _exit(status);
}

void EndOnPluginException() {
  LeaveIfNotTheRun();
  if (!fault_internal::ClaimRunEnd(ThisThread(), kEndsBySignal | SIGABRT)) AwaitTheEnd();
  Report("a C++ exception");
  signal(SIGABRT, SIG_DFL);  // the abort that follows is this same fault
  std::terminate();
}

void EndOnTimeLimit(unsigned seconds) {
  if (!fault_internal::ClaimRunEnd(ThisThread(), kTimeLimitExitStatus)) AwaitTheEnd();
  const Texts& texts = CurrentTexts();
  fault_internal::ComposeTimeLimitReport(LocalSeconds(texts), texts.logName, seconds,
                                         fault_internal::CurrentStep(), texts.plugin,
                                         texts.consolePlugin, &g_lines);
  WriteLines(texts, g_lines);
  // Wherever the plugin is stuck: _exit runs no exit handler of the plugin's.
  _exit(kTimeLimitExitStatus);
}

}  // namespace guard
}  // namespace qel
