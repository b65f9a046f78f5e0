// ChildProcessPlugin: starts processes the way a plugin may, to show what
// they inherit from the program.
//   ProducerStatus  runs "yes | head -n 1" through the shell and answers
//                   STATUS with the exit status of yes: 141 when SIGPIPE
//                   ended it as the caller's default disposition does, 1
//                   when it ran with SIGPIPE ignored and met a write error.
#include <qel/keys.h>
#include <qel/plugin.h>

#include <cstdio>
#include <string>

namespace {

// The first line `command` prints, without its line end.
std::string FirstLine(const char* command) {
  std::string line;
  if (FILE* output = popen(command, "r")) {
    for (int ch = std::fgetc(output); ch != EOF && ch != '\n'; ch = std::fgetc(output)) {
      line += static_cast<char>(ch);
    }
    pclose(output);
  }
  return line;
}

}  // namespace

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  if (CRequestInterface(text).GetServiceName() != L"ProducerStatus") return 0;
  // yes writes until head has gone; its status comes back on descriptor 3.
  const std::string status =
      FirstLine("{ ( yes; echo $? >&3 ) 2>/dev/null | head -n 1 >/dev/null; } 3>&1");
  CRequestInterface response;
  response.SetServiceName(L"ProducerStatus");
  response.SetParameter(QEL_PLUGIN_RESPONSE_RETURN_CODE, L"0");
  response.SetParameter(L"STATUS", CString(status.c_str()));
  int error = 0;
  text = response.GetRequestText(error);
  return 0;
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}
