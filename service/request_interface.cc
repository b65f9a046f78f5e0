#include <qel/request_interface.h>

#include <qel/keys.h>
#include <qel/log.h>
#include <qel/plugin.h>
#include <qel/text.h>

#include <new>
#include <string>
#include <vector>

#include "library_file/diagnosis.h"
#include "platform/fault.h"
#include "platform/platform.h"

namespace {

using InitializeEntry = void(QEL_PLUGIN_CALL*)(CString);
using RequestServiceEntry = int(QEL_PLUGIN_CALL*)(CString&);
using ReleaseEntry = void(QEL_PLUGIN_CALL*)(CString);

constexpr int kSeparatorLength = 3;

// Marks the run as outside the plugin when it goes.
class StepReport {
 public:
  explicit StepReport(const CString& pluginPath) : pluginPath_(pluginPath) {}
  ~StepReport() { qel::platform::SetPluginStep(qel::platform::PluginStep::kOutside, pluginPath_); }
  StepReport(const StepReport&) = delete;
  StepReport& operator=(const StepReport&) = delete;

 private:
  const CString& pluginPath_;
};

// Calls one entry point as `step`. No exception may leave an entry point:
// one that does ends the run, reported, as an uncaught exception would.
template <typename Entry>
auto CallEntry(qel::platform::PluginStep step, const CString& pluginPath, Entry entry) {
  qel::platform::SetPluginStep(step, pluginPath);
  try {
    return entry();
  } catch (...) {
    qel::platform::EndOnPluginException();
  }
}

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

int CRequestInterface::CallPlugin(CString& response) {
  using qel::platform::PluginStep;
  callFailure.Empty();
  if (pluginPath.IsEmpty()) {
    callFailure = L"no plugin path";
    return 3;
  }
  // The fault report names each step from here on, and "outside the plugin"
  // again once the library is gone: declared first, it goes last.
  const StepReport outside(pluginPath);
  // Declared before the text so that its destructor unloads the plugin only
  // after every string the plugin has touched is gone.
  qel::platform::Library library;
  int error = 0;
  CString text = GetRequestText(error);
  if (error != 0) {
    callFailure = L"no service name";
    return 1;
  }

  // The loader's own reason, then what the library's file and the files it
  // needs tell: read only now, so a run that loads costs nothing more.
  const auto report_failure = [&](const std::vector<std::string>& findings) {
    callFailure = library.GetError();
    for (const std::string& finding : findings) callFailure += L"; " + qel::FromUtf8(finding);
    if (logger) {
      CString line;
      line.Format(L"CallPlugin : plugin [%ls] %ls", pluginPath.GetString(),
                  callFailure.GetString());
      logger->Error(line);
    }
    qel::platform::SetPluginStep(PluginStep::kUnloading, pluginPath);
  };
  qel::platform::SetPluginStep(PluginStep::kLoading, pluginPath);
  if (!library.Load(pluginPath)) {
    report_failure(qel::library_file::ExplainLoadFailure(
        qel::platform::FileSystemPath(pluginPath), qel::platform::HostLoader()));
    return 2;
  }
  const auto initialize = reinterpret_cast<InitializeEntry>(library.FindSymbol("Initialize"));
  const auto request_service =
      reinterpret_cast<RequestServiceEntry>(library.FindSymbol("RequestService"));
  const auto release = reinterpret_cast<ReleaseEntry>(library.FindSymbol("Release"));
  if (initialize == nullptr || request_service == nullptr || release == nullptr) {
    std::vector<std::string> missing;
    if (initialize == nullptr) missing.push_back("Initialize");
    if (request_service == nullptr) missing.push_back("RequestService");
    if (release == nullptr) missing.push_back("Release");
    report_failure(qel::library_file::ExplainMissingEntryPoints(
        qel::platform::FileSystemPath(pluginPath), missing));
    return 4;
  }

  // Initialize and Release get copies of their own, which are gone by the end
  // of each call. The response is copied into the caller's own storage.
  CallEntry(PluginStep::kInitialize, pluginPath, [&] { initialize(text); });
  const int result = CallEntry(PluginStep::kRequestService, pluginPath,
                               [&] { return request_service(text); });
  response = text;
  CallEntry(PluginStep::kRelease, pluginPath, [&] { release(response); });
  qel::platform::SetPluginStep(PluginStep::kUnloading, pluginPath);
  return result;
}
