#include <qel/log.h>

#include "sdk/log/log_file.h"
#include "sdk/log/log_set.h"

namespace {

using qel::log_set::FirstNoticeOf;
using qel::log_set::kHeld;
using qel::log_set::kLocked;
using qel::log_set::kUnusable;
using qel::log_set::LockResult;
using qel::log_set::LockWaitedOut;
using qel::log_set::LogSetLock;
using qel::log_set::NoteLockWaitedOut;
using qel::log_set::ReportsOfLogSetLeft;

// How long a logger waits for the set's lock: far longer than any move of
// the set holds it (well under a millisecond), short enough that a lock
// held by another process for ever costs a run little. Once per copy of the
// SDK; a plugin's logger on the program's set does not wait at all.
constexpr int kLockWaitMilliseconds = 1000;

// A line through the program's gate (log_set::SetLineGate), when it has one.
class GatedLine {
 public:
  GatedLine() : gate_(qel::log_set::CurrentLineGate()), open_(gate_ == nullptr || gate_(true)) {}
  ~GatedLine() {
    if (gate_ != nullptr && open_) gate_(false);
  }
  GatedLine(const GatedLine&) = delete;
  GatedLine& operator=(const GatedLine&) = delete;
  bool open() const { return open_; }

 private:
  const qel::log_set::LineGate gate_;
  const bool open_;
};

}  // namespace

CLog::CLog(const CString& directory, const CString& fileName, int maxSizeKB,
           const CString& logName, unsigned fileCount, unsigned level)
    : logName(logName),
      fileCount(fileCount == 0 ? 1 : fileCount),
      level(level),
      maxSizeKB(maxSizeKB),
      fileName(fileName),
      directory(directory),
      fixedDirectory(qel::log_set::AbsoluteDirectory(directory, false)),
      lockPath(qel::log_set::LogSetLockPath(fixedDirectory, fileName)),
      reportsFailures(!ReportsOfLogSetLeft(fixedDirectory, fileName)) {
  // Where the set is: a logger starting at file 1 while the set has moved on
  // would fill it without the lock, and the next move would empty files of
  // newer lines. A recorded file that is full moves the set on, under the
  // lock, at the first line.
  const unsigned recorded = fileName.IsEmpty() ? 0 : qel::log_set::ReadLogSetRecord(lockPath);
  if (recorded >= 1 && recorded <= this->fileCount) fileIndex = recorded;
  OpenFile();
}

CLog::~CLog() = default;

void CLog::Error(const CString& message) {
  if (level >= 3) Write(L"ERR", message);
}

void CLog::Warning(const CString& message) {
  if (level >= 4) Write(L"WARNING", message);
}

void CLog::Debug(const CString& message) {
  if (level >= 7) Write(L"DEBUG", message);
}

CString CLog::FilePath(unsigned index) const {
  return qel::log_set::LogSetFilePath(fixedDirectory, index, fileName);
}

void CLog::SwitchTo(unsigned index) {
  if (index == fileIndex && logFile->IsOpen()) return;
  fileIndex = index;
  logFile.reset();  // closes the current file before the next one opens
  OpenFile();
}

void CLog::OpenFile() {
  logFile = std::make_unique<CLogFile>(FilePath(fileIndex), maxSizeKB);
  if (logFile->IsOpen() || !reportsFailures) return;
  // Named as the logger's maker gave it, once per process.
  const CString shownPath = qel::log_set::LogSetFilePath(directory, fileIndex, fileName);
  if (FirstNoticeOf(shownPath)) {
    qel::log_set::ReportLogOpenFailure(shownPath, FilePath(fileIndex), logFile->OpenError());
  }
}

bool CLog::FindRoom() {
  for (unsigned visited = 0; visited < fileCount; ++visited) {
    if (visited > 0) SwitchTo(fileIndex == fileCount ? 1 : fileIndex + 1);
    if (logFile->GetRemainingSize() > 0) return true;
  }
  return false;
}

bool CLog::FindOpenFile() {
  for (unsigned visited = 0; visited < fileCount; ++visited) {
    if (visited > 0) SwitchTo(fileIndex == fileCount ? 1 : fileIndex + 1);
    if (logFile->IsOpen()) return true;
  }
  return false;
}

bool CLog::MoveOn() {
  // A file that cannot be opened is passed over, never chosen to drop lines.
  for (unsigned step = 0; step < fileCount; ++step) {
    SwitchTo(fileIndex == fileCount ? 1 : fileIndex + 1);
    if (logFile->IsOpen()) {
      // A file left full by an earlier cycle starts afresh. It is emptied
      // before the lock file records it: a stop in between leaves the record
      // at the file before, which holds the newest lines, and the next move
      // comes here again and finds this one empty.
      if (logFile->GetRemainingSize() <= 0) logFile->Truncate();
      return true;
    }
  }
  return false;
}

LockResult CLog::LockSet() {
  if (!setLock) setLock = std::make_unique<LogSetLock>();
  // Created with the log files' permissions: open to those who may write
  // the log, and to no others.
  if (!setLock->IsOpen() && !setLock->Open(lockPath, logFile->Permissions())) {
    return kUnusable;
  }
  // After one wait in vain, the lock is only taken when it is free: the wait
  // is paid once, however many lines want the lock.
  const bool waits = reportsFailures && !LockWaitedOut(lockPath);
  const LockResult result = setLock->Lock(waits ? kLockWaitMilliseconds : 0);
  if (result == kHeld && waits) NoteLockWaitedOut(lockPath);
  return result;
}

bool CLog::StayWithoutLock(LockResult why) {
  // The set may have moved on without this log: the recorded file holds the
  // newest lines, while this log's may be the next to be emptied. Read
  // without the lock, which the record never needs.
  const unsigned recorded =
      setLock->IsOpen() ? setLock->ReadCurrent() : qel::log_set::ReadLogSetRecord(lockPath);
  if (recorded >= 1 && recorded <= fileCount) SwitchTo(recorded);
  // A file that does not open holds no line: the next that opens takes it,
  // one with room first.
  if (!logFile->IsOpen() && !FindRoom() && !FindOpenFile()) {
    gaveUp = true;
    return false;
  }
  if (logFile->GetRemainingSize() > 0 || !reportsFailures) return true;
  // Asked once per logger: a line that finds the lock unusable again costs
  // no text and no process-wide lock.
  bool& told = why == kHeld ? toldLockHeld : toldLockUnusable;
  if (told) return true;
  told = true;
  if (!FirstNoticeOf((why == kHeld ? L"held " : L"unusable ") + lockPath)) return true;
  const CString shownLockPath = qel::log_set::LogSetLockPath(directory, fileName);
  if (why == kHeld) {
    qel::log_set::ReportLockHeld(shownLockPath, lockPath, kLockWaitMilliseconds);
  } else {
    qel::log_set::ReportLockUnusable(shownLockPath, lockPath, setLock->error());
  }
  return true;
}

unsigned CLog::NewestFile() const {
  unsigned newest = 0;
  int64_t newestTime = -1;
  bool tied = false;
  for (unsigned n = 1; n <= fileCount; ++n) {
    const int64_t time = qel::log_set::ModificationTime(FilePath(n));
    if (time > newestTime) {
      newest = n;
      newestTime = time;
      tied = false;
    } else if (time == newestTime) {
      tied = true;
    }
  }
  return newestTime < 0 || tied ? 0 : newest;
}

bool CLog::MoveToCurrentFile(bool lineFilledFile) {
  // Deciding where lines go and what is emptied under one lock: unlocked, a
  // writer that fell behind would empty a file that others have just
  // emptied and filled with newer lines. So without it nothing is emptied.
  const LockResult locked = LockSet();
  if (locked != kLocked) return StayWithoutLock(locked);
  const unsigned recorded = setLock->ReadCurrent();
  // Nothing recorded: a new lock file, or one the operator deleted. The
  // newest file is the current one then: moving on from any other would
  // empty a file newer than those kept. (File times are coarse: files
  // written in one tick tie.)
  const unsigned current = recorded >= 1 && recorded <= fileCount ? recorded : NewestFile();
  bool found;
  if (current != 0) {
    SwitchTo(current);
    found = logFile->GetRemainingSize() > 0 || MoveOn();
  } else if (lineFilledFile) {
    // This log's file is the current one, and full.
    found = MoveOn();
  } else {
    // The first file with room from this log's own on; when none has, the
    // search has come round to the file before it, and the set moves on
    // from there.
    found = FindRoom() || MoveOn();
  }
  if (found && fileIndex != recorded) setLock->WriteCurrent(fileIndex);
  setLock->Unlock();
  // No file of the set opens: lines are dropped from then on instead of
  // retrying (and reporting) every file for every line.
  if (!found) gaveUp = true;
  return found;
}

void CLog::Write(const wchar_t* tag, const CString& message) {
  if (fileName.IsEmpty() || gaveUp) return;
  const GatedLine gated;
  if (!gated.open()) return;
  // A file emptied since this log's last line was emptied by a move of the
  // set, which the lock file may not record yet (the mover was stopped):
  // where the lines go is then asked under the lock, as for a full file.
  const bool hasRoom = logFile->GetRemainingSize() > 0 && !logFile->WasEmptied();
  if (!hasRoom && !MoveToCurrentFile(false)) return;

  CString line(L"[");
  line += logName;
  line += L"]  (";
  line += tag;
  line += L") ";
  line += message;
  logFile->WriteLine(line);

  // This line filled the file: the set moves on now, so that the next line,
  // this log's or another's, starts the next file.
  if (logFile->GetRemainingSize() <= 0) MoveToCurrentFile(true);
}
