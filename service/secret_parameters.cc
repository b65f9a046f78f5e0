#include "service/secret_parameters.h"

#include <string>
#include <vector>

#include "service/service_run.h"

namespace qel {

namespace {

// The operator's names, letters a to z in upper case.
std::vector<std::wstring> g_operatorNames;

wchar_t UpperAscii(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Whether `upper`, in upper case, stands in `name` at `position`, letters
// a to z of `name` read in upper case. No copy: this runs for every item.
bool HoldsAt(const wchar_t* name, int length, int position, const wchar_t* upper) {
  for (; *upper != L'\0'; ++upper, ++position) {
    if (position >= length || UpperAscii(name[position]) != *upper) return false;
  }
  return true;
}

bool HoldsSecretWord(const wchar_t* text, int length, int position) {
  switch (UpperAscii(text[position])) {
    case L'P':
      return HoldsAt(text, length, position, L"PASSWORD") ||
             HoldsAt(text, length, position, L"PASSWD");
    case L'S':
      return HoldsAt(text, length, position, L"SECRET");
    case L'T':
      return HoldsAt(text, length, position, L"TOKEN");
    default:
      return false;
  }
}

bool IsSecretName(const wchar_t* name, int length) {
  for (int position = 0; position < length; ++position) {
    if (HoldsSecretWord(name, length, position)) return true;
  }
  for (const std::wstring& secret : g_operatorNames) {
    if (static_cast<int>(secret.size()) == length && HoldsAt(name, length, 0, secret.c_str())) {
      return true;
    }
  }
  return false;
}

// Whether a secret name may stand anywhere in `text`, a parameters text:
// one pass over it spares reading the items of the many texts that hold
// none.
bool MayHoldSecretName(const CString& text) {
  if (text.Find(L'=') < 0) return false;  // no item at all
  const wchar_t* characters = text.GetString();
  const int length = text.GetLength();
  for (int position = 0; position < length; ++position) {
    if (HoldsSecretWord(characters, length, position)) return true;
    for (const std::wstring& secret : g_operatorNames) {
      if (HoldsAt(characters, length, position, secret.c_str())) return true;
    }
  }
  return false;
}

}  // namespace

void SetSecretParameterNames(const CString& list) {
  g_operatorNames.clear();
  const wchar_t* text = list.GetString();
  const int length = list.GetLength();
  for (int start = 0; start <= length;) {
    int end = list.Find(L',', start);
    if (end < 0) end = length;
    const int next = end + 1;
    while (start < end && text[start] == L' ') ++start;
    while (end > start && text[end - 1] == L' ') --end;
    if (end > start) {
      std::wstring name(text + start, static_cast<size_t>(end - start));
      for (wchar_t& c : name) c = UpperAscii(c);
      g_operatorNames.push_back(name);
    }
    start = next;
  }
}

bool IsSecretParameter(const CString& name) {
  return IsSecretName(name.GetString(), name.GetLength());
}

CString MaskSecretValues(const CString& parameters) {
  if (!MayHoldSecretName(parameters)) return parameters;
  CString masked;
  int copied = 0;  // the text before this position is in `masked`
  for (const ParameterItem& item : ReadParameterItems(parameters)) {
    if (!IsSecretParameter(item.name)) continue;
    masked.Append(parameters.GetString() + copied, item.valueStart - copied);
    masked += kMaskedValue;
    copied = item.valueEnd;
  }
  if (copied == 0) return parameters;
  masked += parameters.Mid(copied);
  return masked;
}

CString MaskSecretPairs(const CString& requestText) {
  constexpr wchar_t kSeparator[] = L"@@@";
  constexpr int kSeparatorLength = 3;
  const wchar_t* text = requestText.GetString();
  CString masked;
  int copied = 0;
  // A pair runs from after a separator to the next one; the service name
  // stands before the first.
  for (int pair = requestText.Find(kSeparator); pair >= 0;) {
    pair += kSeparatorLength;
    const int next = requestText.Find(kSeparator, pair);
    const int end = next < 0 ? requestText.GetLength() : next;
    const int equals = requestText.Find(L'=', pair, end);
    if (equals >= 0 && IsSecretName(text + pair, equals - pair)) {
      masked.Append(text + copied, equals + 1 - copied);
      masked += kMaskedValue;
      copied = end;
    }
    pair = next;
  }
  if (copied == 0) return requestText;
  masked += requestText.Mid(copied);
  return masked;
}

}  // namespace qel
