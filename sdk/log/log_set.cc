// The texts of a log set that the logger and the program's run reports
// share: its paths and the record in its lock file.
#include "sdk/log/log_set.h"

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

}  // namespace log_set
}  // namespace qel
