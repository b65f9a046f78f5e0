#include "sdk/text_win32.h"

#include <windows.h>

#include <clocale>

#include "sdk/text_internal.h"

namespace qel {
namespace text_internal {

namespace {

// WideCharToMultiByte without best fit: a character the code page lacks is
// reported, not replaced by a look-alike.
class CodePageEncoder final : public CharacterEncoder {
 public:
  explicit CodePageEncoder(unsigned codePage) : codePage_(codePage) {}

  size_t Encode(char32_t code, char* out) override {
    if (codePage_ == 0) {
      if (code >= 0x100) return 0;
      out[0] = static_cast<char>(code);
      return 1;
    }
    wchar_t units[2];
    int unitCount = 1;
    if (code > 0xFFFF) {
      units[0] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      units[1] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      unitCount = 2;
    } else {
      units[0] = static_cast<wchar_t>(code);
    }
    BOOL usedDefault = FALSE;
    const int count = WideCharToMultiByte(codePage_, WC_NO_BEST_FIT_CHARS, units, unitCount, out,
                                          static_cast<int>(kMaxCharacterBytes), nullptr,
                                          &usedDefault);
    if (count > 0 && !usedDefault) return static_cast<size_t>(count);
    // A single-byte code page's byte that decodes to nothing reads as the
    // character of the same value (AppendDecoded), which goes back out as
    // that byte. Any other character has no form: its Latin-1 byte would
    // read as another character, or start a double-byte one.
    if (code < 0x100 && IsUndefinedSingleByte(static_cast<char>(code))) {
      out[0] = static_cast<char>(code);
      return 1;
    }
    return 0;
  }

 private:
  bool IsUndefinedSingleByte(char byte) const {
    CPINFO info;
    wchar_t read;
    return GetCPInfo(codePage_, &info) && info.MaxCharSize == 1 &&
           MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, &byte, 1, &read, 1) == 0;
  }

  const unsigned codePage_;
};

}  // namespace

std::string EncodeInCodePage(unsigned codePage, const wchar_t* text, size_t length,
                             size_t max_bytes) {
  CodePageEncoder encoder(codePage);
  return EncodeText(text, length, max_bytes, encoder);
}

std::string EncodeNative(const wchar_t* text, size_t length, size_t max_bytes) {
  return EncodeInCodePage(___lc_codepage_func(), text, length, max_bytes);
}

}  // namespace text_internal
}  // namespace qel
