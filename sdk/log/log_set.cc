// The texts of a log set that the logger and the program's run reports
// share (its paths and the record in its lock file), the wait for its lock,
// and what the operator is told.
#include "sdk/log/log_set.h"

#include <algorithm>
#include <chrono>

namespace qel {
namespace log_set {

CString LogSetFilePath(const CString& directory, unsigned n, const CString& fileName) {
  CString path;
  path.Format(L"%ls%u_%ls", directory.GetString(), n, fileName.GetString());
  return path;
}

CString LogSetLockPath(const CString& directory, const CString& fileName) {
  return directory + fileName + CString(kLogSetLockSuffix);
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
  // lock, to 10 ms.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  int pause = 100;
  for (;;) {
    const LockResult result = TryLock();
    if (result != kHeld) return result;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kHeld;
    Nap(static_cast<int>(std::min<long long>(pause, left.count())));
    pause = std::min(pause * 2, 10000);
  }
}

namespace {

// "<what> [<path>] by (<program>): <reason>: <the path as the system sees
// it>", and "; <consequence>" when there is one.
CString Notice(const wchar_t* what, const CString& path, const CString& reason,
               const wchar_t* consequence) {
  CString text;
  text.Format(L"%ls [%ls] by (%ls): %ls: %ls", what, path.GetString(),
              ProgramIdentity().GetString(), reason.GetString(), SystemFullPath(path).GetString());
  if (consequence != nullptr) text += CString(L"; ") + CString(consequence);
  return text;
}

}  // namespace

void ReportLogOpenFailure(const CString& filePath, int error) {
  ShowNotice(
      Notice(L"Unable to open Log file for writing", filePath, DescribeError(error), nullptr),
      true);
}

void ReportLockUnusable(const CString& lockPath, int error) {
  ShowNotice(Notice(L"Unable to use the lock file", lockPath, DescribeError(error),
                    L"no log file is emptied while it cannot be used, lines go on past the size "
                    L"limit"),
             false);
}

void ReportLockHeld(const CString& lockPath, int waitMilliseconds) {
  CString reason;
  reason.Format(L"held by another process for %d ms", waitMilliseconds);
  ShowNotice(Notice(L"Unable to take the lock file", lockPath, reason,
                    L"lines go on past the size limit while it is held"),
             false);
}

}  // namespace log_set
}  // namespace qel
