// CLogFile: one open file of a log set, owned by a CLog.
#ifndef QEL_SDK_LOG_LOG_FILE_H_
#define QEL_SDK_LOG_LOG_FILE_H_

#include <qel/cstring.h>

#include "sdk/log/log_set.h"

namespace qel::log_set {

// The files of the set "<directory><n>_<fileName>" are another's to report:
// loggers of this copy of the SDK opening that set stay quiet when a file
// does not open. A plugin's logger on the program's own set (OpenRequestLog)
// would otherwise repeat what the program has already reported.
void LeaveReportsOfLogSet(const CString& directory, const CString& fileName);
bool ReportsOfLogSetLeft(const CString& directory, const CString& fileName);

// True the first time in this process that `what` is asked about: the
// operator hears of each unusable file once, however many loggers and
// rotations meet it.
bool FirstNoticeOf(const CString& what);

// Whether a logger of this copy of the SDK has waited for the lock file at
// `lockPath` in vain.
bool LockWaitedOut(const CString& lockPath);
void NoteLockWaitedOut(const CString& lockPath);

}  // namespace qel::log_set

class CLogFile {
 public:
  // Opens `filePath` at once (an empty path opens nothing). `maxSizeKB` is
  // the size limit in KiB, 0 meaning 1000. A file that does not open is the
  // caller's to report: OpenError says why.
  CLogFile(const CString& filePath, int maxSizeKB);
  virtual ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Stamps `text` with the local time, ends it with CR LF and appends it
  // with one write; a line longer than 1024 bytes is cut to 1024 with its
  // CR LF. Does nothing without a file or text.
  void WriteLine(const CString& text);
  // The size limit minus the file's length on disk; -1 without a file. A
  // file deleted since it was opened is opened again by its path first:
  // lines written to it would be lost.
  int GetRemainingSize();
  // Whether the last GetRemainingSize found the file shorter than the one
  // before did: another writer emptied it meanwhile.
  bool WasEmptied() const { return wasEmptied; }
  // Cuts the file to length 0; nothing without a file.
  void Truncate();

  bool IsOpen() const { return openFile.IsOpen(); }
  // Why the file did not open (see log_set.h's errors).
  int OpenError() const { return openFile.error(); }
  // The file's permission bits, which the set's lock file is created with;
  // 0 without a file or on Windows.
  unsigned Permissions() { return openFile.Permissions(); }

 private:
  void Open(int maxSizeKB);

  CString filePath;
  int maxSize = 0;
  int64_t lastLength = -1;  // as GetRemainingSize last found it
  bool wasEmptied = false;
  qel::log_set::LogFileHandle openFile;
};

#endif  // QEL_SDK_LOG_LOG_FILE_H_
