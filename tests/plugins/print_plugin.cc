// PrintPlugin: prints one line for its caller in each step, each its own way:
// Initialize and Release through stdout, RequestService straight to the
// descriptor, past stdout's buffer. It answers with code 0.
#include <qel/plugin.h>

#include <unistd.h>

#include <cstdio>

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) { std::printf("Initialize\n"); }

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  static const char kLine[] = "RequestService\n";
  if (write(1, kLine, sizeof kLine - 1) != static_cast<int>(sizeof kLine - 1)) return 1;
  return qel::Respond(text, CRequestInterface(text), 0, L"printed");
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) { std::printf("Release\n"); }
