// CParameterList: a table of at most 100 key/value pairs, the body of every
// request and response text.
//
// Keys are compared whole and case-sensitively. The pairs fill the slots from
// slot 0 on, in the order their keys were first stored; storing under a key
// already present replaces its value in place. An empty key marks an empty
// slot, so nothing stored under the empty key is ever read back as a pair.
#ifndef QEL_PARAMETER_LIST_H_
#define QEL_PARAMETER_LIST_H_

#include <qel/cstring.h>

class CParameterList {
 public:
  static constexpr int kCapacity = 100;

  CParameterList();
  virtual ~CParameterList();

  // 0 when stored; 1 when the key is new and all 100 slots hold other keys.
  int SetParameter(const CString& key, const CString& value);
  // 0 and the value when the key is present; 1 and an empty value otherwise.
  int GetParameter(const CString& key, CString& value) const;
  // The number of pairs, 0 to 100.
  int GetParameterCount() const;
  // The pairs as "key=value" joined by the separator; empty without pairs.
  CString GetParametersText() const;
  // "@@@".
  CString GetSeparator() const;
  // The pair in slot `index`, 0 to GetParameterCount() - 1: the pairs always
  // fill the slots from 0 on, so this walks them in the order they were stored.
  // An empty slot (up to 99) gives empty texts; `index` is not checked.
  const CString& GetKeyAt(int index) const { return keys[index]; }
  const CString& GetValueAt(int index) const { return values[index]; }

 protected:
  CString keys[kCapacity];
  CString values[kCapacity];
  CString separator;
};

#endif  // QEL_PARAMETER_LIST_H_
