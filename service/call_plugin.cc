// CRequestInterface::CallPlugin: the program's call of a plugin library. The
// SDK declares it with the rest of the request, but only the program loads
// plugins, so it is defined here, outside the SDK's archive.
#include <qel/request_interface.h>

#include <qel/log.h>
#include <qel/plugin.h>
#include <qel/text.h>

#include <cstdio>

#include "guard/fault.h"
#include "guard/time_limit.h"
#include "platform/platform.h"
#include "service/load_explanation.h"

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
// What is printed before a step goes out before the step prints anything,
// whether the plugin prints through stdout or writes the descriptor itself.
template <typename Entry>
auto CallEntry(qel::guard::PluginStep step, const CString& pluginPath, Entry entry) {
  qel::guard::LeaveIfNotTheRun();
  std::fflush(stdout);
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
  // needs tell. The plugin is unloaded and its time limit ended first: the
  // explanation is the program's own work, outside every step of the plugin
  // and its limit, and only a run that failed pays for it.
  const auto report_failure = [&] {
    const CString loaderText = library.GetError();
    qel::guard::SetPluginStep(PluginStep::kUnloading, pluginPath);
    library.Unload();
    qel::guard::EndPluginTimeLimit();
    qel::guard::SetPluginStep(PluginStep::kOutside, pluginPath);
    callFailure = qel::service::ExplainCallFailure(loaderText, pluginPath);
    if (logger) {
      CString line;
      line.Format(L"CallPlugin : plugin [%ls] %ls",
                  qel::service::PrintableText(pluginPath).GetString(), callFailure.GetString());
      logger->Error(line);
    }
  };
  qel::guard::SetPluginStep(PluginStep::kLoading, pluginPath);
  if (!library.Load(pluginPath)) {
    report_failure();
    return 2;
  }
  const auto initialize = reinterpret_cast<InitializeEntry>(library.FindSymbol("Initialize"));
  const auto request_service =
      reinterpret_cast<RequestServiceEntry>(library.FindSymbol("RequestService"));
  const auto release = reinterpret_cast<ReleaseEntry>(library.FindSymbol("Release"));
  if (initialize == nullptr || request_service == nullptr || release == nullptr) {
    report_failure();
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
