// CRequestInterface::CallPlugin: the program's call of a plugin library. The
// SDK declares it with the rest of the request, but only the program loads
// plugins, so it is defined here, outside the SDK's archive.
#include <qel/request_interface.h>

#include <qel/log.h>
#include <qel/plugin.h>
#include <qel/text.h>

#include <string>
#include <vector>

#include "library_file/diagnosis.h"
#include "guard/fault.h"
#include "guard/time_limit.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

using InitializeEntry = void(QEL_PLUGIN_CALL*)(CString);
using RequestServiceEntry = int(QEL_PLUGIN_CALL*)(CString&);
using ReleaseEntry = void(QEL_PLUGIN_CALL*)(CString);

// Marks the run as outside the plugin when it goes, once the plugin's time
// limit has ended: a plugin that finished is never one that did not.
class StepReport {
 public:
  explicit StepReport(const CString& pluginPath) : pluginPath_(pluginPath) {}
  ~StepReport() {
    qel::guard::EndPluginTimeLimit();
    qel::guard::SetPluginStep(qel::guard::PluginStep::kOutside, pluginPath_);
  }
  StepReport(const StepReport&) = delete;
  StepReport& operator=(const StepReport&) = delete;

 private:
  const CString& pluginPath_;
};

// Calls one entry point as `step`. No exception may leave an entry point:
// one that does ends the run, reported, as an uncaught exception would.
template <typename Entry>
auto CallEntry(qel::guard::PluginStep step, const CString& pluginPath, Entry entry) {
  qel::guard::SetPluginStep(step, pluginPath);
  try {
    return entry();
  } catch (...) {
    qel::guard::EndOnPluginException();
  }
}

}  // namespace

int CRequestInterface::CallPlugin(CString& response) {
  using qel::guard::PluginStep;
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
    qel::guard::SetPluginStep(PluginStep::kUnloading, pluginPath);
  };
  qel::guard::SetPluginStep(PluginStep::kLoading, pluginPath);
  if (!library.Load(pluginPath)) {
    report_failure(qel::library_file::ExplainLoadFailure(qel::platform::FilePath(pluginPath),
                                                         qel::library_file::HostLoader()));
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
    report_failure(
        qel::library_file::ExplainMissingEntryPoints(qel::platform::FilePath(pluginPath), missing));
    return 4;
  }

  // Initialize and Release get copies of their own, which are gone by the end
  // of each call. The response is copied into the caller's own storage.
  CallEntry(PluginStep::kInitialize, pluginPath, [&] { initialize(text); });
  const int result = CallEntry(PluginStep::kRequestService, pluginPath,
                               [&] { return request_service(text); });
  response = text;
  CallEntry(PluginStep::kRelease, pluginPath, [&] { release(response); });
  qel::guard::SetPluginStep(PluginStep::kUnloading, pluginPath);
  return result;
}
