#include "platform/text.h"

#include <climits>
#include <cwchar>

namespace qel {

void AppendDecoded(const char* text, size_t length, CString& out) {
  size_t ascii = 0;
  while (ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  if (ascii == length) {
    // The common case: every locale reads ASCII the same way. Widened a
    // block at a time, so a long text costs one append per block.
    wchar_t block[256];
    for (size_t done = 0; done < length;) {
      const size_t count = length - done < 256 ? length - done : 256;
      for (size_t i = 0; i < count; ++i) block[i] = static_cast<wchar_t>(text[done + i]);
      out.Append(block, static_cast<int>(count));
      done += count;
    }
    return;
  }
  std::mbstate_t state{};
  size_t i = 0;
  while (i < length) {
    wchar_t ch = 0;
    const size_t used = std::mbrtowc(&ch, text + i, length - i, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      ch = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
      state = std::mbstate_t{};
      i += 1;
    } else {
      i += used == 0 ? 1 : used;
    }
    out += ch;
  }
}

std::string NarrowText(const wchar_t* text, size_t max_bytes) {
  std::string out;
  const wchar_t* p = text;
  // The common case, as in AppendDecoded: ASCII needs no conversion call.
  while (*p != L'\0' && static_cast<unsigned>(*p) < 0x80 && out.size() < max_bytes) {
    out += static_cast<char>(*p++);
  }
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (; *p != L'\0'; ++p) {
    size_t count = std::wcrtomb(bytes, *p, &state);
    if (count == static_cast<size_t>(-1)) {
      bytes[0] = static_cast<unsigned>(*p) < 0x100 ? static_cast<char>(*p) : '?';
      count = 1;
      state = std::mbstate_t{};
    }
    if (out.size() + count > max_bytes) break;
    out.append(bytes, count);
  }
  return out;
}

}  // namespace qel
