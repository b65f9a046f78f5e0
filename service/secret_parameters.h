// Parameter values that the log never shows. The log files are often
// readable by more people than the command line was, so the value of a
// parameter named like a secret is written as "***" in every log line that
// would hold it; the plugin still receives it whole. Standard output is the
// caller's own and echoes the parameters as given.
#ifndef QEL_SERVICE_SECRET_PARAMETERS_H_
#define QEL_SERVICE_SECRET_PARAMETERS_H_

#include <qel/cstring.h>

#include <vector>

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
// name holds PASSWORD, PASSWD, SECRET or TOKEN, or is one of the operator's
// names, letters a to z compared in any case.
bool IsSecretParameter(const CString& name);

// `parameters`, a parameters text read as the service run reads it, with
// everything after the "=" of each secret item up to where the item ends
// (its blank, past its closing quote, or the end of the text) replaced by
// "***". Text that holds no secret item comes back unchanged.
CString MaskSecretValues(const CString& parameters);

// A request text with the value of each secret pair replaced by "***".
CString MaskSecretPairs(const CString& requestText);

// A caller's text as the log and error lines show it, whatever it stands
// for (an argument, a rejected name or value): read as a parameters text,
// and each "name=value" after a separator "@@@" read as a pair, every
// secret value masked.
CString MaskSecretsInText(const CString& text);

}  // namespace qel

#endif  // QEL_SERVICE_SECRET_PARAMETERS_H_
