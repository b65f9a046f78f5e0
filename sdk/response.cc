#include <qel/keys.h>
#include <qel/response.h>

#include <utility>

namespace qel {

namespace {

constexpr wchar_t kSeparator[] = L"@@@";
// The code and the message take two of a table's slots.
constexpr int kValueSlots = CParameterList::kCapacity - 2;

bool EndsWithAt(const CString& text) {
  return !text.IsEmpty() && text.GetAt(text.GetLength() - 1) == L'@';
}

// A decoder takes an "@" next to a separator into it, and a key ends at its
// first "=": such texts would come back as other pairs.
bool CarriesKey(const CString& key) {
  return !key.IsEmpty() && key.GetAt(0) != L'@' && key.Find(L'=') < 0 && key.Find(kSeparator) < 0;
}

// Whether the value reads back whole when a separator follows it; a value
// ending in "@" also reads back whole as the last pair.
bool CarriesValue(const CString& value) { return value.Find(kSeparator) < 0; }

bool IsAnswerKey(const CString& key) {
  return key == QEL_PLUGIN_RESPONSE_RETURN_CODE || key == QEL_PLUGIN_RESPONSE_MESSAGE;
}

void AppendPair(CString& text, const CString& key, const CString& value) {
  text += kSeparator;
  text += key;
  text += L'=';
  text += value;
}

}  // namespace

int Respond(CString& text, const CRequestInterface& request, int code, const CString& message,
            const CParameterList& values, std::vector<CString>* leftOut) {
  // The slots of `values` that can be carried wherever they stand.
  std::vector<int> carried;
  const int count = values.GetParameterCount();
  for (int slot = 0; slot < count; ++slot) {
    const CString& key = values.GetKeyAt(slot);
    if (!IsAnswerKey(key) && CarriesKey(key) && CarriesValue(values.GetValueAt(slot))) {
      carried.push_back(slot);
    }
  }
  // The slots written, in their order: the first that fit, where a value
  // ending in "@" only fits as the last pair, the last of all or the one
  // that fills the table.
  std::vector<int> written;
  for (size_t i = 0; i < carried.size() && static_cast<int>(written.size()) < kValueSlots; ++i) {
    const bool last =
        i + 1 == carried.size() || static_cast<int>(written.size()) + 1 == kValueSlots;
    if (last || !EndsWithAt(values.GetValueAt(carried[i]))) written.push_back(carried[i]);
  }
  const bool writesMessage = CarriesValue(message) && (!EndsWithAt(message) || written.empty());

  const CString& serviceName = request.GetServiceName();
  // Built here rather than by GetRequestText, which gives no text at all for
  // an empty service name: a response always carries its code. Built apart
  // from `text`, which the message may be.
  const bool writesServiceName = CarriesValue(serviceName) && !EndsWithAt(serviceName);
  CString response = writesServiceName ? serviceName : CString();
  AppendPair(response, QEL_PLUGIN_RESPONSE_RETURN_CODE, DecimalText(code));
  if (writesMessage) AppendPair(response, QEL_PLUGIN_RESPONSE_MESSAGE, message);
  for (const int slot : written) {
    AppendPair(response, values.GetKeyAt(slot), values.GetValueAt(slot));
  }
  text = std::move(response);

  if (leftOut != nullptr) {
    if (!writesMessage) leftOut->push_back(QEL_PLUGIN_RESPONSE_MESSAGE);
    auto next = written.begin();
    for (int slot = 0; slot < count; ++slot) {
      if (next != written.end() && *next == slot) {
        ++next;
      } else {
        leftOut->push_back(values.GetKeyAt(slot));
      }
    }
  }
  return code;
}

}  // namespace qel
