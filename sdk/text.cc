#include "sdk/text_internal.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace qel {

namespace {

using WideUnit = std::make_unsigned_t<wchar_t>;
constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// An undecodable byte b (always 0x80 or above: ASCII decodes everywhere)
// travels as the character U+DC00 + b, a lone low surrogate, which no valid
// text produces.
constexpr char32_t kEscapeBase = 0xDC00;
bool IsEscape(char32_t code) { return code >= 0xDC80 && code <= 0xDCFF; }
bool IsSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

// Collects characters and appends them to a CString a block at a time, so a
// long text costs one append per block rather than one per character.
class WideBuffer {
 public:
  explicit WideBuffer(CString& out) : out_(out) {}
  ~WideBuffer() { Flush(); }
  WideBuffer(const WideBuffer&) = delete;
  WideBuffer& operator=(const WideBuffer&) = delete;

  void Add(wchar_t ch) {
    if (count_ == kSize) Flush();
    block_[count_++] = ch;
  }
  // A code point: a surrogate pair where wchar_t is 16 bits wide.
  void AddCodePoint(char32_t code) {
    if (kUtf16 && code > 0xFFFF) {
      code -= 0x10000;
      Add(static_cast<wchar_t>(0xD800 + (code >> 10)));
      Add(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
      Add(static_cast<wchar_t>(code));
    }
  }

 private:
  void Flush() {
    out_.Append(block_, count_);
    count_ = 0;
  }

  static constexpr int kSize = 256;
  CString& out_;
  wchar_t block_[kSize];
  int count_ = 0;
};

// The code point at `*i` in `length` units of `text`, and moves `*i` past
// it: where wchar_t is 16 bits wide, a high surrogate followed by a low one
// is one character. Anything else is one unit, a lone surrogate included.
char32_t NextCodePoint(const wchar_t* text, size_t length, size_t* i) {
  const char32_t code = static_cast<WideUnit>(text[(*i)++]);
  if (kUtf16 && code >= 0xD800 && code <= 0xDBFF && *i < length) {
    const char32_t low = static_cast<WideUnit>(text[*i]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++*i;
      return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return code;
}

void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

void AppendDecoded(const char* text, size_t length, CString& out) {
  WideBuffer buffer(out);
  size_t ascii = 0;
  while (ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  if (ascii == length) {
    // The common case: every locale reads ASCII the same way.
    for (size_t i = 0; i < length; ++i) buffer.Add(static_cast<wchar_t>(text[i]));
    return;
  }
  // Only a multibyte locale escapes: a single-byte one reads an undefined
  // byte as the character of its value, which its encoder writes back.
  const bool multibyte = MB_CUR_MAX > 1;
  std::mbstate_t state{};
  for (size_t i = 0; i < length;) {
    wchar_t ch = 0;
    const size_t used = std::mbrtowc(&ch, text + i, length - i, &state);
    // glibc's UTF-8 also reads the old 5- and 6-byte forms and values above
    // U+10FFFF, which are no characters: they are escaped, as FromUtf8 does.
    const char32_t code = static_cast<WideUnit>(ch);
    const bool character = code <= 0x10FFFF;
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || !character) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      ch = static_cast<wchar_t>(multibyte && byte >= 0x80 ? kEscapeBase + byte : byte);
      state = std::mbstate_t{};
      i += 1;
    } else {
      i += used == 0 ? 1 : used;
    }
    buffer.Add(ch);
  }
}

namespace text_internal {

std::string EncodeText(const wchar_t* text, size_t length, size_t max_bytes,
                       CharacterEncoder& encoder) {
  std::string out;
  out.reserve(length < max_bytes ? length : max_bytes);
  char bytes[kMaxCharacterBytes];
  for (size_t i = 0; i < length;) {
    // The common case: every locale writes ASCII the same way, without a call.
    if (static_cast<WideUnit>(text[i]) < 0x80) {
      if (out.size() == max_bytes) break;
      out += static_cast<char>(text[i++]);
      continue;
    }
    const char32_t code = NextCodePoint(text, length, &i);
    size_t count = 1;
    if (IsEscape(code)) {
      bytes[0] = static_cast<char>(code - kEscapeBase);
    } else if (IsSurrogate(code) || code > 0x10FFFF ||
               (count = encoder.Encode(code, bytes)) == 0) {
      // Checked here, so that no C library writes its old long forms.
      bytes[0] = '?';
      count = 1;
    }
    if (out.size() + count > max_bytes) break;
    out.append(bytes, count);
  }
  return out;
}

}  // namespace text_internal

std::string NarrowText(const wchar_t* text, size_t max_bytes) {
  return text_internal::EncodeNative(text, std::wcslen(text), max_bytes);
}

std::string ToNativeText(const CString& text) {
  return text_internal::EncodeNative(text.GetString(), static_cast<size_t>(text.GetLength()),
                                     std::string::npos);
}

CString FromNativeText(std::string_view bytes) {
  CString text;
  AppendDecoded(bytes.data(), bytes.size(), text);
  return text;
}

std::string ToUtf8(const CString& text) {
  const wchar_t* chars = text.GetString();
  const size_t length = static_cast<size_t>(text.GetLength());
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    const char32_t code = NextCodePoint(chars, length, &i);
    if (IsEscape(code)) {
      out += static_cast<char>(code - kEscapeBase);
    } else {
      AppendUtf8(IsSurrogate(code) || code > 0x10FFFF ? 0xFFFD : code, out);
    }
  }
  return out;
}

size_t Utf8CharacterLength(std::string_view bytes, size_t at, char32_t* code) {
  // The smallest code point of a sequence of 2, 3 and 4 bytes: a smaller
  // one is an overlong form, which is invalid.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  const unsigned char lead = static_cast<unsigned char>(bytes[at]);
  size_t count = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() - at < count) return 0;
  for (size_t i = 1; i < count; ++i) {
    const unsigned char next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  if (value < kMinimum[count] || value > 0x10FFFF || IsSurrogate(value)) return 0;
  *code = value;
  return count;
}

CString FromUtf8(std::string_view bytes) {
  CString text;
  {
    WideBuffer buffer(text);  // flushes at the end of this scope, before the return
    for (size_t i = 0; i < bytes.size();) {
      char32_t code = 0;
      const size_t count = Utf8CharacterLength(bytes, i, &code);
      if (count != 0) {
        buffer.AddCodePoint(code);
        i += count;
      } else {
        buffer.Add(static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
        i += 1;
      }
    }
  }
  return text;
}

}  // namespace qel
