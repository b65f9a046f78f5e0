#include <qel/request_interface.h>

#include <qel/keys.h>
#include <qel/log.h>

#include <new>

namespace {

constexpr int kSeparatorLength = 3;

CString Decimal(int number) {
  CString text;
  text.Format(L"%d", number);
  return text;
}

}  // namespace

CRequestInterface::CRequestInterface() = default;

CRequestInterface::CRequestInterface(const CString& text) {
  const CString separator = GetSeparator();
  // Stores the item that starts with the separator at `previous` and ends at
  // `end`. An item without "=" before its end breaks the text's rules (a
  // stray word, or nothing after a trailing or doubled separator): it is
  // skipped rather than stored under a key that runs over a separator.
  // The "=" is searched within the item alone, so that a long run of items
  // without one costs linear time, not a search to the end of the text each.
  const auto store_item = [&](int previous, int end) {
    const int equals = text.Find(L'=', previous + 1, end);
    if (equals < 0) return;
    const int key_start = previous + kSeparatorLength;
    SetParameter(text.Mid(key_start, equals - key_start), text.Mid(equals + 1, end - equals - 1));
  };

  int previous = -1;
  // The search resumes one character after the start of each separator, so an
  // "@" next to a separator is taken into it.
  for (int position = text.Find(separator.GetString()); position >= 0;
       position = text.Find(separator.GetString(), position + 1)) {
    if (previous < 0) {
      serviceName = text.Left(position);
    } else {
      store_item(previous, position);
    }
    previous = position;
  }
  if (previous < 0) {
    serviceName = text;
  } else {
    store_item(previous, text.GetLength());
  }
}

CRequestInterface::~CRequestInterface() = default;

int CRequestInterface::SetLogPathName(const CString& logPathName) {
  SetParameter(QEL_PLUGIN_LOGPATHNAME_PARAMETER, logPathName);
  return CheckParameter(QEL_PLUGIN_LOGPATHNAME_PARAMETER);
}

int CRequestInterface::SetLogFileName(const CString& logFileName) {
  SetParameter(QEL_PLUGIN_LOGFILENAME_PARAMETER, logFileName);
  return CheckParameter(QEL_PLUGIN_LOGFILENAME_PARAMETER);
}

int CRequestInterface::SetLogLevel(int logLevel) {
  SetParameter(QEL_PLUGIN_LOGLEVEL_PARAMETER, Decimal(logLevel));
  return CheckParameter(QEL_PLUGIN_LOGLEVEL_PARAMETER);
}

int CRequestInterface::SetLogSize(int logSize) {
  SetParameter(QEL_PLUGIN_LOGSIZE_PARAMETER, Decimal(logSize));
  return CheckParameter(QEL_PLUGIN_LOGSIZE_PARAMETER);
}

int CRequestInterface::SetNbLogFile(int nbLogFile) {
  SetParameter(QEL_PLUGIN_NBLOGFILE_PARAMETER, Decimal(nbLogFile));
  return CheckParameter(QEL_PLUGIN_NBLOGFILE_PARAMETER);
}

int CRequestInterface::CheckParameter(const CString& key) const {
  CString value;
  GetParameter(key, value);
  return value.IsEmpty() ? -1 : 0;
}

int CRequestInterface::SetLogParameters(const CString& logPathName, const CString& logFileName,
                                        const CString& logName, int logLevel, int logSize,
                                        int nbLogFile) {
  // This order fixes the slots, and so the order of the settings in the text.
  const int result = SetLogPathName(logPathName) + SetLogFileName(logFileName) +
                     SetLogLevel(logLevel) + SetNbLogFile(nbLogFile) + SetLogSize(logSize);
  // Without memory for the logger the request simply has none.
  logger.reset(new (std::nothrow) CLog(logPathName, logFileName, logSize, logName,
                                       static_cast<unsigned>(nbLogFile),
                                       static_cast<unsigned>(logLevel)));
  return result;
}

CString CRequestInterface::GetRequestText(int& error) const {
  error = 0;
  if (serviceName.IsEmpty()) {
    error = 1;
    return CString();
  }
  if (GetParameterCount() == 0) return serviceName;
  return serviceName + GetSeparator() + GetParametersText();
}
