// The texts of a log set that the logger and the program's run reports
// share (its paths and the record in its lock file), the wait for its lock,
// and what the operator is told.
#include "sdk/log/log_set.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace qel {
namespace log_set {

namespace {

std::atomic<LineGate> g_lineGate{nullptr};

void AppendAscii(std::wstring& out, const char* text) {
  for (; *text != '\0'; ++text) out += static_cast<wchar_t>(*text);
}

// `first`, the ASCII text `middle`, `last` and the ASCII text `end`, put
// together in one block: every logger makes these paths as it starts, where
// printf-style formatting would cost several times as much.
CString Join(const CString& first, const char* middle, const CString& last, const char* end) {
  std::wstring path;
  path.reserve(static_cast<size_t>(first.GetLength()) + static_cast<size_t>(last.GetLength()) + 16);
  path.append(first.GetString(), static_cast<size_t>(first.GetLength()));
  AppendAscii(path, middle);
  path.append(last.GetString(), static_cast<size_t>(last.GetLength()));
  AppendAscii(path, end);
  return CString(path.data(), static_cast<int>(path.size()));
}

}  // namespace

void SetLineGate(LineGate gate) { g_lineGate.store(gate); }

LineGate CurrentLineGate() { return g_lineGate.load(std::memory_order_acquire); }

CString LogSetFilePath(const CString& directory, unsigned n, const CString& fileName) {
  char number[16];  // the digits of n, then "_"
  char* start = number + sizeof(number) - 2;
  number[sizeof(number) - 2] = '_';
  number[sizeof(number) - 1] = '\0';
  do {
    *--start = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return Join(directory, start, fileName, "");
}

CString LogSetLockPath(const CString& directory, const CString& fileName) {
  return Join(directory, "", fileName, kLogSetLockSuffix);
}

void FormatLogSetRecord(unsigned number, char (&out)[kLogSetRecordBytes]) {
  for (size_t i = kLogSetRecordBytes - 1; i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  out[kLogSetRecordBytes - 1] = '\n';
}

unsigned ParseLogSetRecord(const char* bytes, size_t size) {
  if (size != kLogSetRecordBytes || bytes[kLogSetRecordBytes - 1] != '\n') return 0;
  unsigned long long number = 0;
  for (size_t i = 0; i + 1 < kLogSetRecordBytes; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return 0;
    number = number * 10 + static_cast<unsigned>(bytes[i] - '0');
  }
  return number > 0xFFFFFFFFull ? 0 : static_cast<unsigned>(number);
}

LockResult LogSetLock::Lock(int waitMilliseconds) {
  // Polled: neither flock nor LockFileEx waits for a limited time. The
  // pause grows from 0.1 ms, about as long as a move of the set holds the
  // lock, to 10 ms; the time waited is the sum of the pauses.
  long long waited = 0;  // microseconds
  int pause = 100;
  for (;;) {
    const LockResult result = TryLock();
    if (result != kHeld || waited >= waitMilliseconds * 1000LL) return result;
    pause = static_cast<int>(std::min<long long>(pause, waitMilliseconds * 1000LL - waited));
    waited += Nap(pause);
    pause = std::min(pause * 2, 10000);
  }
}

namespace {

// "<what> [<shownPath>] by (<program>): <reason>: <the path as the system
// sees it>", and "; <consequence>" when there is one.
CString Notice(const wchar_t* what, const CString& shownPath, const CString& path,
               const CString& reason, const wchar_t* consequence) {
  CString text;
  text.Format(L"%ls [%ls] by (%ls): %ls: %ls", what, shownPath.GetString(),
              ProgramIdentity().GetString(), reason.GetString(), SystemFullPath(path).GetString());
  if (consequence != nullptr) text += CString(L"; ") + CString(consequence);
  return text;
}

}  // namespace

void ReportLogOpenFailure(const CString& shownPath, const CString& path, int error) {
  ShowNotice(Notice(L"Unable to open Log file for writing", shownPath, path, DescribeError(error),
                    nullptr),
             true);
}

void ReportLockUnusable(const CString& shownPath, const CString& path, int error) {
  ShowNotice(Notice(L"Unable to use the lock file", shownPath, path, DescribeError(error),
                    L"no log file is emptied while it cannot be used, lines go on past the size "
                    L"limit"),
             false);
}

void ReportLockHeld(const CString& shownPath, const CString& path, int waitMilliseconds) {
  CString reason;
  reason.Format(L"held by another process for %d ms", waitMilliseconds);
  ShowNotice(Notice(L"Unable to take the lock file", shownPath, path, reason,
                    L"lines go on past the size limit while it is held"),
             false);
}

}  // namespace log_set
}  // namespace qel
