// The plugin of the guide (docs/plugins.md), word for word.
#include <qel/file.h>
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
    // Opened by its name as it is, every character kept. A relative name
    // starts from the program's folder, which the program makes the
    // working one.
    bool written = false;
    if (std::FILE* out = qel::OpenFile(file, "a")) {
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

  // The response replaces the request; its code is the one returned.
  return qel::Respond(text, request, code, message);
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString /*response*/) {}
