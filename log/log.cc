#include <qel/log.h>

#include "log/log_file.h"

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
  CString path;
  path.Format(L"%ls%u_%ls", directory.GetString(), index, fileName.GetString());
  return path;
}

void CLog::Rotate() {
  fileIndex = fileIndex == fileCount ? 1 : fileIndex + 1;
  logFile.reset();  // closes the current file before the next one opens
  logFile = std::make_unique<CLogFile>(FilePath(fileIndex), maxSizeKB, reportsOpenFailures);
}

bool CLog::FindRoom() {
  bool anyOpened = false;
  for (unsigned visited = 0; visited < fileCount; ++visited) {
    if (visited > 0) Rotate();
    if (logFile->GetRemainingSize() > 0) return true;
    anyOpened = anyOpened || logFile->IsOpen();
  }
  if (!anyOpened) {
    gaveUp = true;
    return false;
  }
  // Every file that opens is full: the next one that opens is emptied and
  // takes the line, as after a write that fills a file. A file that cannot
  // be opened is passed over, never chosen to drop the line.
  for (unsigned step = 0; step < fileCount; ++step) {
    Rotate();
    if (logFile->IsOpen()) {
      logFile->Truncate();
      return true;
    }
  }
  return false;
}

void CLog::Write(const wchar_t* tag, const CString& message) {
  if (fileName.IsEmpty() || gaveUp || !FindRoom()) return;

  CString line(L"[");
  line += logName;
  line += L"]  (";
  line += tag;
  line += L") ";
  line += message;
  logFile->WriteLine(line);

  if (logFile->GetRemainingSize() > 0) return;
  // This line filled the file: move on, and empty the next file if an earlier
  // cycle left it full.
  Rotate();
  if (logFile->GetRemainingSize() <= 0) logFile->Truncate();
}
