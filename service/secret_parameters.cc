#include "service/secret_parameters.h"

#include <algorithm>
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

// What ends a name read back from its "=": a blank, a quote, another "=" or
// an "@".
bool EndsName(wchar_t c) { return c == L' ' || c == L'"' || c == L'=' || c == L'@'; }

// `name`, letters a to z in upper case.
std::wstring Upper(const wchar_t* name, int length) {
  std::wstring upper(name, static_cast<size_t>(length));
  for (wchar_t& c : upper) c = UpperAscii(c);
  return upper;
}

bool IsOperatorName(const wchar_t* name, int length) {
  return g_operatorNames.count(Upper(name, length)) != 0;
}

// A name read from a malformed text may carry what stood before it ("A=1
// junk Pin=2" names "junk Pin"): its last word counts as well.
bool IsSecretName(const wchar_t* name, int length) {
  if (HoldsAnySecretWord(name, length)) return true;
  if (g_operatorNames.empty()) return false;
  int word = length;
  while (word > 0 && !EndsName(name[word - 1])) --word;
  return IsOperatorName(name, length) ||
         (word > 0 && IsOperatorName(name + word, length - word));
}

// Whether an item of `text` may have a secret name: one pass over it spares
// reading the items of the many texts that hold no secret word. The
// operator's names are whole names: only reading the items finds them, each
// looked up once.
bool MayHoldSecretItem(const CString& text) {
  return !g_operatorNames.empty() || HoldsAnySecretWord(text.GetString(), text.GetLength());
}

// Where a secret value stands in a text: from `start` up to `end`.
struct Span {
  int start;
  int end;
};

// The values of the secret items of `parameters`, read as the service run
// reads them.
std::vector<Span> ItemValues(const CString& parameters) {
  std::vector<Span> spans;
  for (const ParameterItem& item : ReadParameterItems(parameters)) {
    if (IsSecretName(item.name.GetString(), item.name.GetLength())) {
      spans.push_back({item.valueStart, item.valueEnd});
    }
  }
  return spans;
}

// The values of the secret pairs of a request text, and of those named in
// `secretNames`, in upper case: a pair runs from after a separator to the
// next one; the service name stands before the first.
std::vector<Span> PairValues(const CString& requestText,
                             const std::unordered_set<std::wstring>& secretNames = {}) {
  constexpr wchar_t kSeparator[] = L"@@@";
  constexpr int kSeparatorLength = 3;
  const wchar_t* text = requestText.GetString();
  std::vector<Span> spans;
  for (int pair = requestText.Find(kSeparator); pair >= 0;) {
    pair += kSeparatorLength;
    const int next = requestText.Find(kSeparator, pair);
    const int end = next < 0 ? requestText.GetLength() : next;
    const int equals = requestText.Find(L'=', pair, end);
    if (equals < 0) {
      pair = next;
      continue;
    }
    if (IsSecretName(text + pair, equals - pair) ||
        (!secretNames.empty() && secretNames.count(Upper(text + pair, equals - pair)) != 0)) {
      spans.push_back({equals + 1, end});
    }
    pair = next;
  }
  return spans;
}

// The values after every "NAME=" of a text whose NAME, the characters back
// to a blank, a quote, an "=" or an "@", is secret: however a malformed
// text reads as items or pairs, a secret named in it stays out. A value
// that starts with a quote runs past its closing one, any other to its
// blank or separator.
std::vector<Span> TokenValues(const CString& text) {
  const wchar_t* characters = text.GetString();
  const int length = text.GetLength();
  // The next blank, separator and quote at or after a position, each kept
  // until the position passes it: positions only grow, so a text of many
  // secret names is still read once (-2: not looked for yet, -1: none).
  int blank = -2;
  int separator = -2;
  int quote = -2;
  const auto next = [&text](int& found, int from, auto what) {
    if (found != -1 && found < from) found = text.Find(what, from);
    return found;
  };
  std::vector<Span> spans;
  for (int equals = text.Find(L'='); equals >= 0; equals = text.Find(L'=', equals + 1)) {
    int name = equals;
    while (name > 0 && !EndsName(characters[name - 1])) --name;
    if (!IsSecretName(characters + name, equals - name)) continue;
    int end = length;
    if (equals + 1 < length && characters[equals + 1] == L'"') {
      if (next(quote, equals + 2, L'"') >= 0) end = quote + 1;
    } else {
      if (next(blank, equals + 1, L' ') >= 0) end = blank;
      if (next(separator, equals + 1, L"@@@") >= 0) end = std::min(end, separator);
    }
    spans.push_back({equals + 1, end});
  }
  return spans;
}

// `text` with each of `spans`, overlapping ones joined, replaced by "***".
CString Masked(const CString& text, std::vector<Span> spans) {
  if (spans.empty()) return text;
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  CString masked;
  int copied = 0;  // the text before this position is in `masked`
  for (size_t i = 0; i < spans.size();) {
    const int start = spans[i].start;
    int end = spans[i].end;
    for (++i; i < spans.size() && spans[i].start <= end; ++i) end = std::max(end, spans[i].end);
    masked.Append(text.GetString() + copied, start - copied);
    masked += kMaskedValue;
    copied = end;
  }
  masked += text.Mid(copied);
  return masked;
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

bool IsSecretItem(const CString& parameters, const ParameterItem& item) {
  if (IsSecretParameter(item.name)) return true;
  const CString given = parameters.Mid(item.valueStart, item.valueEnd - item.valueStart);
  return given.Find(L'=') >= 0 && !TokenValues(given).empty();
}

CString MaskSecretPairs(const CString& requestText, const CString& parameters) {
  if (requestText.Find(L'=') < 0) return requestText;  // no value at all
  std::unordered_set<std::wstring> secretItems;
  for (const ParameterItem& item : ReadParameterItems(parameters)) {
    if (IsSecretItem(parameters, item)) {
      secretItems.insert(Upper(item.name.GetString(), item.name.GetLength()));
    }
  }
  std::vector<Span> spans = TokenValues(requestText);
  const std::vector<Span> pairs = PairValues(requestText, secretItems);
  spans.insert(spans.end(), pairs.begin(), pairs.end());
  return Masked(requestText, std::move(spans));
}

CString MaskSecretsInText(const CString& text) {
  if (text.Find(L'=') < 0) return text;  // no value at all
  std::vector<Span> spans = TokenValues(text);
  if (MayHoldSecretItem(text)) {
    const std::vector<Span> items = ItemValues(text);
    spans.insert(spans.end(), items.begin(), items.end());
  }
  const std::vector<Span> pairs = PairValues(text);
  spans.insert(spans.end(), pairs.begin(), pairs.end());
  return Masked(text, std::move(spans));
}

}  // namespace qel
