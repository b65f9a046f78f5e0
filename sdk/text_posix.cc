#include "sdk/text_internal.h"

#include <algorithm>
#include <climits>
#include <cwchar>

namespace qel {
namespace text_internal {

namespace {

static_assert(MB_LEN_MAX <= kMaxCharacterBytes, "a character's bytes must fit");

// The C library's encoder of the locale (LC_CTYPE).
class LocaleEncoder final : public CharacterEncoder {
 public:
  size_t Encode(char32_t code, char* out) override {
    const size_t count = std::wcrtomb(out, static_cast<wchar_t>(code), &state_);
    if (count != static_cast<size_t>(-1)) return count;
    state_ = std::mbstate_t{};
    // A single-byte locale reads a byte it does not define as the character
    // of the same value (AppendDecoded), which goes back out as that byte.
    // Any other character below U+0100 has no form: its Latin-1 byte would
    // read as another character.
    if (code < 0x100 && ReadsAsItself(static_cast<char>(code))) {
      out[0] = static_cast<char>(code);
      return 1;
    }
    return 0;
  }

 private:
  static bool ReadsAsItself(char byte) {
    CString read;
    AppendDecoded(&byte, 1, read);
    return read.GetLength() == 1 &&
           static_cast<unsigned>(read.GetAt(0)) == static_cast<unsigned char>(byte);
  }

  std::mbstate_t state_{};
};

}  // namespace

std::string EncodeNative(const wchar_t* text, size_t length, size_t max_bytes) {
  LocaleEncoder encoder;
  return EncodeText(text, length, max_bytes, encoder);
}

}  // namespace text_internal
}  // namespace qel

namespace qel {

std::string SystemPath(const CString& path) {
  // The usual all-ASCII path, whose bytes are its characters in every
  // locale, skips the general conversion, which costs several times as
  // much: every logger opens a path or two as it starts.
  const wchar_t* chars = path.GetString();
  const size_t length = static_cast<size_t>(path.GetLength());
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    // NUL and all beyond ASCII in one test.
    const unsigned ch = static_cast<unsigned>(chars[i]);
    if (ch - 1 >= 0x7F) {
      bytes = NarrowText(path);
      std::replace(bytes.begin(), bytes.end(), '\\', '/');
      return bytes;
    }
    bytes[i] = ch == '\\' ? '/' : static_cast<char>(ch);
  }
  return bytes;
}

}  // namespace qel
