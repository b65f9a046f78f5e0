#include <qel/keys.h>
#include <qel/response.h>

namespace qel {

int Respond(CString& text, const CRequestInterface& request, int code, const CString& message,
            const CParameterList& values) {
  CParameterList response;
  response.SetParameter(QEL_PLUGIN_RESPONSE_RETURN_CODE, DecimalText(code));
  response.SetParameter(QEL_PLUGIN_RESPONSE_MESSAGE, message);
  for (int i = 0; i < values.GetParameterCount(); ++i) {
    const CString& key = values.GetKeyAt(i);
    if (key == QEL_PLUGIN_RESPONSE_RETURN_CODE || key == QEL_PLUGIN_RESPONSE_MESSAGE) continue;
    response.SetParameter(key, values.GetValueAt(i));
  }
  // Built here rather than by GetRequestText, which gives no text at all for
  // an empty service name: a response always carries its code.
  text = request.GetServiceName() + response.GetSeparator() + response.GetParametersText();
  return code;
}

}  // namespace qel
