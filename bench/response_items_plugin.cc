// ResponseItemsPlugin: answers any request with a response that breaks the
// text's rules, for measuring how the tool's cost grows with the response:
//   R@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=3 followed by n items "@@@x"
// where n is the request's ITEMS (0 without one). RequestService returns 3.
#include <qel/plugin.h>

#include <cwchar>

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  const CRequestInterface request(text);
  CString items;
  request.GetParameter(L"ITEMS", items);
  const long count = std::wcstol(items.GetString(), nullptr, 10);
  text = L"R@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=3";
  for (long i = 0; i < count; ++i) text += L"@@@x";
  return 3;
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}
