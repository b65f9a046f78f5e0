// Fuzzes the request text: decoding any text, and the round trip of texts
// that follow the request-text rules.
//
// Input: one mode byte, then wide text (fuzz_text.h).
//   even mode: the text is decoded as it stands. When it follows the rules,
//     building a text from the decoded request and decoding that again gives
//     the same service name and pairs; with no key repeated or dropped, the
//     built text is the text itself.
//   odd mode: the lines of the text are a service name and then keys and
//     values in turn; pairs that break the rules are left out. The text
//     built from them decodes to the same service name and pairs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <qel/request_interface.h>

#include "fuzz/fuzz_text.h"

namespace {

const std::wstring kSeparator = L"@@@";

bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}
bool StartsWithAt(const std::wstring& text) { return !text.empty() && text.front() == L'@'; }
bool EndsWithAt(const std::wstring& text) { return !text.empty() && text.back() == L'@'; }

// The pieces between separators, or an empty list when the text breaks a
// rule: an item without a key and "=", or a service name or value that ends
// in "@" or a key that starts with one (any of them may come to stand next
// to a separator once the text is built again, in slot order).
std::vector<std::wstring> RuleAbidingPieces(const std::wstring& text) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (size_t pos; (pos = text.find(kSeparator, start)) != std::wstring::npos;
       start = pos + kSeparator.size()) {
    pieces.push_back(text.substr(start, pos - start));
  }
  pieces.push_back(text.substr(start));
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (EndsWithAt(pieces[i])) return {};
    if (i == 0) continue;
    const size_t equals = pieces[i].find(L'=');
    if (equals == 0 || equals == std::wstring::npos || StartsWithAt(pieces[i])) return {};
  }
  return pieces;
}

void CheckSameRequest(const CRequestInterface& a, const CRequestInterface& b) {
  QEL_FUZZ_CHECK(a.GetServiceName() == b.GetServiceName());
  QEL_FUZZ_CHECK(a.GetParameterCount() == b.GetParameterCount());
  for (int slot = 0; slot < a.GetParameterCount(); ++slot) {
    QEL_FUZZ_CHECK(a.GetKeyAt(slot) == b.GetKeyAt(slot));
    QEL_FUZZ_CHECK(a.GetValueAt(slot) == b.GetValueAt(slot));
  }
}

void DecodeAsItStands(const std::wstring& text) {
  const CRequestInterface decoded{CString(text.c_str())};
  QEL_FUZZ_CHECK(decoded.GetParameterCount() <= CParameterList::kCapacity);

  const std::vector<std::wstring> pieces = RuleAbidingPieces(text);
  if (pieces.empty() || pieces.front().empty()) return;
  int error = 1;
  const CString built = decoded.GetRequestText(error);
  QEL_FUZZ_CHECK(error == 0);
  CheckSameRequest(decoded, CRequestInterface(built));
  if (static_cast<size_t>(decoded.GetParameterCount()) == pieces.size() - 1) {
    QEL_FUZZ_CHECK(built == CString(text.c_str()));
  }
}

void BuildFromLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));

  const std::wstring& serviceName = lines.front();
  if (serviceName.empty() || Contains(serviceName, kSeparator) || EndsWithAt(serviceName)) return;
  CRequestInterface request;
  request.SetServiceName(CString(serviceName.c_str()));
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    const std::wstring& key = lines[i];
    const std::wstring& value = lines[i + 1];
    if (key.empty() || Contains(key, L"=") || Contains(key, kSeparator) || StartsWithAt(key) ||
        Contains(value, kSeparator) || EndsWithAt(value)) {
      continue;
    }
    request.SetParameter(CString(key.c_str()), CString(value.c_str()));
  }
  int error = 1;
  const CString built = request.GetRequestText(error);
  QEL_FUZZ_CHECK(error == 0);
  CheckSameRequest(request, CRequestInterface(built));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::wstring text = qel_fuzz::WideText(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    DecodeAsItStands(text);
  } else {
    BuildFromLines(text);
  }
  return 0;
}
