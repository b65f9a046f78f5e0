/*
 * Keeps key and value pairs in two parallel arrays, where the first empty key ends the run, and
 * joins them into one text in slot order. SetParameter fills the first free slot and nothing here
 * removes a pair, which is why GetParameter may stop at the first empty key.
 */
#include <qel/parameter_list.h>

CParameterList::CParameterList() : separator(L"@@@") {}

CParameterList::~CParameterList() = default;

int CParameterList::SetParameter(const CString& key, const CString& value) {
  // The pairs fill an unbroken run from slot 0, so a key already present is
  // met before the first empty slot.
  for (int slot = 0; slot < kCapacity; ++slot) {
    if (keys[slot] == key || keys[slot].IsEmpty()) {
      // With an empty key the slot still counts as free: the call returns 0, yet the next new key
      // takes the slot over.
      keys[slot] = key;
      values[slot] = value;
      return 0;
    }
  }
  return 1;
}

int CParameterList::GetParameter(const CString& key, CString& value) const {
  for (int slot = 0; slot < kCapacity && !keys[slot].IsEmpty(); ++slot) {
    if (keys[slot] == key) {
      value = values[slot];
      return 0;
    }
  }
  // CheckParameter ignores the return value and relies on this to see a missing key as empty.
  value.Empty();
  return 1;
}

int CParameterList::GetParameterCount() const {
  int count = 0;
  for (const CString& key : keys) {
    if (!key.IsEmpty()) ++count;
  }
  return count;
}

CString CParameterList::GetParametersText() const {
  CString text;
  for (int slot = 0; slot < kCapacity; ++slot) {
    if (keys[slot].IsEmpty()) continue;
    if (!text.IsEmpty()) text += separator;
    text += keys[slot];
    text += L'=';
    text += values[slot];
  }
  return text;
}

CString CParameterList::GetSeparator() const { return separator; }
