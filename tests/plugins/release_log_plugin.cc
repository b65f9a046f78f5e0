// ReleaseLogPlugin: logs in every step through the logger it opens in
// Initialize, the way the SDK reference shows for Release, whose response
// text carries no log settings.
#include <qel/log.h>
#include <qel/plugin.h>

#include <memory>

namespace {

std::unique_ptr<CLog> g_log;  // from Initialize to Release

}  // namespace

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString request) {
  g_log = qel::OpenRequestLog(CRequestInterface(request), L"ReleaseLogPlugin");
}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  const CRequestInterface request(text);
  if (g_log) g_log->Debug(L"service " + request.GetServiceName());
  return qel::Respond(text, request, 0, L"done");
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString response) {
  if (g_log) {
    const bool responseHasLog = qel::OpenRequestLog(CRequestInterface(response), L"x") != nullptr;
    g_log->Debug(responseHasLog ? L"the response names a log" : L"the response names no log");
    g_log->Debug(L"released: " + response);
  }
  g_log.reset();
}
