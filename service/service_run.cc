#include "service/service_run.h"

#include <qel/keys.h>
#include <qel/log.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "guard/fault.h"
#include "guard/time_limit.h"
#include "service/log_settings.h"
#include "service/output_line_text.h"
#include "service/secret_parameters.h"

CLog* g_programLog = nullptr;

namespace {

// The decimal text-to-integer reading of the C runtime's _wtoi, as its C
// locale has it: leading blanks (space, tab, line feed, vertical tab, form
// feed, carriage return: a fixed set, the same whatever the locale), an
// optional sign, then the digits 0 to 9 up to the first other character. A
// number beyond 32 bits gives the nearest 32-bit value. False, and 0, for a
// text that holds no digit there: it tells no number.
bool ReadDecimal(const CString& text, int* number) {
  const wchar_t* p = text.GetString();
  while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
  const bool negative = *p == L'-';
  if (*p == L'-' || *p == L'+') ++p;
  const bool holdsDigits = *p >= L'0' && *p <= L'9';
  long long value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    value = value * 10 + (*p - L'0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  *number = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
  return holdsDigits;
}

// CallPlugin under the operator's time limit, which so covers the plugin from
// before its loading to after its unloading.
int CallWithinTimeLimit(CRequestInterface& request, CString& response) {
  const qel::guard::PluginTimeLimit limit;
  return request.CallPlugin(response);
}

}  // namespace

void ReportFaultsToProgramLog() {
  qel::guard::SetFaultLogSet(qel::kLogDirectory, qel::kLogFileName, qel::kLogFileCount,
                                g_programLog->GetCurrentFileNumber(), qel::kLogName);
}

bool HoldsParameters(const CString& parameters) {
  return !parameters.IsEmpty() && parameters != L"NONE";
}

std::vector<ParameterItem> ReadParameterItems(const CString& parameters) {
  std::vector<ParameterItem> items;
  int equals = parameters.Find(L'=');
  if (equals < 0) return items;
  int start = 0;
  for (;;) {
    ParameterItem& item = items.emplace_back();
    item.name = parameters.Mid(start, equals - start);
    item.valueStart = equals + 1;
    const int blank = parameters.Find(L' ', equals);
    // Only a quote before the blank opens a quoted value; looking no further
    // keeps a long parameters text linear.
    const int quote = blank >= 0 ? parameters.Find(L'"', equals, blank) : -1;
    bool last = false;
    int end = 0;  // where the item ends: the blank or the closing quote
    if (quote >= 0) {
      end = parameters.Find(L'"', quote + 1);
      if (end >= 0) {
        item.value = parameters.Mid(quote + 1, end - quote - 1);
        item.valueEnd = end + 1;
      } else {
        item.mismatched = true;
        last = true;
      }
    } else if (blank >= 0) {
      item.value = parameters.Mid(equals + 1, blank - equals - 1);
      end = blank;
      item.valueEnd = blank;
    } else {
      item.value = parameters.Mid(equals + 1);
      last = true;
    }
    if (last) {
      item.valueEnd = parameters.GetLength();
      return items;
    }

    equals = parameters.Find(L'=', end + 1);
    if (equals < 0) return items;
    start = end + 1;
    // Blanks between a closing quote and the next name separate the items:
    // Target="C:\My Data" Level=3 holds the name Level, not " Level".
    if (parameters.GetAt(end) == L'"') {
      while (start < equals && parameters.GetAt(start) == L' ') ++start;
    }
  }
}

int updateParametersOnRequestService(CRequestInterface& request, CString parameters) {
  const std::vector<ParameterItem> items = ReadParameterItems(parameters);
  CString line;
  for (const ParameterItem& item : items) {
    if (item.mismatched) {
      line.Format(L"updateParametersOnRequestService Failed to retrieve %ls parameter value "
                  L"in %ls - \" mismatched?",
                  item.name.GetString(), qel::MaskSecretsInText(parameters).GetString());
      g_programLog->Debug(line);
    }
    line.Format(L"updateParametersOnRequestService add [%ls] parameter with [%ls] value to "
                L"request interface plugin",
                item.name.GetString(),
                qel::IsSecretItem(parameters, item) ? qel::kMaskedValue : item.value.GetString());
    g_programLog->Debug(line);
    request.SetParameter(item.name, item.value);
  }
  return static_cast<int>(items.size());
}

int RunServicePlugin(const CString& serviceName, const CString& pluginPath, CString parameters,
                     CString returns, CString* callFailure) {
  CString line;
  line.Format(L"Begin RunServicePlugin request service=[%ls] from plugin=[%ls]",
              serviceName.GetString(), pluginPath.GetString());
  g_programLog->Debug(line);

  auto request = std::make_unique<CRequestInterface>();
  request->SetLogParameters(qel::kLogDirectory, qel::kLogFileName, qel::kLogName, qel::kLogLevel,
                            qel::kLogSizeKB, qel::kLogFileCount);
  request->SetPluginPath(pluginPath);
  request->SetServiceName(serviceName);

  // The log shows secret values as "***"; the request carries them whole.
  // Its text holds none that the parameters text did not.
  bool holdsSecrets = false;
  if (HoldsParameters(parameters)) {
    const CString logged = qel::MaskSecretsInText(parameters);
    holdsSecrets = logged != parameters;
    line.Format(L"service need parameters [%ls]", logged.GetString());
    g_programLog->Debug(line);
    const int count = updateParametersOnRequestService(*request, parameters);
    line.Format(L"service updates [%d] parameters from [%ls]", count, logged.GetString());
    g_programLog->Debug(line);
  }

  int error = 0;
  CString text = request->GetRequestText(error);
  g_programLog->Debug(L"request service with :");
  g_programLog->Debug(holdsSecrets ? qel::MaskSecretPairs(text, parameters) : text);

  ReportFaultsToProgramLog();
  // The lines printed so far go out before any of the plugin's own prints.
  std::fflush(stdout);
  const CString requestText = text;
  // Holds the response text when the plugin was called, else the request text.
  const int callResult = CallWithinTimeLimit(*request, text);
  const bool pluginCalled = request->GetCallFailure().IsEmpty();
  if (callFailure != nullptr) *callFailure = request->GetCallFailure();
  request.reset();

  line.Format(L"RunServicePlugin : RequestService returns [%d]", callResult);
  g_programLog->Debug(line);

  CString codeText;
  CString message;
  CString value;
  bool holdsCode = false;
  bool holdsValue = false;
  {
    const CRequestInterface response(text);
    holdsCode = response.GetParameter(QEL_PLUGIN_RESPONSE_RETURN_CODE, codeText) == 0;
    response.GetParameter(QEL_PLUGIN_RESPONSE_MESSAGE, message);
    holdsValue = response.GetParameter(returns, value) == 0;
  }
  // A response that tells no code cannot turn the service's own result into
  // success: one without the code, one whose code text holds no number, and
  // the request text left as it was when RequestService reports a failure
  // (its code, if any, is the caller's own parameter; with RequestService's
  // 0 it stays, as a service may pass the request back as its answer). When
  // the plugin was never called, the request read as the response gives the
  // code, 0 without a number.
  int codeRead = 0;
  const bool readsCode = holdsCode && ReadDecimal(codeText, &codeRead);
  const bool echoesCallersCode =
      readsCode && pluginCalled && callResult != 0 && text == requestText;
  const bool returnsOwnResult = pluginCalled && (!readsCode || echoesCallersCode);
  const int returnCode = returnsOwnResult ? callResult : codeRead;

  line.Format(L"RunServicePlugin : Service returns [%d] with message [%ls]", returnCode,
              message.GetString());
  g_programLog->Debug(line);
  if (returnsOwnResult) {
    CString why;
    if (!holdsCode) {
      why.Format(L"response holds no %ls", QEL_PLUGIN_RESPONSE_RETURN_CODE);
    } else if (!readsCode) {
      why.Format(L"response's %ls [%ls] holds no number", QEL_PLUGIN_RESPONSE_RETURN_CODE,
                 codeText.GetString());
    } else {
      why.Format(L"response is the request unchanged: its %ls [%ls] is the caller's",
                 QEL_PLUGIN_RESPONSE_RETURN_CODE, codeText.GetString());
    }
    line.Format(L"RunServicePlugin : %ls: the run returns RequestService's own [%d]",
                why.GetString(), callResult);
    g_programLog->Warning(line);
  } else if (returnCode != callResult) {
    line.Format(L"RunServicePlugin : RequestService returns [%d] but Service has different "
                L"returnCode [%d]",
                callResult, returnCode);
    g_programLog->Warning(line);
  }
  // The line is printed either way: callers rely on it. A plugin that was
  // never called has no response to lack the key; the log says why already.
  // `returns` is the caller's text, which may be anything.
  if (!holdsValue && pluginCalled) {
    line.Format(L"RunServicePlugin : response holds no [%ls]: printed with an empty value",
                qel::MaskSecretsInText(returns).GetString());
    g_programLog->Warning(line);
  }
  bool valueReplaced = false;
  const std::string printedValue = qel::OutputLineText(value, &valueReplaced);
  if (valueReplaced) {
    line.Format(L"RunServicePlugin : value of [%ls] holds control characters: printed as ?",
                qel::MaskSecretsInText(returns).GetString());
    g_programLog->Warning(line);
  }

  const std::string output = qel::OutputLineText(returns) + "=" + printedValue + "\n";
  std::fwrite(output.data(), 1, output.size(), stdout);

  line.Format(L"End RunServicePlugin request service=[%ls] from plugin=[%ls] with returnCode=[%d]",
              serviceName.GetString(), pluginPath.GetString(), returnCode);
  g_programLog->Debug(line);
  return returnCode;
}
