#include "guard/fault.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>

#include "guard/time_limit.h"
#include "sdk/log/log_set.h"

namespace qel {
namespace guard {

namespace {

// The texts a report is made of. Two sets: Publish fills the one the
// handlers do not read, then switches, so a handler never sees half a text.
struct Texts {
  wchar_t logDirectory[1024];  // absolute; empty: no log
  wchar_t logFileName[260];
  wchar_t lockPath[1024];
  unsigned logFileCount;
  unsigned logFileNumber;  // the program log's own
  char logName[256];
  char plugin[1024];         // for the log line
  char consolePlugin[1024];  // for standard error
};
Texts g_texts[2];
// The set the handlers read. Publish stores it (release) once the set is
// filled; a reader on any thread loads it (acquire) before reading the set.
std::atomic<int> g_current{0};

// Whether InstallFaultReporting has run: a process that did not (a test's)
// keeps the handlers it set.
bool g_installed = false;

// The run's start, in performance-counter ticks, and their frequency.
LARGE_INTEGER g_runStart;
LARGE_INTEGER g_ticksPerSecond;

// The line being written and the path of its file: only the thread that
// has claimed the run's end writes, so they need not take the stack, which
// a stack overflow has used up.
fault_internal::ReportLines g_lines;
wchar_t g_logFilePath[1024 + 270];

// How long the report waits for its line to go out to standard error when
// that is a pipe, which takes nothing while it is full: a pipe that nobody
// reads must not keep the process from its end (the time limit's, say).
constexpr DWORD kConsoleWriteWaitMs = 1000;
constexpr SIZE_T kConsoleWriterStackBytes = 64 * 1024;

// What a stack overflow's report needs left on the overflowing thread's
// stack: the handler's own frames, then CreateFileW and WriteFile, whose
// frames only reading can tell. A plugin's stack is that much shorter.
constexpr ULONG kReportStackBytes = 32 * 1024;

// The exit code Windows gives a process that Ctrl+C or Ctrl+Break ends.
constexpr DWORD kControlCExitCode = 0xC000013A;

uint32_t ThisThread() { return GetCurrentThreadId(); }

// Set once the thread that claimed the run's end has written its lines.
std::atomic<bool> g_endWritten{false};

// Ends the process now with the code of the claim on the run's end.
[[noreturn]] void EndAsClaimed() {
  TerminateProcess(GetCurrentProcess(), fault_internal::ClaimedEnding());
  for (;;) Sleep(INFINITE);
}

// Another thread has claimed the run's end: this one writes nothing, and
// once that thread's lines are written, ends the process as the claim says.
// It does not wait for that thread to end the process itself, which an
// exit() held up by this one's (the C runtime's exit lock) might keep from
// it.
[[noreturn]] void AwaitTheEnd() {
  while (!g_endWritten) Sleep(1);
  EndAsClaimed();
}

// For a handler: claims the run's end for this thread, ending with `code`,
// and returns. When another claim came first, never returns: this thread
// ends the process as that claim says, at once when the claim is its own
// (it was interrupted on its way).
void ClaimForHandler(uint32_t code) {
  if (fault_internal::ClaimRunEnd(ThisThread(), code)) return;
  if (fault_internal::RunEndClaim(ThisThread()) == fault_internal::EndClaim::kThisThread) {
    EndAsClaimed();
  }
  AwaitTheEnd();
}

void CopyWide(const wchar_t* text, size_t length, wchar_t* out, size_t capacity) {
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, text, length * sizeof(wchar_t));
  out[length] = L'\0';
}

// Local time as seconds since 1970-01-01 00:00.
int64_t LocalSeconds() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  FILETIME asFileTime;
  if (!SystemTimeToFileTime(&local, &asFileTime)) return 0;
  ULARGE_INTEGER ticks;  // 100 ns since 1601-01-01
  ticks.LowPart = asFileTime.dwLowDateTime;
  ticks.HighPart = asFileTime.dwHighDateTime;
  return static_cast<int64_t>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

void WriteAll(HANDLE file, const char* bytes, size_t size) {
  DWORD written = 0;
  WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
}

DWORD WINAPI WriteConsoleLine(void* lines) {
  const auto& report = *static_cast<const fault_internal::ReportLines*>(lines);
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), report.console, report.consoleSize);
  return 0;
}

// Writes the console line of `lines` (g_lines, which outlives the writer) to
// standard error. A pipe there is written from a thread of its own, waited
// for at most kConsoleWriteWaitMs: the line is dropped rather than keep the
// process from its end. (A new thread cannot start while a DllMain holds the
// loader's lock: then the line is dropped too.)
void WriteConsoleLineWithoutWaiting(const fault_internal::ReportLines& lines) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (GetFileType(error) != FILE_TYPE_PIPE) {
    WriteAll(error, lines.console, lines.consoleSize);
    return;
  }
  const HANDLE writer =
      CreateThread(nullptr, kConsoleWriterStackBytes, WriteConsoleLine,
                   const_cast<fault_internal::ReportLines*>(&lines),
                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (writer == nullptr) return;
  WaitForSingleObject(writer, kConsoleWriteWaitMs);
  CloseHandle(writer);
}

// The number of the file the lock file records as the set's current one,
// read without the lock (a handler must not wait), or 0.
unsigned RecordedFileNumber(const Texts& texts) {
  const unsigned number = log_set::ReadLogSetRecordAt(texts.lockPath);
  return number <= texts.logFileCount ? number : 0;
}

// Opens the log set's file `number` for writing, created when missing, by
// the logger's own rules (a file on a disk of one name, no reparse point);
// INVALID_HANDLE_VALUE when it cannot be.
HANDLE OpenLogFile(const Texts& texts, unsigned number) {
  if (number == 0 || !fault_internal::ComposeLogFilePath(texts.logDirectory, texts.logFileName,
                                                         number, g_logFilePath)) {
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(log_set::OpenLogFileAt(g_logFilePath));
}

// Writes a line at the end of the log set's current file, as `texts` name
// it, and the console line, if any, to standard error: no heap, which a
// fault may have left broken. The one place that picks the file: the one
// the lock file records (created again when it has been deleted), else the
// program log's own.
void WriteLines(const Texts& texts, const fault_internal::ReportLines& lines) {
  if (texts.logDirectory[0] != L'\0') {
    const unsigned recorded = RecordedFileNumber(texts);
    HANDLE file = OpenLogFile(texts, recorded);
    if (file == INVALID_HANDLE_VALUE && recorded != texts.logFileNumber) {
      file = OpenLogFile(texts, texts.logFileNumber);
    }
    if (file != INVALID_HANDLE_VALUE) {
      log_set::AppendWholeLine(reinterpret_cast<intptr_t>(file), lines.log, lines.logSize);
      CloseHandle(file);
    }
  }
  if (lines.consoleSize > 0) WriteConsoleLineWithoutWaiting(lines);
  g_endWritten = true;
}

// The texts last published; safe in a handler, on any thread.
const Texts& CurrentTexts() { return g_texts[g_current.load(std::memory_order_acquire)]; }

void ComposeReportFrom(const Texts& texts, const char* cause, fault_internal::ReportLines* lines) {
  fault_internal::ComposeReport(LocalSeconds(), texts.logName, cause, fault_internal::CurrentStep(),
                                texts.plugin, texts.consolePlugin, lines);
}

// Writes the report of `cause`. The caller has claimed the run's end.
void Report(const char* cause) {
  const Texts& texts = CurrentTexts();
  ComposeReportFrom(texts, cause, &g_lines);
  WriteLines(texts, g_lines);
}

// "0x" and eight or sixteen hex digits.
void Hex(uint64_t value, int digits, char* out) {
  out[0] = '0';
  out[1] = 'x';
  for (int i = 0; i < digits; ++i) {
    const unsigned nibble = static_cast<unsigned>(value >> (4 * (digits - 1 - i))) & 0xF;
    out[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
  }
  out[2 + digits] = '\0';
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  // The process ends with the exception code as its exit code; with
  // SEM_NOGPFAULTERRORBOX no dialog waits for a click.
  ClaimForHandler(record->ExceptionCode);
  char code[11];
  Hex(record->ExceptionCode, 8, code);
  char address[19];
  Hex(reinterpret_cast<uintptr_t>(record->ExceptionAddress), 2 * sizeof(void*), address);
  char cause[64] = "exception ";
  std::strcat(cause, code);
  std::strcat(cause, " at ");
  std::strcat(cause, address);
  Report(cause);
  return EXCEPTION_EXECUTE_HANDLER;
}

// abort() (a failed assert, std::terminate) raises the C runtime's SIGABRT,
// whose default ends the process with code 3 and leaves no trace; the
// runtime, and so the handler, is the plugins' too. On return abort() ends
// the process as before.
void OnAbort(int) {
  ClaimForHandler(3);
  Report("signal SIGABRT");
}

// exit() from a plugin: from any thread, before the run's own end (EndRun)
// claims it. The plugin ended the run before the program did.
// The C runtime runs this handler, registered with it, before it ends the
// process, but does not tell the code: the run ends with kPluginExitStatus.
// ExitProcess called directly cannot be caught.
void OnExit() {
  switch (fault_internal::RunEndClaim(ThisThread())) {
    case fault_internal::EndClaim::kThisThread:
      return;  // the run's own end
    case fault_internal::EndClaim::kAnotherThread:
      AwaitTheEnd();
    case fault_internal::EndClaim::kNone:
      break;
  }
  // What the plugin printed reaches its stream before the report.
  std::fflush(nullptr);
  ClaimForHandler(kPluginExitStatus);
  Report("exit");
  ExitProcess(kPluginExitStatus);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  const char* cause = nullptr;
  switch (event) {
    case CTRL_C_EVENT:
      cause = "Ctrl+C";
      break;
    case CTRL_BREAK_EVENT:
      cause = "Ctrl+Break";
      break;
    case CTRL_CLOSE_EVENT:
      cause = "the console closing";
      break;
    default:
      break;
  }
  if (cause != nullptr) {
    ClaimForHandler(kControlCExitCode);
    Report(cause);
  }
  return FALSE;  // the default handling ends the process
}

}  // namespace

namespace fault_internal {

void PauseOneMillisecond() { Sleep(1); }

void Publish(const ReportLogSet& logSet, const std::string& logName, const std::string& plugin,
             const std::string& consolePlugin) {
  const CString& directory = logSet.fixedDirectory;
  const CString& lockPath = logSet.lockPath;
  Texts& texts = g_texts[1 - g_current.load()];
  // No set, or a path too long for the handlers' buffers: no log line at
  // all rather than a cut one naming another file.
  const bool fits = logSet.fileCount != 0 && directory.GetLength() < 1024 &&
                    logSet.fileName.GetLength() < 260 && lockPath.GetLength() < 1024;
  CopyWide(directory.GetString(), fits ? static_cast<size_t>(directory.GetLength()) : 0,
           texts.logDirectory, sizeof(texts.logDirectory) / sizeof(texts.logDirectory[0]));
  CopyWide(logSet.fileName.GetString(), static_cast<size_t>(logSet.fileName.GetLength()),
           texts.logFileName, sizeof(texts.logFileName) / sizeof(texts.logFileName[0]));
  CopyWide(lockPath.GetString(), static_cast<size_t>(lockPath.GetLength()), texts.lockPath,
           sizeof(texts.lockPath) / sizeof(texts.lockPath[0]));
  texts.logFileCount = logSet.fileCount;
  texts.logFileNumber = logSet.fileNumber;
  CopyText(logName, texts.logName, sizeof(texts.logName));
  CopyText(plugin, texts.plugin, sizeof(texts.plugin));
  CopyText(consolePlugin, texts.consolePlugin, sizeof(texts.consolePlugin));
  g_current.store(1 - g_current.load(), std::memory_order_release);
}

void ComposeCurrentReport(const char* cause, ReportLines* lines) {
  ComposeReportFrom(CurrentTexts(), cause, lines);
}

void RestoreProgramHandlers() {
  if (!g_installed) return;
  SetUnhandledExceptionFilter(OnUnhandledException);
  std::signal(SIGABRT, OnAbort);
  // The C runtime calls these from a console handler of its own.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGBREAK, SIG_DFL);
  // Console handlers are called last added first: the program's again comes
  // before any the plugin added, which it has no way to remove.
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace fault_internal

void InstallFaultReporting() {
  g_installed = true;
  log_set::SetLineGate(fault_internal::ProgramLineGate);
  QueryPerformanceFrequency(&g_ticksPerSecond);
  QueryPerformanceCounter(&g_runStart);
  // Run unattended, the program must never wait for a click: no system
  // dialog for a crash, a missing disk or a file that cannot be opened.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // A stack overflow is reported on the stack that overflowed: what is kept
  // back here is what the report has left there.
  ULONG reserve = kReportStackBytes;
  SetThreadStackGuarantee(&reserve);
  SetPluginStep(PluginStep::kOutside, CString());
  SetUnhandledExceptionFilter(OnUnhandledException);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  std::signal(SIGABRT, OnAbort);
  std::atexit(OnExit);
}

void LeaveIfNotTheRun() {}

void EndRun(int status) {
  if (!fault_internal::ClaimRunEnd(ThisThread(), static_cast<uint32_t>(status))) AwaitTheEnd();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t milliseconds = static_cast<uint64_t>(now.QuadPart - g_runStart.QuadPart) * 1000 /
                                static_cast<uint64_t>(g_ticksPerSecond.QuadPart);
  const Texts& texts = CurrentTexts();
  fault_internal::ComposeEndLine(LocalSeconds(), texts.logName, status, milliseconds,
                                 GetCurrentProcessId(), &g_lines);
  WriteLines(texts, g_lines);
  // The C runtime's end: OnExit knows it for the run's own.
  std::exit(status);
}

void EndOnPluginException() {
  if (!fault_internal::ClaimRunEnd(ThisThread(), 3)) AwaitTheEnd();
  Report("a C++ exception");
  std::signal(SIGABRT, SIG_DFL);  // the abort that follows is this same fault
  std::terminate();
}

void EndOnTimeLimit(unsigned seconds) {
  if (!fault_internal::ClaimRunEnd(ThisThread(), kTimeLimitExitStatus)) AwaitTheEnd();
  const Texts& texts = CurrentTexts();
  fault_internal::ComposeTimeLimitReport(LocalSeconds(), texts.logName, seconds,
                                         fault_internal::CurrentStep(), texts.plugin,
                                         texts.consolePlugin, &g_lines);
  WriteLines(texts, g_lines);
  EndAsClaimed();
}

}  // namespace guard
}  // namespace qel
