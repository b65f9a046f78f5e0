// CLog: level-filtered, time-stamped log lines in a numbered set of
// size-limited files used in rotation.
//
// The files of a set are "<directory><n>_<fileName>" for n = 1..fileCount;
// a relative directory is taken from the working directory as it is when
// the logger is made, and stays there. Several CLog objects, in one process
// or several, may write one set at the same time: each line goes to the end
// its file has at that moment, and room is measured from the file's length
// on disk. A logger starts at the set's current file, which the set's lock
// file "<directory><fileName>.lock" records. A logger whose file is full
// takes the set's lock and moves to the current file; when that one is full
// too, the set moves on to the next file, emptied when full. It waits at
// most 1 second for the lock, and after one such wait in vain (in this copy
// of the SDK) only takes it when free; a plugin's logger on the program's
// set (OpenRequestLog) never waits. Without the lock (held by another, or a
// lock file that cannot be used) nothing is emptied, and lines go on past
// the limit of the file the lock file records. Links, hard-linked files,
// FIFOs and folders in place of the set's files are never written. A plugin
// writes to the program's own set through OpenRequestLog, below.
#ifndef QEL_LOG_H_
#define QEL_LOG_H_

#include <qel/cstring.h>
#include <qel/request_interface.h>

#include <memory>

class CLogFile;
namespace qel {
namespace log_set {
class LogSetLock;
enum LockResult : int;
}  // namespace log_set
}  // namespace qel

class CLog {
 public:
  // Opens the set's current file (file 1 when none is recorded) at once. A
  // fileCount of 0 is taken as 1. Nothing fails: a file that does not open
  // is named once per process on standard error, with the system's reason
  // (a message box on a visible Windows desktop), and passed over; with no
  // file of the set, or an empty fileName, lines are dropped. A lock file
  // that cannot be used, or is held by another, is named once per process
  // on standard error when it keeps a full file from being emptied.
  CLog(const CString& directory, const CString& fileName, int maxSizeKB, const CString& logName,
       unsigned fileCount, unsigned level);
  virtual ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  // One line each, "yy/mm/dd HH:MM:SS  [logName]  (TAG) message" in local
  // time, at most 1024 bytes with its line end; a line that cannot be
  // written is dropped.
  void Error(const CString& message);    // written from level 3 up, tag ERR
  void Warning(const CString& message);  // from level 4 up, tag WARNING
  void Debug(const CString& message);    // from level 7 up, tag DEBUG

  // The path of the file that takes the next line, as far as this log
  // knows: absolute, whatever the working directory is now.
  CString GetCurrentFilePath() const { return FilePath(fileIndex); }
  // Its number in the set, 1 to fileCount.
  unsigned GetCurrentFileNumber() const { return fileIndex; }

 private:
  void Write(const wchar_t* tag, const CString& message);
  // Called when this log's file is full (`lineFilledFile`: by this log's
  // last line): under the set's lock, makes the set's current file this
  // log's file, moving the set on first when that file is full too. Without
  // the lock, StayWithoutLock. False when no file of the set opens.
  bool MoveToCurrentFile(bool lineFilledFile);
  // Opens the set's lock file when it is not open and takes its lock.
  qel::log_set::LockResult LockSet();
  // Without the set's lock (`why`), nothing is emptied and the set does not
  // move: the file the lock file records (this log's own when it records
  // none) takes the line past its limit, or, when it does not open, the
  // first file from it on that opens. Tells the operator once when a full
  // file is written on. False when no file of the set opens.
  bool StayWithoutLock(qel::log_set::LockResult why);
  // With no record of the set's current file, under the lock: the newest
  // file of the set by the time it was last written, when one is newer
  // than all others; 0 when that cannot be told.
  unsigned NewestFile() const;
  // From this log's file on, in rotation order: the first file with room
  // becomes this log's file. False when none has.
  bool FindRoom();
  // The same for the first file that opens.
  bool FindOpenFile();
  // From this log's file on: the next file that opens becomes this log's
  // file, emptied when full. False when none opens.
  bool MoveOn();
  void SwitchTo(unsigned index);
  // Makes logFile the file fileIndex, and reports it when it does not open.
  void OpenFile();
  // The path of file `index`, from fixedDirectory.
  CString FilePath(unsigned index) const;

  CString logName;
  std::unique_ptr<CLogFile> logFile;
  // The set's lock file, opened the first time a file is full.
  std::unique_ptr<qel::log_set::LogSetLock> setLock;
  unsigned fileCount;
  unsigned level;
  int maxSizeKB;
  CString fileName;
  // As the logger's maker gave it, for what the operator is told.
  CString directory;
  // The same made absolute when the logger was made: every file of the set
  // is opened there.
  CString fixedDirectory;
  // The set's lock file, "<fixedDirectory><fileName>.lock".
  CString lockPath;
  unsigned fileIndex = 1;
  // False for a plugin's logger on the program's own set, whose files the
  // program reports when they cannot be used. Such a logger never waits
  // for the set's lock either: it writes inside a step of the plugin, which
  // the run's time limit may bound, and a lock held by another user must
  // not turn a run that would finish into a time-out.
  bool reportsFailures;
  // Set once no file of the set could be opened: lines are dropped from then
  // on instead of retrying (and reporting) every file for every line.
  bool gaveUp = false;
  // Whether this logger has asked to tell that the lock was held, or could
  // not be used (told once per process).
  bool toldLockHeld = false;
  bool toldLockUnusable = false;
};

namespace qel {

// A logger on the log set that `request` names in its five log settings
// (QEL_PLUGIN_LOGPATHNAME_PARAMETER, ..._LOGFILENAME_, ..._LOGLEVEL_,
// ..._LOGSIZE_ and ..._NBLOGFILE_), writing under `logName`. Null when a
// setting is missing or unusable: a number that is not plain decimal digits
// (a negative one included) or does not fit an int, or an empty file name.
// A relative log directory is the program's, taken from the program's
// folder (that of the process's executable) whatever the working directory
// is. A file of the set that does not open drops the plugin's lines without
// a report: the program reports the files of its own set.
std::unique_ptr<CLog> OpenRequestLog(const CRequestInterface& request, const CString& logName);

}  // namespace qel

#endif  // QEL_LOG_H_
