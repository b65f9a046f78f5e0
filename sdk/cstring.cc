/*
 * Keeps a string's text in one malloc block with its length and capacity just in front, and data_
 * pointing at the first character. Text is added through Append, which has Reserve make room,
 * copies the characters and lets SetLength record the new length and terminator. Format instead
 * prints straight into a reserved block and then moves it in. A null data_ means empty, so
 * HeaderOf and SetLength may run only once a block exists.
 */
#include <qel/cstring.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "sdk/text_internal.h"

namespace {

// The block behind a non-empty CString: this header, then the characters.
struct Header {
  // Characters in use, without the terminator; at most capacity. NULs inside the text count too.
  int length;
  int capacity;  // characters the block holds, not counting the terminator
};

// Steps back one Header from the first character; `data` must not be null.
Header* HeaderOf(wchar_t* data) { return reinterpret_cast<Header*>(data) - 1; }

}  // namespace

wchar_t* CString::Reserve(int length) {
  if (data_ != nullptr && HeaderOf(data_)->capacity >= length) return data_;
  int capacity = length < 15 ? 15 : length;
  if (data_ != nullptr) {
    // Growing by about half keeps repeated small appends from reallocating each time: a full block
    // of 15 asked for 16 gets 15 / 2 * 3 = 21.
    const int grown = HeaderOf(data_)->capacity / 2 * 3;
    if (grown > capacity) capacity = grown;
  }
  const size_t bytes =
      sizeof(Header) + (static_cast<size_t>(capacity) + 1) * sizeof(wchar_t);
  // Noted now because data_ is overwritten before the answer is needed.
  const bool fresh = data_ == nullptr;
  Header* header =
      static_cast<Header*>(std::realloc(fresh ? nullptr : HeaderOf(data_), bytes));
  if (header == nullptr) std::abort();
  header->capacity = capacity;
  data_ = reinterpret_cast<wchar_t*>(header + 1);
  // A new block holds garbage, so its length and terminator are set before anything reads them. A
  // grown block keeps its old ones.
  if (fresh) SetLength(0);
  return data_;
}

// Needs a block whose capacity is at least `length`; the terminator goes in the extra place
// Reserve allocates.
void CString::SetLength(int length) noexcept {
  HeaderOf(data_)->length = length;
  data_[length] = L'\0';
}

// data_ is null before Append runs, because Append reads it to find the old length. With nothing
// to append, no block is made.
CString::CString(const wchar_t* text, int length) : data_(nullptr) {
  if (text != nullptr && length > 0) Append(text, length);
}

CString::CString(const wchar_t* text)
    : CString(text, text != nullptr ? static_cast<int>(std::wcslen(text)) : 0) {}

CString::CString(const char* text) : data_(nullptr) {
  if (text != nullptr) qel::AppendDecoded(text, std::strlen(text), *this);
}

CString::CString(const CString& other) : CString(other.GetString(), other.GetLength()) {}

CString::~CString() {
  if (data_ != nullptr) std::free(HeaderOf(data_));
}

CString& CString::operator=(const CString& other) {
  if (this != &other) {
    // The block is kept, so a text that fits its capacity is copied without allocating.
    Empty();
    Append(other.GetString(), other.GetLength());
  }
  return *this;
}

CString& CString::operator=(CString&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) std::free(HeaderOf(data_));
    data_ = other.data_;
    other.data_ = nullptr;
  }
  return *this;
}

CString& CString::operator=(const wchar_t* text) {
  // `text` may point into this string itself; build the copy first.
  CString copy(text);
  return *this = static_cast<CString&&>(copy);
}

int CString::GetLength() const noexcept {
  return data_ != nullptr ? HeaderOf(data_)->length : 0;
}

void CString::Empty() noexcept {
  if (data_ != nullptr) SetLength(0);
}

bool CString::operator==(const CString& other) const noexcept {
  const int length = GetLength();
  return length == other.GetLength() &&
         std::wmemcmp(GetString(), other.GetString(), static_cast<size_t>(length)) == 0;
}

bool CString::operator==(const wchar_t* text) const noexcept {
  // The C text ends at its first NUL; this string may hold NULs of its own.
  const size_t length = text != nullptr ? std::wcslen(text) : 0;
  return static_cast<size_t>(GetLength()) == length &&
         std::wmemcmp(GetString(), text != nullptr ? text : L"", length) == 0;
}

int CString::Find(wchar_t ch, int start) const noexcept { return Find(ch, start, GetLength()); }

int CString::Find(wchar_t ch, int start, int end) const noexcept {
  // Clipping also protects the empty string: `end` becomes 0, and the next test returns before the
  // null data_ is used.
  if (end > GetLength()) end = GetLength();
  if (start < 0 || start >= end) return -1;
  const wchar_t* hit = std::wmemchr(data_ + start, ch, static_cast<size_t>(end - start));
  return hit != nullptr ? static_cast<int>(hit - data_) : -1;
}

int CString::Find(const wchar_t* text, int start) const noexcept {
  const int length = GetLength();
  if (start < 0 || start > length) return -1;
  const size_t size = text != nullptr ? std::wcslen(text) : 0;
  if (size == 0) return start;
  // Searched by the string's length: a NUL inside the string hides nothing
  // after it.
  const wchar_t* chars = GetString();
  const wchar_t* const end = chars + length;
  for (const wchar_t* at = chars + start; static_cast<size_t>(end - at) >= size; ++at) {
    // Looks for the first character only where the whole text still fits. For "@@@" from 4 in
    // "a=b@@@c=d", 5 characters remain, so 5 - 3 + 1 = 3 positions are tried.
    at = std::wmemchr(at, text[0], static_cast<size_t>(end - at) - size + 1);
    if (at == nullptr) return -1;
    if (std::wmemcmp(at + 1, text + 1, size - 1) == 0) return static_cast<int>(at - chars);
  }
  return -1;
}

CString CString::Mid(int start, int count) const {
  const int length = GetLength();
  if (start < 0) start = 0;
  if (start > length) start = length;
  // Compared by subtraction, so a huge `count` cannot overflow as start + count could. For
  // "abcdef", start 4 and count 10 leave 2.
  if (count > length - start) count = length - start;
  return count > 0 ? CString(data_ + start, count) : CString();
}

CString CString::Mid(int start) const { return Mid(start, GetLength()); }

CString& CString::Append(const wchar_t* text, int length) {
  if (length <= 0) return *this;
  const int old_length = GetLength();
  // `text` may point into this string's own block, which Reserve can move.
  const bool inside = data_ != nullptr && text >= data_ && text <= data_ + old_length;
  const ptrdiff_t offset = inside ? text - data_ : 0;
  wchar_t* data = Reserve(old_length + length);
  if (inside) text = data + offset;
  std::wmemcpy(data + old_length, text, static_cast<size_t>(length));
  SetLength(old_length + length);
  return *this;
}

CString& CString::operator+=(const CString& other) {
  // The length is passed by value before Append changes it, so adding a string to itself doubles
  // it once.
  return Append(other.GetString(), other.GetLength());
}

CString& CString::operator+=(const wchar_t* text) {
  return text != nullptr ? Append(text, static_cast<int>(std::wcslen(text))) : *this;
}

CString& CString::operator+=(wchar_t ch) { return Append(&ch, 1); }

void CString::Format(const wchar_t* format, ...) {
  // vswprintf reports a short buffer only as failure, so grow until it fits;
  // the cap stops a format that can never succeed (a bad conversion).
  const int kMaxLength = 1 << 26;
  int capacity = 255;
  CString result;
  for (;;) {
    // Printing goes to a separate string, so arguments that point into this one stay readable
    // through every try.
    wchar_t* data = result.Reserve(capacity);
    va_list args;
    // Each try needs a fresh list, as vswprintf uses up the one it is given.
    va_start(args, format);
    const int written = std::vswprintf(data, static_cast<size_t>(capacity) + 1, format, args);
    va_end(args);
    if (written >= 0 && written <= capacity) {
      result.SetLength(written);
      break;
    }
    if (capacity >= kMaxLength) {
      result.SetLength(0);
      break;
    }
    // The tries run 255, 1023, 4095 and so on; a text of 5002 characters fits at the fourth,
    // 16383.
    capacity = capacity * 4 + 3;
  }
  *this = static_cast<CString&&>(result);
}

CString operator+(const CString& left, const CString& right) {
  CString result(left);
  return result += right;
}

CString operator+(const CString& left, const wchar_t* right) {
  CString result(left);
  return result += right;
}

CString operator+(const wchar_t* left, const CString& right) {
  CString result(left);
  return result += right;
}

namespace qel {

CString DecimalText(long long number) {
  CString text;
  // Format replaces the whole text, and its first try of 255 characters has ample room for a long
  // long.
  text.Format(L"%lld", number);
  return text;
}

}  // namespace qel
