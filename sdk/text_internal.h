// The SDK's own forms of the native-text conversions of <qel/text.h>, which
// the program also uses for its argument vector, command line and console:
// the same code as the public functions, so that the program and its plugins
// read and write bytes alike.
#ifndef QEL_SDK_TEXT_INTERNAL_H_
#define QEL_SDK_TEXT_INTERNAL_H_

#include <qel/cstring.h>
#include <qel/text.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// Appends FromNativeText of `length` bytes of `text` to `out`.
void AppendDecoded(const char* text, size_t length, CString& out);

// ToNativeText of the NUL-terminated `text`; at most `max_bytes` bytes, cut
// only between whole characters.
std::string NarrowText(const wchar_t* text, size_t max_bytes = std::string::npos);
inline std::string NarrowText(const CString& text) { return ToNativeText(text); }

// The length of the UTF-8 character that starts at `at` of `bytes`, 1 for
// ASCII, with its code point in `*code`; 0 where none does: a byte that
// starts no character, a sequence cut short, an overlong form, a surrogate
// or a value above U+10FFFF.
size_t Utf8CharacterLength(std::string_view bytes, size_t at, char32_t* code);

#if !defined(_WIN32)
// The system's form of one of the program's paths, which it writes
// Windows-style ("..\log\"): native text with "\" read as "/". Windows
// takes the wide path itself.
std::string SystemPath(const CString& path);
#endif

namespace text_internal {

// Room for the native form of any one character.
constexpr size_t kMaxCharacterBytes = 16;

// Writes characters in one native encoding. Each platform has its own
// (text_posix.cc, text_win32.cc).
class CharacterEncoder {
 public:
  // Writes the form of `code`, a character above U+007F (at most U+10FFFF,
  // no surrogate), to `out` and returns its size; 0 where the encoding has
  // none.
  virtual size_t Encode(char32_t code, char* out) = 0;

 protected:
  ~CharacterEncoder() = default;
};

// `length` units of `text` as bytes, at most `max_bytes`, cut only between
// whole characters: ASCII as itself, an escape (a lone U+DC80..U+DCFF, not
// the second half of a surrogate pair) as its byte, any other character as
// `encoder` writes it, and "?" for what has no form.
std::string EncodeText(const wchar_t* text, size_t length, size_t max_bytes,
                       CharacterEncoder& encoder);

// Each platform's own: EncodeText in the encoding of the process's locale.
std::string EncodeNative(const wchar_t* text, size_t length, size_t max_bytes);

}  // namespace text_internal

// The one byte a log line stores for `ch`: U+0000..U+00FF as themselves,
// anything above as "?". CR and LF are "?" too, so that no text can end a
// line early or add a line of its own.
inline char LogByte(wchar_t ch) {
  const unsigned code = static_cast<unsigned>(ch);
  return code < 0x100 && code != '\r' && code != '\n' ? static_cast<char>(code) : '?';
}

}  // namespace qel

#endif  // QEL_SDK_TEXT_INTERNAL_H_
