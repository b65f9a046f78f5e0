#include "guard/fault.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>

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
  unsigned logFileNumber;  // when the lock file records none
  char prefix[256];
  char plugin[1024];         // for the log line
  char consolePlugin[1024];  // for standard error
};
Texts g_texts[2];
volatile LONG g_current = 0;

void CopyWide(const wchar_t* text, size_t length, wchar_t* out, size_t capacity) {
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, text, length * sizeof(wchar_t));
  out[length] = L'\0';
}

// `directory` (a prefix of file names, "..\\log\\" say) made absolute
// against the working directory; unchanged when that fails.
CString AbsoluteDirectory(const CString& directory) {
  const wchar_t* relative = directory.IsEmpty() ? L".\\" : directory.GetString();
  wchar_t absolute[1024];
  const DWORD length = GetFullPathNameW(relative, 1024, absolute, nullptr);
  if (length == 0 || length >= 1024) return directory;
  return CString(absolute, static_cast<int>(length));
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

void WriteAll(HANDLE file, const char* bytes, size_t size, OVERLAPPED* at) {
  DWORD written = 0;
  WriteFile(file, bytes, static_cast<DWORD>(size), &written, at);
}

// The number of the log set's current file: the lock file's record, read
// without the lock (a handler must not wait), else the published one.
unsigned CurrentFileNumber(const Texts& texts) {
  const HANDLE lock = CreateFileW(texts.lockPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock != INVALID_HANDLE_VALUE) {
    char record[log_set::kLogSetRecordBytes];
    DWORD size = 0;
    OVERLAPPED atStart = {};
    const bool read = ReadFile(lock, record, sizeof(record), &size, &atStart) != 0;
    CloseHandle(lock);
    const unsigned number = read ? log_set::ParseLogSetRecord(record, size) : 0;
    if (number >= 1 && number <= texts.logFileCount) return number;
  }
  return texts.logFileNumber;
}

// Writes a report's ERR line at the end of the log set's current file, as
// `texts` name it, and its other line to standard error: no heap, which a
// fault may have left broken. The one place that picks the file.
void WriteReport(const Texts& texts, const fault_internal::ReportLines& lines) {
  wchar_t path[1024 + 270];
  if (texts.logDirectory[0] != L'\0' &&
      fault_internal::ComposeLogFilePath(texts.logDirectory, texts.logFileName,
                                         CurrentFileNumber(texts), path)) {
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // One write at the file's end, as every log line.
      OVERLAPPED atEnd = {};
      atEnd.Offset = 0xFFFFFFFF;
      atEnd.OffsetHigh = 0xFFFFFFFF;
      WriteAll(file, lines.log, lines.logSize, &atEnd);
      CloseHandle(file);
    }
  }
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), lines.console, lines.consoleSize, nullptr);
}

// Writes the report of `cause`.
void Report(const char* cause) {
  const Texts& texts = g_texts[g_current];
  fault_internal::ReportLines lines;
  fault_internal::ComposeReport(LocalSeconds(), texts.prefix, cause,
                                fault_internal::CurrentStep(), texts.plugin, texts.consolePlugin,
                                &lines);
  WriteReport(texts, lines);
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
  char code[11];
  Hex(record->ExceptionCode, 8, code);
  char address[19];
  Hex(reinterpret_cast<uintptr_t>(record->ExceptionAddress), 2 * sizeof(void*), address);
  char cause[64] = "exception ";
  std::strcat(cause, code);
  std::strcat(cause, " at ");
  std::strcat(cause, address);
  Report(cause);
  // The process ends with the exception code as its exit code; with
  // SEM_NOGPFAULTERRORBOX no dialog waits for a click.
  return EXCEPTION_EXECUTE_HANDLER;
}

// abort() (a failed assert, std::terminate) raises the C runtime's SIGABRT,
// whose default ends the process with code 3 and leaves no trace; the
// runtime, and so the handler, is the plugins' too. On return abort() ends
// the process as before.
void OnAbort(int) { Report("signal SIGABRT"); }

// exit() while a plugin step runs: the plugin ended the run before the
// service answered. The C runtime runs this handler, registered with it,
// before it ends the process, but does not tell the code: the run ends with
// kPluginExitStatus. ExitProcess called directly cannot be caught.
void OnExit() {
  if (fault_internal::CurrentStep() == PluginStep::kOutside) return;
  Report("exit");
  std::fflush(nullptr);
  ExitProcess(kPluginExitStatus);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      Report("Ctrl+C");
      break;
    case CTRL_BREAK_EVENT:
      Report("Ctrl+Break");
      break;
    case CTRL_CLOSE_EVENT:
      Report("the console closing");
      break;
    default:
      break;
  }
  return FALSE;  // the default handling ends the process
}

}  // namespace

namespace fault_internal {

void Publish(const ReportLogSet& logSet, const std::string& prefix, const std::string& plugin,
             const std::string& consolePlugin) {
  // The directory is made absolute once per set, so that a plugin that
  // moves the working directory later does not move the report.
  static CString givenDirectory;
  static CString directory;
  if (logSet.fileCount != 0 && (directory.IsEmpty() || givenDirectory != logSet.directory)) {
    givenDirectory = logSet.directory;
    directory = AbsoluteDirectory(logSet.directory);
  }
  Texts& texts = g_texts[1 - g_current];
  const CString lockPath = log_set::LogSetLockPath(directory, logSet.fileName);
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
  CopyText(prefix, texts.prefix, sizeof(texts.prefix));
  CopyText(plugin, texts.plugin, sizeof(texts.plugin));
  CopyText(consolePlugin, texts.consolePlugin, sizeof(texts.consolePlugin));
  InterlockedExchange(&g_current, 1 - g_current);
}

}  // namespace fault_internal

void InstallFaultReporting() {
  // Run unattended, the program must never wait for a click: no system
  // dialog for a crash, a missing disk or a file that cannot be opened.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetPluginStep(PluginStep::kOutside, CString());
  SetUnhandledExceptionFilter(OnUnhandledException);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  std::signal(SIGABRT, OnAbort);
  std::atexit(OnExit);
}

void EndOnPluginException() {
  Report("a C++ exception");
  std::signal(SIGABRT, SIG_DFL);  // the abort that follows is this same fault
  std::terminate();
}

void ReportTimeLimitReached(unsigned seconds) {
  const Texts& texts = g_texts[g_current];
  fault_internal::ReportLines lines;
  fault_internal::ComposeTimeLimitReport(LocalSeconds(), texts.prefix, seconds,
                                         fault_internal::CurrentStep(), texts.plugin,
                                         texts.consolePlugin, &lines);
  WriteReport(texts, lines);
}

}  // namespace guard
}  // namespace qel
