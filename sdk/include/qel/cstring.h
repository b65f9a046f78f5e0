// CString: the wide-character string that crosses the plugin boundary.
//
// Host and plugins both build this class from the same header, so its layout
// is part of the plugin contract: one pointer wide, pointing at the text, with
// the length and capacity stored just before it in one block from the C
// runtime's malloc. Every module of the process shares that allocator, so a
// string filled by a plugin can be copied, reassigned and freed by the host.
// An empty string holds no block at all (a null pointer), which keeps a string
// from ever pointing into a library's static data.
//
// Positions and counts are in wchar_t units. Operations never throw; running
// out of memory aborts the process.
#ifndef QEL_CSTRING_H_
#define QEL_CSTRING_H_

#include <cstddef>

class CString {
 public:
  CString() noexcept : data_(nullptr) {}
  // A null `text` gives the empty string, as does a `length` of 0 or less.
  CString(const wchar_t* text);                 // NOLINT: implicit like the literals it stands for
  CString(const wchar_t* text, int length);     // the first `length` characters
  // Narrow text is decoded with the process's current locale (LC_CTYPE), as
  // qel::FromNativeText (<qel/text.h>) decodes it.
  CString(const char* text);                    // NOLINT
  CString(const CString& other);
  CString(CString&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  ~CString();

  CString& operator=(const CString& other);
  CString& operator=(CString&& other) noexcept;
  CString& operator=(const wchar_t* text);  // `text` may point into this string

  int GetLength() const noexcept;
  bool IsEmpty() const noexcept { return data_ == nullptr || GetLength() == 0; }
  // Never null: an empty string gives "".
  const wchar_t* GetString() const noexcept { return data_ ? data_ : L""; }
  // `index` 0 to GetLength() - 1, not checked.
  wchar_t GetAt(int index) const noexcept { return data_[index]; }
  void Empty() noexcept;

  // Whole texts, character by character; a null `text` reads as empty. A
  // `text` ends at its first NUL, so a string holding a NUL equals no `text`.
  bool operator==(const CString& other) const noexcept;
  bool operator!=(const CString& other) const noexcept { return !(*this == other); }
  bool operator==(const wchar_t* text) const noexcept;
  bool operator!=(const wchar_t* text) const noexcept { return !(*this == text); }

  // Position of the first match at or after `start`, or -1 (a `start`
  // outside the text included). The whole string is searched, NUL characters
  // inside it included; an empty `text` is found at `start`.
  int Find(wchar_t ch, int start = 0) const noexcept;
  // The same within [start, end): a search that must not run past an item.
  int Find(wchar_t ch, int start, int end) const noexcept;
  int Find(const wchar_t* text, int start = 0) const noexcept;
  // Substring of up to `count` characters from `start`, clipped to the text:
  // empty when nothing is left, a negative `start` read as 0.
  CString Mid(int start, int count) const;
  CString Mid(int start) const;
  CString Left(int count) const { return Mid(0, count); }

  CString& operator+=(const CString& other);
  CString& operator+=(const wchar_t* text);
  CString& operator+=(wchar_t ch);
  // Appends `length` characters of `text`; nothing for a `length` of 0 or
  // less or a null `text` to +=.
  CString& Append(const wchar_t* text, int length);

  // printf-style formatting into this string. Wide string arguments take
  // %ls, which means the same on every platform. A format that cannot be
  // written (a bad conversion, or over 2^26 characters) leaves it empty.
  void Format(const wchar_t* format, ...);

 private:
  // Makes room for `length` characters plus the terminator, keeping the text.
  wchar_t* Reserve(int length);
  void SetLength(int length) noexcept;

  wchar_t* data_;
};

CString operator+(const CString& left, const CString& right);
CString operator+(const CString& left, const wchar_t* right);
CString operator+(const wchar_t* left, const CString& right);

namespace qel {

// `number` in decimal: its digits, after a "-" when it is negative.
CString DecimalText(long long number);

}  // namespace qel

#endif  // QEL_CSTRING_H_
