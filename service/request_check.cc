#include "service/request_check.h"

#include <qel/keys.h>
#include <qel/parameter_list.h>

#include <vector>

#include "service/secret_parameters.h"
#include "service/service_run.h"

namespace {

constexpr wchar_t kSeparator[] = L"@@@";

bool EndsInAt(const CString& text) {
  return !text.IsEmpty() && text.GetAt(text.GetLength() - 1) == L'@';
}

CString Described(const wchar_t* format, const CString& first, const CString& second = CString()) {
  CString text;
  text.Format(format, first.GetString(), second.GetString());
  return text;
}

// The rejection is logged as well as printed: a secret value stays out, and
// so does one of the pairs a separator in the value would make. A value is
// quoted only as it stands in the parameters text the log shows: a secret
// the text names around it (the text an item drops before its quote, say)
// stays out too.
CString Shown(const CString& name, const CString& value, const CString& parameters) {
  if (qel::IsSecretParameter(name)) return qel::kMaskedValue;
  const CString shown = qel::MaskSecretsInText(value);
  return qel::MaskSecretsInText(parameters).Find(shown.GetString()) >= 0 ? shown
                                                                         : CString(qel::kMaskedValue);
}

}  // namespace

RequestCheck CheckRequest(const CString& serviceName, const CString& parameters) {
  RequestCheck check;
  if (serviceName.Find(kSeparator) >= 0) {
    check.rejection = Described(L"Service name holds the separator @@@: %ls",
                                qel::MaskSecretsInText(serviceName));
    return check;
  }
  if (EndsInAt(serviceName)) {
    check.rejection = Described(L"Service name ends in @ before the separator: %ls",
                                qel::MaskSecretsInText(serviceName));
    return check;
  }
  if (!HoldsParameters(parameters)) return check;

  const std::vector<ParameterItem> items = ReadParameterItems(parameters);
  for (const ParameterItem& item : items) {
    if (item.name.Find(L' ') >= 0 || item.name.Find(L'"') >= 0) {
      check.oddNames.push_back(item.name);
    }
  }
  // Without an "@" no name or value holds a separator or stands next to one.
  if (parameters.Find(L'@') < 0) return check;

  // The pairs in the slots the run gives them, the log settings first in the
  // order SetLogParameters stores them, so that the pair last in the text,
  // whose value may end in "@", is known. The settings' values are the
  // program's own and hold no "@": only their slots matter here.
  CParameterList request;
  for (const wchar_t* key :
       {QEL_PLUGIN_LOGPATHNAME_PARAMETER, QEL_PLUGIN_LOGFILENAME_PARAMETER,
        QEL_PLUGIN_LOGLEVEL_PARAMETER, QEL_PLUGIN_NBLOGFILE_PARAMETER,
        QEL_PLUGIN_LOGSIZE_PARAMETER}) {
    request.SetParameter(key, L"-");
  }
  for (const ParameterItem& item : items) request.SetParameter(item.name, item.value);
  const int count = request.GetParameterCount();
  for (int slot = 0; slot < count; ++slot) {
    const CString& name = request.GetKeyAt(slot);
    const CString& value = request.GetValueAt(slot);
    if (name.Find(kSeparator) >= 0) {
      check.rejection = Described(L"Parameter name holds the separator @@@: %ls", name);
    } else if (name.GetAt(0) == L'@') {
      check.rejection = Described(L"Parameter name starts with @ after the separator: %ls", name);
    } else if (value.Find(kSeparator) >= 0) {
      check.rejection = Described(L"Value of parameter %ls holds the separator @@@: %ls", name,
                                  Shown(name, value, parameters));
    } else if (EndsInAt(value) && slot + 1 < count) {
      check.rejection = Described(L"Value of parameter %ls ends in @ before the separator: %ls",
                                  name, Shown(name, value, parameters));
    }
    if (!check.rejection.IsEmpty()) break;
  }
  return check;
}
