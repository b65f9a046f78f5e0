#include <cstdio>
#include <string>

#include "app/program.h"
#include "cmdline/command_line_parser.h"
#include <qel/log.h>
#include "platform/text.h"
#include "service/service_run.h"

namespace qel {

namespace {

void PrintLine(const char* label, const CString& value) {
  const std::string line = label + NarrowText(value) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int DispatchService(const CCommandLineParser& parser) {
  // The working directory value is only the plugin path's prefix, joined as
  // it stands: -w plugins/ with X.so gives plugins/X.so.
  const CString workingDirectory(parser.GetOption(L'w').GetArgumentValue(L"workingdir").c_str());
  const CString serviceName(parser.GetArgumentValue(L"ServiceNameToCall").c_str());
  const CString pluginPath =
      workingDirectory + parser.GetArgumentValue(L"PluginNameToCall").c_str();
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

  return RunServicePlugin(serviceName, pluginPath, parameters, returns);
}

}  // namespace qel
