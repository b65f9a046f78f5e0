// The plugin of the README's guide, word for word.
#include <qel/log.h>
#include <qel/plugin.h>
#include <qel/text.h>

#include <cstdio>

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString /*request*/) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  const CRequestInterface request(text);  // decodes the request text
  CString name;
  CString file;
  request.GetParameter(L"Name", name);
  request.GetParameter(L"File", file);  // optional: empty when not given

  int code = 0;
  CString message = L"hello " + name;
  if (!file.IsEmpty()) {
    // The file system takes names as native text. A relative name starts
    // from the program's folder, which the program makes the working one.
    bool written = false;
    if (std::FILE* out = std::fopen(qel::ToNativeText(file).c_str(), "a")) {
      written = std::fputs((qel::ToUtf8(message) + "\n").c_str(), out) >= 0;
      written = std::fclose(out) == 0 && written;
    }
    if (!written) {
      code = 2;
      message = L"cannot write to " + file;
    }
  }

  // The program's own log, under this plugin's name (none when the request
  // carries no usable log settings).
  if (const auto log = qel::OpenRequestLog(request, L"HelloPlugin")) log->Debug(message);

  CRequestInterface response;
  response.SetServiceName(request.GetServiceName());
  CString codeText;
  codeText.Format(L"%d", code);
  response.SetParameter(QEL_PLUGIN_RESPONSE_RETURN_CODE, codeText);
  response.SetParameter(QEL_PLUGIN_RESPONSE_MESSAGE, message);
  int error = 0;
  text = response.GetRequestText(error);  // the response replaces the request
  return code;
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString /*response*/) {}
