// CLog: level-filtered, time-stamped log lines in a numbered set of
// size-limited files used in rotation.
//
// The files of a set are "<directory><n>_<fileName>" for n = 1..fileCount.
// Several CLog objects, in one process or several, may write one set at the
// same time: each line goes to the end its file has at that moment, and room
// is measured from the file's length on disk. A logger whose file is full
// takes the set's lock (the file "<directory><fileName>.lock", which also
// records the set's current file) and moves to the current file; when that
// one is full too, the set moves on to the next file, emptied when full. A
// plugin writes to the program's own set through OpenRequestLog, below.
#ifndef QEL_LOG_H_
#define QEL_LOG_H_

#include <qel/cstring.h>
#include <qel/request_interface.h>

#include <memory>

class CLogFile;
namespace qel {
namespace log_set {
class LogSetLock;
}  // namespace log_set
}  // namespace qel

class CLog {
 public:
  // Opens file 1 of the set at once. A fileCount of 0 is taken as 1. Nothing
  // fails: a file that does not open is named once per process on standard
  // error (a message box on a visible Windows desktop) and passed over; with
  // no file of the set, or an empty fileName, lines are dropped.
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

  // The path of the file that takes the next line, as far as this log knows.
  CString GetCurrentFilePath() const { return FilePath(fileIndex); }
  // Its number in the set, 1 to fileCount.
  unsigned GetCurrentFileNumber() const { return fileIndex; }

 private:
  void Write(const wchar_t* tag, const CString& message);
  // Called when this log's file is full (`lineFilledFile`: by this log's
  // last line): under the set's lock, makes the set's current file this
  // log's file, moving the set on first when that file is full too. False
  // when no file of the set opens.
  bool MoveToCurrentFile(bool lineFilledFile);
  // From this log's file on, in rotation order: the first file with room
  // becomes this log's file. False when none has.
  bool FindRoom();
  // From this log's file on: the next file that opens becomes this log's
  // file, emptied when full. False when none opens.
  bool MoveOn();
  void SwitchTo(unsigned index);
  CString FilePath(unsigned index) const;

  CString logName;
  std::unique_ptr<CLogFile> logFile;
  // The set's lock file, opened the first time a file is full.
  std::unique_ptr<qel::log_set::LogSetLock> setLock;
  unsigned fileCount;
  unsigned level;
  int maxSizeKB;
  CString fileName;
  CString directory;
  unsigned fileIndex = 1;
  // False for a plugin's logger on the program's own set, whose files the
  // program reports when they do not open.
  bool reportsOpenFailures;
  // Set once no file of the set could be opened: lines are dropped from then
  // on instead of retrying (and reporting) every file for every line.
  bool gaveUp = false;
};

namespace qel {

// A logger on the log set that `request` names in its five log settings
// (QEL_PLUGIN_LOGPATHNAME_PARAMETER, ..._LOGFILENAME_, ..._LOGLEVEL_,
// ..._LOGSIZE_ and ..._NBLOGFILE_), writing under `logName`. Null when a
// setting is missing or unusable: a number that is not plain decimal digits
// (a negative one included) or does not fit an int, or an empty file name.
// A file of the set that does not open drops the plugin's lines without a
// report: the program reports the files of its own set.
std::unique_ptr<CLog> OpenRequestLog(const CRequestInterface& request, const CString& logName);

}  // namespace qel

#endif  // QEL_LOG_H_
