#include <qel/keys.h>
#include <qel/log.h>

#include <climits>
#include <new>

#include "sdk/log/log_file.h"
#include "sdk/log/log_set.h"

namespace {

// The value of `key` as a non-negative int, or -1 when the key is missing or
// its value is not plain decimal digits that fit an int.
int ReadCount(const CRequestInterface& request, const wchar_t* key) {
  CString text;
  if (request.GetParameter(key, text) != 0 || text.IsEmpty()) return -1;
  long long number = 0;
  for (int i = 0; i < text.GetLength(); ++i) {
    const wchar_t digit = text.GetAt(i);
    if (digit < L'0' || digit > L'9') return -1;
    number = number * 10 + (digit - L'0');
    if (number > INT_MAX) return -1;
  }
  return static_cast<int>(number);
}

}  // namespace

namespace qel {

std::unique_ptr<CLog> OpenRequestLog(const CRequestInterface& request, const CString& logName) {
  CString directory;
  CString fileName;
  if (request.GetParameter(QEL_PLUGIN_LOGPATHNAME_PARAMETER, directory) != 0 ||
      request.GetParameter(QEL_PLUGIN_LOGFILENAME_PARAMETER, fileName) != 0 ||
      fileName.IsEmpty()) {
    return nullptr;
  }
  const int level = ReadCount(request, QEL_PLUGIN_LOGLEVEL_PARAMETER);
  const int sizeKB = ReadCount(request, QEL_PLUGIN_LOGSIZE_PARAMETER);
  const int fileCount = ReadCount(request, QEL_PLUGIN_NBLOGFILE_PARAMETER);
  if (level < 0 || sizeKB < 0 || fileCount < 0) return nullptr;
  // The program gives its log directory relative to its folder, its working
  // directory when it made the request; the plugin may have changed it
  // since.
  directory = qel::log_set::AbsoluteDirectory(directory, true);
  // The program reports the files of its set that do not open; the plugin's
  // copy of the logger must not say so again.
  log_set::LeaveReportsOfLogSet(directory, fileName);
  // Like the request's own logger: no memory for it, no logger.
  return std::unique_ptr<CLog>(new (std::nothrow) CLog(directory, fileName, sizeKB, logName,
                                                       static_cast<unsigned>(fileCount),
                                                       static_cast<unsigned>(level)));
}

}  // namespace qel
