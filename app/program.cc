#include "app/program.h"

#include <qel/log.h>
#include <qel/text.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/command_line_parser.h"
#include "cmdline/help_and_version.h"
#include "platform/platform.h"
#include "sdk/text_internal.h"
#include "guard/fault.h"
#include "guard/time_limit.h"
#include "service/log_settings.h"
#include "service/request_check.h"
#include "service/secret_parameters.h"
#include "service/service_run.h"

namespace qel {

namespace {

constexpr wchar_t kCopyrightLine[] = L"Copyright (C) 2026 QelRunPluginService authors";

// The program log for the length of the run; the service run reaches it
// through g_programLog.
class ProgramLog {
 public:
  ProgramLog()
      : log_(std::make_unique<CLog>(kLogDirectory, kLogFileName, kLogSizeKB, kLogName,
                                    kLogFileCount, kLogLevel)) {
    g_programLog = log_.get();
    ReportFaultsToProgramLog();
  }
  ~ProgramLog() { Close(); }
  CLog& operator*() const { return *log_; }
  CLog* operator->() const { return log_.get(); }
  void Close() {
    g_programLog = nullptr;
    log_.reset();
  }

 private:
  std::unique_ptr<CLog> log_;
};

// A caller's token as the program's error lines show it.
std::wstring ShownToken(const std::wstring& token) {
  return MaskSecretsInText(token.c_str()).GetString();
}

}  // namespace

CCommandLineParser MakeCommandLineParser(const wchar_t* optionPrefixes) {
  CCommandLineParser parser(L"QelRunPluginService", kCopyrightLine, optionPrefixes);
  parser.AddFlag(L'h', L"display usage help");
  parser.AddArgument(L"ServiceNameToCall", L"service name to call", L"");
  parser.AddArgument(L"PluginNameToCall", L"plugin name to use", L"");
  CCommandLineOption workingDirectory(L'w', L"");
  workingDirectory.AddArgument(L"workingdir", L"working directoy", L"./");
  parser.AddOption(workingDirectory);
  parser.AddArgument(L"parameters", L"parameters of the service", L"NONE");
  parser.AddArgument(L"returns", L"returns parameters of the service",
                     L"QEL_PLUGIN_RESPONSE_MESSAGE");
  return parser;
}

void EnterProgramFolder() {
  const CString directory = platform::GetExecutableDirectory();
  if (!directory.IsEmpty()) platform::ChangeDirectory(directory);
  // File 1 until the program log opens, unless the lock file records the
  // set's current file: a stop request in the first moments is logged too.
  guard::SetFaultLogSet(kLogDirectory, kLogFileName, kLogFileCount, 1, kLogName);
}

int RunProgram(int argc, const wchar_t* const* argv) {
  // Nothing is logged for these, not even the line of their end: the asker
  // may be a user who cannot write log/.
  if (platform::kAnswersHelpAndVersion) {
    const std::optional<bool> answered = AnswerHelpOrVersion(argc, argv, "QelRunPluginService", [] {
      return MakeCommandLineParser(platform::kOptionPrefixes).UsageText();
    });
    if (answered) {
      guard::SetFaultLogSet(CString(), CString(), 0, 0, CString());
      return *answered ? 0 : kOutputFailed;
    }
  }

  // Before anything of the caller's is logged.
  const std::vector<int> namesHoldingEquals =
      SetSecretParameterNames(platform::EnvironmentVariable(kSecretParametersVariable));
  ProgramLog log;
  CString callLine(L"Call ");
  for (int i = 0; i < argc; ++i) {
    // Any argument may be the parameters text.
    callLine += MaskSecretsInText(argv[i]);
    callLine += L' ';
  }
  log->Debug(callLine);
  // The name itself stays out: it may be a value given by mistake.
  for (const int position : namesHoldingEquals) {
    CString line;
    line.Format(L"%ls: name %d holds \"=\", which ends a parameter's name: it masks nothing",
                kSecretParametersVariable, position);
    log->Warning(line);
    const std::string message = "QelRunPluginService: " + NarrowText(line) + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
  }

  CCommandLineParser parser = MakeCommandLineParser(platform::kOptionPrefixes);
  parser.SetTokenShown(ShownToken);
  // After the error line (and the usage text) on standard error; the log gets
  // the same error line, so that it alone tells why the run did nothing.
  const auto rejected = [&log, &parser]() {
    if (!parser.GetErrorLine().empty()) log->Error(FromNativeText(parser.GetErrorLine()));
    log->Error(L"Parse Failed");
    log.Close();  // the log file is closed while the console waits
    platform::PauseConsole();
    return -1;
  };
  if (!parser.Parse(argc, argv)) return rejected();
  // The plugin's time limit belongs to the command line, though it comes
  // from the environment: a bad value runs nothing.
  const CString timeLimit = guard::TimeLimitVariable();
  unsigned timeLimitSeconds = 0;
  if (!guard::ParseTimeLimit(timeLimit, &timeLimitSeconds)) {
    CString error;
    error.Format(L"%ls [%ls] is not a whole number of seconds from 1 to %u",
                 guard::kTimeLimitVariable, timeLimit.GetString(),
                 guard::kMaxTimeLimitSeconds);
    const std::string line = "QelRunPluginService error: " + NarrowText(error) + ".";
    std::fwrite((line + "\n").data(), 1, line.size() + 1, stderr);
    log->Error(FromNativeText(line));
    return rejected();
  }
  guard::SetPluginTimeLimit(timeLimitSeconds);
  if (parser.GetOption(L'h').IsSet()) {
    parser.PrintUsage();
    log->Debug(L"Display usage");
    return 0;
  }
  // A text the request would carry changed is a bad command line: nothing
  // is loaded, and no value of the caller's becomes another pair.
  const RequestCheck check =
      CheckRequest(CString(parser.GetArgumentValue(L"ServiceNameToCall").c_str()),
                   CString(parser.GetArgumentValue(L"parameters").c_str()));
  if (!check.rejection.IsEmpty()) {
    parser.Reject(check.rejection.GetString());
    return rejected();
  }
  // The run goes on with such a name as it stands: plugins may rely on it.
  for (const CString& name : check.oddNames) {
    CString line;
    line.Format(L"Parameter name [%ls] holds a blank or a double quote: check the parameters",
                name.GetString());
    log->Warning(line);
    const std::string message = "QelRunPluginService: parameter name [" + NarrowText(name) +
                                "] holds a blank or a double quote: check the parameters\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
  }
  return DispatchService(parser);
}

}  // namespace qel
