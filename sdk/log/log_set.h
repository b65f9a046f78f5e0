// What a log set asks of the system, and what the logger and the program's
// run reports share about a set: its file and lock paths, and the record in
// its lock file. Each platform implements the system calls in a file of its
// own (log_set_posix.cc, log_set_win32.cc); log_set.cc holds the texts.
//
// Paths are the program's own wide texts, written Windows-style ("..\log\");
// the POSIX side reads "\" as "/" when it hands a path to the system.
#ifndef QEL_SDK_LOG_LOG_SET_H_
#define QEL_SDK_LOG_LOG_SET_H_

#include <qel/cstring.h>

#include <cstddef>
#include <cstdint>

namespace qel {
namespace log_set {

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

// Writes the local time as "%y/%m/%d %H:%M:%S  " (19 characters and a NUL)
// into `out`. Safe to call from several threads.
void FormatLocalTimeStamp(char (&out)[20]);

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

}  // namespace log_set
}  // namespace qel

#endif  // QEL_SDK_LOG_LOG_SET_H_
