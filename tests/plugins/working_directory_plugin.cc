// WorkingDirectoryPlugin: answers every service with VALUE, the working
// directory the program gave the process, as the system spells it.
#include <qel/plugin.h>

#include <filesystem>
#include <system_error>

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::current_path(error);
  CRequestInterface response;
  response.SetServiceName(L"WorkingDirectory");
  response.SetParameter(L"VALUE", CString(directory.wstring().c_str()));
  int unused = 0;
  text = response.GetRequestText(unused);
  return error ? 1 : 0;
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}
