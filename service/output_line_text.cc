#include "service/output_line_text.h"

#include <type_traits>
#include <vector>

#include "sdk/text_internal.h"

namespace qel {

namespace {

using WideUnit = std::make_unsigned_t<wchar_t>;
constexpr bool kUtf16 = sizeof(wchar_t) == 2;

bool BreaksLine(wchar_t ch) {
  const WideUnit unit = static_cast<WideUnit>(ch);
  return unit < 0x20 || unit == 0x7F;
}

// Whether the unit at `at` is a C1 control, or the escape of a byte 0x80 to
// 0x9F: a lone low surrogate U+DC80..U+DC9F (after a high surrogate, where
// wchar_t has 16 bits, it is the second half of a character).
bool MayBeC1(const wchar_t* text, int at) {
  const WideUnit unit = static_cast<WideUnit>(text[at]);
  if (unit >= 0x80 && unit <= 0x9F) return true;
  if (unit < 0xDC80 || unit > 0xDC9F) return false;
  if (!kUtf16 || at == 0) return true;
  const WideUnit before = static_cast<WideUnit>(text[at - 1]);
  return before < 0xD800 || before > 0xDBFF;
}

// Whether the byte at `at` lies inside a UTF-8 character from U+00A0 up, as
// a terminal reads the bytes from the start: a lead byte is never inside
// another character, so only a character that starts at most 3 bytes before
// can hold it, and the reading from the start agrees.
bool InsidePrintableUtf8(const std::string& bytes, size_t at) {
  for (size_t back = 0; back < 4 && back <= at; ++back) {
    char32_t code = 0;
    if (Utf8CharacterLength(bytes, at - back, &code) > back) return code >= 0xA0;
  }
  return false;
}

// OutputLineText, telling in `replaced` whether it replaced anything.
std::string Printed(const CString& text, bool& replaced) {
  const wchar_t* chars = text.GetString();
  const int length = text.GetLength();
  int first = 0;
  while (first < length && !BreaksLine(chars[first]) && !MayBeC1(chars, first)) ++first;
  if (first == length) return ToNativeText(text);

  // The native text, "?" for each C0 control and DEL. A character that may
  // be a C1 control stays only as a single byte inside a UTF-8 character,
  // which the bytes after it decide: it waits in `pending` until they are
  // written. A byte replaced is inside no character, so replacing it
  // changes no other byte's reading.
  std::string out;
  std::vector<size_t> pending;
  const auto decide = [&](bool atEnd) {
    size_t waiting = 0;
    for (const size_t at : pending) {
      if (!atEnd && at + 4 > out.size()) {
        pending[waiting++] = at;
      } else if (!InsidePrintableUtf8(out, at)) {
        out[at] = '?';
        replaced = true;
      }
    }
    pending.resize(waiting);
  };
  int written = 0;
  const auto writeUpTo = [&](int end) {
    out += text_internal::EncodeNative(chars + written, static_cast<size_t>(end - written),
                                       std::string::npos);
    written = end + 1;
    decide(false);
  };
  for (int i = first; i < length; ++i) {
    if (BreaksLine(chars[i])) {
      writeUpTo(i);
      out += '?';
      replaced = true;
    } else if (MayBeC1(chars, i)) {
      writeUpTo(i);
      const std::string form = text_internal::EncodeNative(chars + i, 1, std::string::npos);
      if (form.size() == 1 && static_cast<unsigned char>(form[0]) >= 0x80 &&
          static_cast<unsigned char>(form[0]) <= 0x9F) {
        pending.push_back(out.size());
        out += form;
      } else {
        // Its own encoding, or no form at all: a C1 control as a character.
        out += '?';
        replaced = true;
      }
    }
  }
  writeUpTo(length);
  decide(true);
  return out;
}

}  // namespace

std::string OutputLineText(const CString& text, bool* replaced) {
  bool replacedAny = false;
  std::string printed = Printed(text, replacedAny);
  if (replaced != nullptr) *replaced = replacedAny;
  return printed;
}

}  // namespace qel
