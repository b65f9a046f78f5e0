#include "sdk/log/log_file.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "sdk/text_internal.h"

namespace {

// A line is stored in at most this many bytes, its line end included.
constexpr int kMaxLineBytes = 1024;

// What this copy of the logger has reported and met, shared by all its
// loggers.
std::mutex g_reportsMutex;
std::set<std::wstring> g_notices;
std::set<std::pair<std::wstring, std::wstring>> g_setsLeftToOthers;
std::set<std::wstring> g_waitedOutLocks;

std::wstring Text(const CString& text) {
  return std::wstring(text.GetString(), static_cast<size_t>(text.GetLength()));
}

}  // namespace

namespace qel::log_set {

bool FirstNoticeOf(const CString& what) {
  const std::lock_guard<std::mutex> lock(g_reportsMutex);
  return g_notices.insert(Text(what)).second;
}

bool LockWaitedOut(const CString& lockPath) {
  const std::lock_guard<std::mutex> lock(g_reportsMutex);
  return g_waitedOutLocks.count(Text(lockPath)) != 0;
}

void NoteLockWaitedOut(const CString& lockPath) {
  const std::lock_guard<std::mutex> lock(g_reportsMutex);
  g_waitedOutLocks.insert(Text(lockPath));
}

void LeaveReportsOfLogSet(const CString& directory, const CString& fileName) {
  const std::lock_guard<std::mutex> lock(g_reportsMutex);
  g_setsLeftToOthers.emplace(Text(directory), Text(fileName));
}

bool ReportsOfLogSetLeft(const CString& directory, const CString& fileName) {
  const std::lock_guard<std::mutex> lock(g_reportsMutex);
  // The program's own copy leaves no set to others: every one of its
  // loggers asks, and finds it so without a copy of the texts.
  return !g_setsLeftToOthers.empty() &&
         g_setsLeftToOthers.count({Text(directory), Text(fileName)}) != 0;
}

}  // namespace qel::log_set

CLogFile::CLogFile(const CString& filePath, int maxSizeKB) : filePath(filePath) { Open(maxSizeKB); }

CLogFile::~CLogFile() = default;

void CLogFile::Open(int maxSizeKB) {
  // Computed in 64 bits: a limit too large for 32 bits means "no practical
  // limit", not a wrapped-around small or negative one.
  const long long bytes = (maxSizeKB == 0 ? 1000LL : maxSizeKB) * 1024LL;
  maxSize = bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
  if (!filePath.IsEmpty()) openFile.Open(filePath);
}

void CLogFile::WriteLine(const CString& text) {
  if (!openFile.IsOpen() || text.IsEmpty()) return;
  char line[kMaxLineBytes];
  char stamp[20];
  qel::log_set::FormatLocalTimeStamp(stamp);
  std::memcpy(line, stamp, 19);
  int size = 19;
  // Every line in the file is one call of the logger: see LogByte. A cut
  // line keeps its line end, or the next line would continue it.
  const wchar_t* chars = text.GetString();
  const int length = text.GetLength();
  const int textEnd = kMaxLineBytes - 2;
  for (int i = 0; i < length && size < textEnd; ++i) line[size++] = qel::LogByte(chars[i]);
  line[size++] = '\r';
  line[size++] = '\n';
  openFile.Append(line, static_cast<size_t>(size));
}

int CLogFile::GetRemainingSize() {
  long long length = openFile.Length();
  if (length == qel::log_set::LogFileHandle::kLengthOfDeletedFile) {
    // Should the new one not open, the logger moves on (and reports it)
    // as for any file that does not open.
    openFile.Open(filePath);
    length = openFile.Length();
  }
  wasEmptied = length < lastLength;
  lastLength = length;
  if (length < 0) return -1;
  const long long remaining = maxSize - length;
  return remaining < INT_MIN ? INT_MIN : static_cast<int>(remaining);
}

void CLogFile::Truncate() {
  openFile.Truncate();
  lastLength = 0;
}
