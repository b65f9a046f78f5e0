// The plugin of the README's guide, word for word.
#include <qel/log.h>
#include <qel/plugin.h>

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString /*request*/) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  const CRequestInterface request(text);  // decodes the request text
  CString name;
  request.GetParameter(L"Name", name);
  const CString message = L"hello " + name;

  // The program's own log, under this plugin's name (none when the request
  // carries no usable log settings).
  if (const auto log = qel::OpenRequestLog(request, L"HelloPlugin")) log->Debug(message);

  CRequestInterface response;
  response.SetServiceName(request.GetServiceName());
  response.SetParameter(QEL_PLUGIN_RESPONSE_RETURN_CODE, L"0");
  response.SetParameter(QEL_PLUGIN_RESPONSE_MESSAGE, message);
  int error = 0;
  text = response.GetRequestText(error);  // the response replaces the request
  return 0;
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString /*response*/) {}
