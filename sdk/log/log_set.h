// What a log set asks of the system, and what the logger and the program's
// run reports share about a set: its file and lock paths, and the record in
// its lock file. Each platform implements the system calls in a file of its
// own (log_set_posix.cc, log_set_win32.cc); log_set.cc holds the texts and
// the wait for the lock.
//
// Paths are the program's own wide texts, written Windows-style ("..\log\");
// the POSIX side reads "\" as "/" when it hands a path to the system.
//
// Every file of a set, the lock file included, is opened by the same rules:
// never through a link in the path's last component (a symbolic link, a
// Windows reparse point), only when it is a regular file, and only when it
// has no other name (a hard link). Another user who can write the log
// folder thus cannot make the logger write, empty or create a file
// elsewhere, nor make it wait on a FIFO.
#ifndef QEL_SDK_LOG_LOG_SET_H_
#define QEL_SDK_LOG_LOG_SET_H_

#include <qel/cstring.h>

#include <cstddef>
#include <cstdint>

namespace qel {
namespace log_set {

// Why a file of a set cannot be used: the system's error number (errno, or
// GetLastError on Windows), or one of these.
constexpr int kErrorIsLink = -1;          // a link in the last component
constexpr int kErrorNotRegularFile = -2;  // a directory, a FIFO, a device...
constexpr int kErrorHasOtherNames = -3;   // a file with hard links

// `directory`, a prefix of file names ("..\log\" say), made absolute: a
// relative one is taken from the working directory, or, with
// `fromProgramFolder`, from the folder of the process's executable (the
// program's folder, which the log directory of a request is relative to).
// A logger fixes its set's place so when it is made, so that a plugin that
// changes the working directory later moves none of its files. Unchanged
// when the folder cannot be found out.
CString AbsoluteDirectory(const CString& directory, bool fromProgramFolder);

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

  // Closes any open file first. False when the file cannot be opened;
  // error() then says why.
  bool Open(const CString& path);
  void Close();
  bool IsOpen() const { return handle_ != kClosed; }
  int error() const { return error_; }
  // Length of the file on disk, whoever wrote it; -1 on failure, and
  // kLengthOfDeletedFile for a file that has lost its name since it was
  // opened (deleted by the operator): it is to be opened again.
  int64_t Length();
  static constexpr int64_t kLengthOfDeletedFile = -2;
  // Appends `size` bytes as AppendWholeLine does.
  void Append(const char* bytes, size_t size);
  // Cuts the file to length 0.
  void Truncate();
  // The file's read and write permission bits (POSIX mode bits); 0 where
  // the system has none to copy (Windows) or without a file.
  unsigned Permissions();

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;  // a file descriptor or a HANDLE
  int error_ = 0;
};

// The program's own loggers pass each line through a gate the program sets
// once, before its first line: called with true before the line (false:
// the line is not written) and, after a line it let through, with false.
// It keeps the run's last line last. A plugin's copy of the SDK has none.
using LineGate = bool (*)(bool entering);
void SetLineGate(LineGate gate);
LineGate CurrentLineGate();

// A path in the system's own characters: bytes with "/" (SystemPath) on
// POSIX, UTF-16 on Windows.
#if defined(_WIN32)
using SystemPathChar = wchar_t;
#else
using SystemPathChar = char;
#endif

// For the run's fault report, which may write from a signal handler and so
// uses no heap: the set's file at `path` opened for appending, by the rules
// LogFileHandle::Open keeps, created when missing (-1 when it cannot be);
// and the number the lock file at `lockPath` records, as ReadLogSetRecord
// reads it.
intptr_t OpenLogFileAt(const SystemPathChar* path);
unsigned ReadLogSetRecordAt(const SystemPathChar* lockPath);

// Appends `size` bytes to the open file `handle` (a file descriptor or a
// HANDLE) with one write at its end. A write cut short (a full device, the
// process's file-size limit) is taken back when nothing followed it, so that
// no line is left without its end for the next line to continue; where the
// system sends a signal for the limit (SIGXFSZ), the signal is kept from
// this write's process. No heap and no lock: a fault report writes with it.
void AppendWholeLine(intptr_t handle, const char* bytes, size_t size);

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
// The number recorded in the lock file at `lockPath`, read without the lock
// and without creating the file; 0 when there is none or the file cannot be
// used.
unsigned ReadLogSetRecord(const CString& lockPath);
// When the file at `path` was last written, in the system's units (only to
// compare with another); -1 when it is not a regular file (missing, a link,
// a folder...). Neither opens nor creates it.
int64_t ModificationTime(const CString& path);

// What came of asking for a set's lock.
enum LockResult : int {
  kLocked,
  kHeld,      // by another, all the time waited
  kUnusable,  // no lock to be had: the lock's error() says why
};

// The lock file of a log set, opened with sharing like a log file. Its lock
// is exclusive over the whole set, between processes and between handles of
// one process; it does not keep others from reading the record.
class LogSetLock {
 public:
  LogSetLock() = default;
  ~LogSetLock() { Close(); }
  LogSetLock(const LogSetLock&) = delete;
  LogSetLock& operator=(const LogSetLock&) = delete;

  // Creates the file when missing, with `permissions` (POSIX mode bits; 0:
  // the system's default), so that the lock is open to those who may write
  // the log files and no others. False when it cannot be opened; error()
  // then says why.
  bool Open(const CString& path, unsigned permissions);
  void Close();
  bool IsOpen() const { return handle_ != kClosed; }
  int error() const { return error_; }
  // Takes the lock, waiting for it at most `waitMilliseconds`. On POSIX a
  // lock file deleted or replaced since it was opened is opened again: a
  // lock on a file that the path no longer names would exclude nobody. So
  // is one opened by another process, the parent of a forked one: both
  // processes would share one lock, and each take it while the other holds
  // it.
  LockResult Lock(int waitMilliseconds);
  void Unlock();
  // The recorded number of the current file; 0 when none is recorded.
  unsigned ReadCurrent();
  void WriteCurrent(unsigned number);

 private:
  // Takes the lock if it is free, without waiting.
  LockResult TryLock();

  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;  // a file descriptor or a HANDLE
  int error_ = 0;
  CString path_;
  unsigned permissions_ = 0;
  int openedBy_ = 0;  // the process that opened handle_ (POSIX)
};

// Sleeps for `microseconds`, a signal or not, and returns the time asked of
// the system: Windows sleeps whole milliseconds, at least 1.
int Nap(int microseconds);

// Writes the local time as "%y/%m/%d %H:%M:%S  " (19 characters and a NUL)
// into `out`. Safe to call from several threads.
void FormatLocalTimeStamp(char (&out)[20]);

// What the operator is told, each on one line of standard error that starts
// with "Log: ". Each names the file as the program gave it (`shownPath`),
// the executable and its load address, and, where the system refused, its
// reason and the path as the system sees it (`path`, the one opened, made
// absolute and resolved).
//   A log file cannot be opened (a message box on a visible Windows desktop).
void ReportLogOpenFailure(const CString& shownPath, const CString& path, int error);
//   The lock file cannot be used: full files are not emptied meanwhile.
void ReportLockUnusable(const CString& shownPath, const CString& path, int error);
//   The lock stayed held by another for `waitMilliseconds`: lines go on past
//   the size limit of the current file meanwhile.
void ReportLockHeld(const CString& shownPath, const CString& path, int waitMilliseconds);

// The pieces of those texts that each platform gives.
// "<executable's path>[0x<load address>]".
CString ProgramIdentity();
// The system's text for `error` ("Permission denied"), or the logger's own
// for its kError... values.
CString DescribeError(int error);
// `path` as the system resolves it: absolute, in the system's form.
CString SystemFullPath(const CString& path);
// Shows `text` to the operator: "Log: " and the text on standard error, or
// a message box captioned "Log" when `mayShowBox` and a person can see one
// (standard error still, when the box cannot be shown).
void ShowNotice(const CString& text, bool mayShowBox);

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
