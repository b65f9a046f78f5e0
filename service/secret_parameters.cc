#include "service/secret_parameters.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "service/service_run.h"

namespace qel {

namespace {

// The operator's names, letters a to z in upper case.
std::unordered_set<std::wstring> g_operatorNames;

wchar_t UpperAscii(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// What separates the operator's names: a list typed by hand, pasted from a
// file with CR LF line ends or joined by another tool names them all.
bool SeparatesNames(wchar_t c) {
  const unsigned long code = static_cast<unsigned long>(c);
  return c == L',' || c == L';' || code <= 0x20 || (code >= 0x7F && code <= 0x9F);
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

bool HoldsAnySecretWord(const wchar_t* text, int length) {
  for (int position = 0; position < length; ++position) {
    if (HoldsSecretWord(text, length, position)) return true;
  }
  return false;
}

bool IsSecretName(const wchar_t* name, int length) {
  if (HoldsAnySecretWord(name, length)) return true;
  if (g_operatorNames.empty()) return false;
  std::wstring upper(name, static_cast<size_t>(length));
  for (wchar_t& c : upper) c = UpperAscii(c);
  return g_operatorNames.count(upper) != 0;
}

// Whether a secret name may stand anywhere in `text`, a parameters text:
// one pass over it spares reading the items of the many texts that hold
// none. The operator's names are whole names: only reading the items finds
// them, each looked up once.
bool MayHoldSecretName(const CString& text) {
  if (text.Find(L'=') < 0) return false;  // no item at all
  return !g_operatorNames.empty() || HoldsAnySecretWord(text.GetString(), text.GetLength());
}

}  // namespace

std::vector<int> SetSecretParameterNames(const CString& list) {
  g_operatorNames.clear();
  std::vector<int> holdingEquals;
  const wchar_t* text = list.GetString();
  const int length = list.GetLength();
  int position = 0;  // of the name in the list
  for (int start = 0; start < length;) {
    if (SeparatesNames(text[start])) {
      ++start;
      continue;
    }
    int end = start;
    while (end < length && !SeparatesNames(text[end])) ++end;
    std::wstring name(text + start, static_cast<size_t>(end - start));
    ++position;
    if (name.find(L'=') != std::wstring::npos) {
      holdingEquals.push_back(position);
    } else {
      for (wchar_t& c : name) c = UpperAscii(c);
      g_operatorNames.insert(std::move(name));
    }
    start = end;
  }
  return holdingEquals;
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

CString MaskSecretsInText(const CString& text) { return MaskSecretPairs(MaskSecretValues(text)); }

}  // namespace qel
