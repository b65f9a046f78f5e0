#include <qel/log.h>

#include "sdk/log/log_file.h"
#include "sdk/log/log_set.h"

CLog::CLog(const CString& directory, const CString& fileName, int maxSizeKB,
           const CString& logName, unsigned fileCount, unsigned level)
    : logName(logName),
      fileCount(fileCount == 0 ? 1 : fileCount),
      level(level),
      maxSizeKB(maxSizeKB),
      fileName(fileName),
      directory(directory),
      reportsOpenFailures(!ReportsOfLogSetLeft(directory, fileName)) {
  logFile = std::make_unique<CLogFile>(FilePath(fileIndex), maxSizeKB, reportsOpenFailures);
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
  return qel::log_set::LogSetFilePath(directory, index, fileName);
}

void CLog::SwitchTo(unsigned index) {
  if (index == fileIndex && logFile->IsOpen()) return;
  fileIndex = index;
  logFile.reset();  // closes the current file before the next one opens
  logFile = std::make_unique<CLogFile>(FilePath(fileIndex), maxSizeKB, reportsOpenFailures);
}

bool CLog::FindRoom() {
  for (unsigned visited = 0; visited < fileCount; ++visited) {
    if (visited > 0) SwitchTo(fileIndex == fileCount ? 1 : fileIndex + 1);
    if (logFile->GetRemainingSize() > 0) return true;
  }
  return false;
}

bool CLog::MoveOn() {
  // A file that cannot be opened is passed over, never chosen to drop lines.
  for (unsigned step = 0; step < fileCount; ++step) {
    SwitchTo(fileIndex == fileCount ? 1 : fileIndex + 1);
    if (logFile->IsOpen()) {
      // A file left full by an earlier cycle starts afresh.
      if (logFile->GetRemainingSize() <= 0) logFile->Truncate();
      return true;
    }
  }
  return false;
}

bool CLog::MoveToCurrentFile(bool lineFilledFile) {
  // Deciding where lines go and what is emptied under one lock: unlocked, a
  // writer that fell behind would empty a file that others have just
  // emptied and filled with newer lines.
  if (!setLock) setLock = std::make_unique<qel::log_set::LogSetLock>();
  if (!setLock->IsOpen()) setLock->Open(qel::log_set::LogSetLockPath(directory, fileName));
  const bool locked = setLock->Lock();
  const unsigned recorded = locked ? setLock->ReadCurrent() : 0;
  bool found;
  if (recorded >= 1 && recorded <= fileCount) {
    SwitchTo(recorded);
    found = logFile->GetRemainingSize() > 0 || MoveOn();
  } else if (lineFilledFile) {
    // Nothing recorded yet (or no lock to be had): this log's file is the
    // current one, and full.
    found = MoveOn();
  } else {
    // The first file with room from this log's own on; when none has, the
    // search has come round to the file before it, and the set moves on
    // from there.
    found = FindRoom() || MoveOn();
  }
  if (locked) {
    if (found && fileIndex != recorded) setLock->WriteCurrent(fileIndex);
    setLock->Unlock();
  }
  // No file of the set opens: lines are dropped from then on instead of
  // retrying (and reporting) every file for every line.
  if (!found) gaveUp = true;
  return found;
}

void CLog::Write(const wchar_t* tag, const CString& message) {
  if (fileName.IsEmpty() || gaveUp) return;
  if (logFile->GetRemainingSize() <= 0 && !MoveToCurrentFile(false)) return;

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
