#include <qel/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/program.h"
#include "cmdline/command_line_parser.h"
#include "sdk/text_internal.h"
#include "service/load_explanation.h"
#include "service/output_line_text.h"
#include "service/plugin_name_hint.h"
#include "service/service_run.h"

namespace qel {

namespace {

// One of the four lines a run prints first: the caller's own values, which
// no more than a response's may break the five lines or drive a terminal.
void PrintLine(const char* label, const CString& value) {
  const std::string line = label + OutputLineText(value) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Empty when every byte of the run's output reached standard output, else
// the system's reason.
std::string FlushStandardOutput() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return std::string();
  return errno != 0 ? std::strerror(errno) : "write error";
}

}  // namespace

int DispatchService(const CCommandLineParser& parser) {
  // The working directory value is only the plugin path's prefix, joined as
  // it stands: -w plugins/ with X.so gives plugins/X.so.
  const CString workingDirectory(parser.GetOption(L'w').GetArgumentValue(L"workingdir").c_str());
  const CString serviceName(parser.GetArgumentValue(L"ServiceNameToCall").c_str());
  const CString pluginName(parser.GetArgumentValue(L"PluginNameToCall").c_str());
  const CString pluginPath = workingDirectory + pluginName;
  const CString parameters(parser.GetArgumentValue(L"parameters").c_str());
  const CString returns(parser.GetArgumentValue(L"returns").c_str());

  CString line;
  PrintLine("Service use = ", serviceName);
  line.Format(L"Service use = %ls", serviceName.GetString());
  g_programLog->Debug(line);
  PrintLine("Plugin use = ", pluginPath);
  line.Format(L"Plugin use = %ls", pluginPath.GetString());
  g_programLog->Debug(line);
  PrintLine("Service use parameters = ", parameters);
  PrintLine("Service returns parameter = ", returns);
  // What is printed reaches the caller before the plugin runs, even when the
  // plugin then ends the process.
  std::fflush(stdout);

  CString callFailure;
  int result = RunServicePlugin(serviceName, pluginPath, parameters, returns, &callFailure);
  ReportFaultsToProgramLog();
  // The five lines go out before any line on standard error, wherever the
  // two streams lead.
  const std::string outputError = FlushStandardOutput();
  if (!callFailure.IsEmpty()) {
    const CString hint =
        service::PrintableText(AbsolutePluginNameHint(workingDirectory, pluginName));
    if (!hint.IsEmpty()) {
      g_programLog->Warning(hint);
      callFailure += L"; " + hint;
    }
    // The response printed is the request itself: the exit status must not
    // read as the service's answer.
    const std::string message = "QelRunPluginService: plugin [" +
                                NarrowText(service::PrintableText(pluginPath)) +
                                "] was not called: " + NarrowText(callFailure) + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    result = kPluginNotCalled;
  }
  if (!outputError.empty()) {
    line.Format(L"Standard output cannot be written: %ls",
                CString(outputError.c_str()).GetString());
    g_programLog->Error(line);
    const std::string message =
        "QelRunPluginService: standard output cannot be written: " + outputError + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    if (result == 0) result = kOutputFailed;
  }
  return result;
}

}  // namespace qel
