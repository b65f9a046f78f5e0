// The operating system as the rest of the program sees it. Each platform
// implements this header in a file of its own (platform_posix.cc,
// platform_win32.cc); nothing outside platform/ calls the system directly.
//
// Paths are the program's own wide texts, written Windows-style ("..\log\");
// the POSIX side reads "\" as "/" when it hands a path to the system.
#ifndef QEL_PLATFORM_PLATFORM_H_
#define QEL_PLATFORM_PLATFORM_H_

#include <qel/cstring.h>

#include <cstddef>
#include <cstdint>

#include "library_file/diagnosis.h"

namespace qel {
namespace platform {

// A log file: opened for writing, created when missing, never truncated on
// opening, shared with every other opener in this or another process. Every
// write lands at the file's end as it is at that moment, so writers sharing
// the file never overwrite each other.
class LogFileHandle {
 public:
  LogFileHandle() = default;
  ~LogFileHandle() { Close(); }
  LogFileHandle(const LogFileHandle&) = delete;
  LogFileHandle& operator=(const LogFileHandle&) = delete;

  // Closes any open file first. False when the file cannot be opened.
  bool Open(const CString& path);
  void Close();
  bool IsOpen() const { return handle_ != kClosed; }
  // Length of the file on disk, whoever wrote it; -1 on failure.
  int64_t Length();
  // Appends `size` bytes with one write call.
  void Append(const char* bytes, size_t size);
  // Cuts the file to length 0.
  void Truncate();

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;  // a file descriptor or a HANDLE
};

// The files of a log set: "<directory><n>_<fileName>" for n = 1 to the
// set's file count, and its lock file "<directory><fileName>.lock".
CString LogSetFilePath(const CString& directory, unsigned n, const CString& fileName);
CString LogSetLockPath(const CString& directory, const CString& fileName);
constexpr char kLogSetLockSuffix[] = ".lock";

// What the lock file holds: the number of the set's current file, the one
// that takes the next line, as kLogSetRecordBytes bytes: ten decimal digits
// and a line end.
constexpr size_t kLogSetRecordBytes = 11;
void FormatLogSetRecord(unsigned number, char (&out)[kLogSetRecordBytes]);
// The number `size` bytes hold, or 0 when they are not a whole record.
// Safe in a signal handler.
unsigned ParseLogSetRecord(const char* bytes, size_t size);

// The lock file of a log set, opened with sharing like a log file. Its lock
// is exclusive over the whole set, between processes and between handles of
// one process; it does not keep others from reading the record.
class LogSetLock {
 public:
  LogSetLock() = default;
  ~LogSetLock() { Close(); }
  LogSetLock(const LogSetLock&) = delete;
  LogSetLock& operator=(const LogSetLock&) = delete;

  // Creates the file when missing. False when it cannot be opened.
  bool Open(const CString& path);
  void Close();
  bool IsOpen() const { return handle_ != kClosed; }
  // Waits for the lock; false when it cannot be taken.
  bool Lock();
  void Unlock();
  // The recorded number of the current file; 0 when none is recorded.
  unsigned ReadCurrent();
  void WriteCurrent(unsigned number);

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;  // a file descriptor or a HANDLE
};


// The characters that introduce an option on this platform's command line.
// POSIX has "-" alone: there "/" begins every absolute path.
extern const wchar_t kOptionPrefixes[];

// Writes the local time as "%y/%m/%d %H:%M:%S  " (19 characters and a NUL)
// into `out`. Safe to call from several threads.
void FormatLocalTimeStamp(char (&out)[20]);

// The folder of the running executable, as the working directory is set
// from it; empty when it cannot be found.
CString GetExecutableDirectory();
// Makes `directory` the working directory; false on failure.
bool ChangeDirectory(const CString& directory);

// Tells the operator that a log file cannot be opened: the text names the
// file, the executable's path and its load address.
void ReportLogOpenFailure(const CString& file_path);

// Whether a window shown by the process can be seen by a person: its window
// station's flags (`flags`, read when `flags_read`) hold WSF_VISIBLE. A
// service or a scheduled task runs without one, and there a message box
// would wait for a click for ever.
inline bool WindowStationIsVisible(bool flags_read, uint32_t flags) {
  constexpr uint32_t kVisible = 0x0001;  // WSF_VISIBLE
  return flags_read && (flags & kVisible) != 0;
}

// The process exit status that carries the program's result `code`. POSIX
// keeps 8 bits: 0 to 255 stay, -1 to -255 become 256 + code, and anything
// else gives 255, so that no failure reads as success. Windows keeps the
// 32-bit code.
int ExitStatus(int code);

// Waits for a key press when a person is at the console: standard input is a
// terminal. Otherwise returns at once, reading nothing.
void PauseConsole();

// This program's loader: the libraries it loads and where it searches for
// the libraries they need, read from the system on each call.
library_file::Loader HostLoader();

// A loaded plugin library. Load failures and missing symbols leave a
// description of the reason behind, for the log.
class Library {
 public:
  Library() = default;
  ~Library() { Unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool Load(const CString& path);
  // The exported symbol `name`, or null.
  void* FindSymbol(const char* name);
  void Unload();
  // Why the last Load failed, or every FindSymbol since it that failed.
  const CString& GetError() const { return error_; }

 private:
  void* handle_ = nullptr;
  CString error_;
};

}  // namespace platform
}  // namespace qel

#endif  // QEL_PLATFORM_PLATFORM_H_
