// Parameter values that the log never shows. The log files are often
// readable by more people than the command line was, so the value of a
// parameter named like a secret is written as "***" in every log line that
// would hold it; the plugin still receives it whole. Standard output is the
// caller's own and echoes the parameters as given.
#ifndef QEL_SERVICE_SECRET_PARAMETERS_H_
#define QEL_SERVICE_SECRET_PARAMETERS_H_

#include <qel/cstring.h>

#include <vector>

#include "service/service_run.h"

namespace qel {

// The environment variable in which the operator lists further secret
// parameter names.
inline constexpr wchar_t kSecretParametersVariable[] = L"QEL_SECRET_PARAMETERS";
// What the log shows in place of a secret value.
inline constexpr wchar_t kMaskedValue[] = L"***";

// Sets the operator's own secret names from `list`: names separated by
// commas, semicolons, white space or control characters, in any number.
// Process-wide; the program entry calls it once, before it logs anything of
// the caller's. Returns the positions (1 for the first name) of the names
// that hold "=": a parameter's name ends before its "=", so they match none.
std::vector<int> SetSecretParameterNames(const CString& list);

// Whether the value of the parameter `name` is kept out of the log: the
// name holds PASSWORD, PASSWD, SECRET or TOKEN, or it, or its last word
// after a blank, a quote, an "=" or an "@", is one of the operator's names;
// letters a to z compared in any case.
bool IsSecretParameter(const CString& name);

// Whether the log shows the value of `item`, read from `parameters`, as
// "***": its name is secret, or the text gave the value with a secret
// "NAME=" in it (in what the item drops before its quote, say).
bool IsSecretItem(const CString& parameters, const ParameterItem& item);

// `requestText`, made from the `parameters` text, as the log shows it: the
// value of each pair whose name is secret or is that of a secret item of
// `parameters`, and of any "NAME=value" with a secret NAME inside a value,
// replaced by "***".
CString MaskSecretPairs(const CString& requestText, const CString& parameters);

// A caller's text as the log and error lines show it, whatever it stands
// for (an argument, the parameters text, the request text, a rejected name
// or value): every value a secret name would carry is replaced by "***",
// up to where it ends, whichever way the text is read: as a parameters
// text, as the service run reads it (the value up to its blank, past its
// closing quote, or to the end of the text); as the pairs after its
// separators "@@@"; or as any "NAME=value" in it, malformed ones included.
// Text that holds no such value comes back unchanged.
CString MaskSecretsInText(const CString& text);

}  // namespace qel

#endif  // QEL_SERVICE_SECRET_PARAMETERS_H_
