#include <qel/text.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>

#include "sdk/text_internal.h"

namespace {

// Sets LC_CTYPE for one test and puts the previous one back.
class TextConversionTest : public ::testing::Test {
 protected:
  ~TextConversionTest() override { std::setlocale(LC_CTYPE, saved_.c_str()); }
  // False where the system lacks the locale (a Windows C runtime has no
  // UTF-8 locale).
  bool UseLocale(const char* name) { return std::setlocale(LC_CTYPE, name) != nullptr; }

 private:
  const std::string saved_ = std::setlocale(LC_CTYPE, nullptr);
};

// The wide text of a case as the test report shows it: code points in hex.
std::string Codes(const CString& text) {
  std::string codes;
  for (int i = 0; i < text.GetLength(); ++i) {
    char code[16];
    std::snprintf(code, sizeof(code), "%lx ", static_cast<unsigned long>(text.GetAt(i)));
    codes += code;
  }
  return codes;
}

// A text of wide units as given, values that no character has included;
// empty where wchar_t cannot hold one of them.
CString Units(std::u32string units) {
  CString text;
  for (char32_t unit : units) {
    if (unit > std::numeric_limits<std::make_unsigned_t<wchar_t>>::max()) return CString();
    const wchar_t ch = static_cast<wchar_t>(unit);
    text.Append(&ch, 1);
  }
  return text;
}

constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// One text both ways: `bytes` decodes to `wide` and `wide` encodes to `bytes`.
struct RoundTrip {
  const char* what;
  std::string bytes;
  const wchar_t* wide;
};

TEST_F(TextConversionTest, Utf8RoundTripsEveryByteWhateverTheLocale) {
  const RoundTrip cases[] = {
      {"ASCII", "Backup@@@Mode=full", L"Backup@@@Mode=full"},
      {"UTF-8 of 2 and 3 bytes", "caf\xc3\xa9 \xe2\x82\xac", L"caf\u00e9 \u20ac"},
      {"a 4-byte character", "\xf0\x9f\x98\x80!", L"\U0001F600!"},
      {"a Latin-1 byte", "caf\xe9.txt", L"caf\xdce9.txt"},
      {"a sequence cut short", "x\xe2\x82", L"x\xdce2\xdc82"},
      {"an overlong form", "\xc0\xaf", L"\xdcc0\xdcaf"},
      {"an encoded surrogate", "\xed\xa0\x80", L"\xdced\xdca0\xdc80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", L"\xdcf4\xdc90\xdc80\xdc80"},
      {"a stray continuation byte", "\x80", L"\xdc80"},
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    if (!UseLocale(locale)) continue;
    for (const RoundTrip& c : cases) {
      SCOPED_TRACE(std::string(locale) + ": " + c.what);
      EXPECT_EQ(qel::FromUtf8(c.bytes), c.wide) << Codes(qel::FromUtf8(c.bytes));
      EXPECT_EQ(qel::ToUtf8(c.wide), c.bytes);
    }
  }
}

TEST_F(TextConversionTest, Utf8WritesWhatHasNoFormAsReplacementCharacter) {
  // A lone surrogate that is no escape (U+DC00..U+DC7F, or a high half).
  EXPECT_EQ(qel::ToUtf8(L"a" L"\xdc41" L"b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(qel::ToUtf8(L"\xd800"), "\xef\xbf\xbd");
  // Text after an embedded NUL is converted too.
  EXPECT_EQ(qel::ToUtf8(CString(L"a\0b", 3)), std::string("a\0b", 3));
}

TEST_F(TextConversionTest, NativeTextRoundTripsEveryByte) {
  struct Case {
    const char* locale;
    RoundTrip text;
  } cases[] = {
      {"C", {"ASCII", "a=b", L"a=b"}},
      {"C.UTF-8", {"ASCII", "a=b", L"a=b"}},
      {"C.UTF-8", {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac", L"caf\u00e9 \u20ac"}},
      {"C.UTF-8", {"a 4-byte character", "\xf0\x9f\x98\x80", L"\U0001F600"}},
      {"C.UTF-8", {"Latin-1 bytes", "caf\xe9 \xff", L"caf\xdce9 \xdcff"}},
      {"C.UTF-8", {"a sequence cut short", "ab\xc3", L"ab\xdcc3"}},
      {"C.UTF-8", {"beyond U+10FFFF", "\xf4\x90\x80\x80", L"\xdcf4\xdc90\xdc80\xdc80"}},
      {"C.UTF-8", {"an encoded surrogate", "\xed\xa0\x80", L"\xdced\xdca0\xdc80"}},
      // A single-byte locale escapes nothing: each byte is a character.
      {"C", {"bytes above 0x7f", "caf\xc3\xa9 \xff", L"caf\u00c3\u00a9 \u00ff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.text.what);
    if (!UseLocale(c.locale)) continue;
    EXPECT_EQ(qel::FromNativeText(c.text.bytes), c.text.wide)
        << Codes(qel::FromNativeText(c.text.bytes));
    EXPECT_EQ(qel::ToNativeText(c.text.wide), c.text.bytes);
  }
}

TEST_F(TextConversionTest, NativeTextWritesEscapesAsTheirBytesInAnyLocale) {
  struct Case {
    const char* locale;
    const wchar_t* wide;
    std::string bytes;
  } cases[] = {
      {"C", L"\xdce9", "\xe9"},
      {"C.UTF-8", L"\xdce9", "\xe9"},
      {"C", L"x\u20acy", "x?y"},             // no form in the C locale
      {"C.UTF-8", L"\xdc41", "?"},            // below the escapes: no form in UTF-8
      {"C.UTF-8", L"a\xdc80\xdcff", "a\x80\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + Codes(c.wide));
    if (!UseLocale(c.locale)) continue;
    EXPECT_EQ(qel::ToNativeText(c.wide), c.bytes);
  }
}

// No C library sees a value that is no character: glibc would write the
// old long forms of UTF-8 for the values above U+10FFFF.
TEST_F(TextConversionTest, NativeTextWritesNoCharacterAsQuestionMark) {
  struct Case {
    const char* what;
    std::u32string units;
    std::string bytes;
  } cases[] = {
      {"just beyond U+10FFFF", {'a', 0x110000, 'b'}, "a?b"},
      {"the largest 31-bit value", {0x7FFFFFFF}, "?"},
      {"the largest 32-bit value", {0xFFFFFFFF}, "?"},
      {"a lone high surrogate", {'a', 0xD800, 'b'}, "a?b"},
      {"a lone high surrogate at the end", {'a', 0xDBFF}, "a?"},
      {"a low surrogate below the escapes", {0xDC7F}, "?"},
      {"the last surrogate", {0xDFFF}, "?"},
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    if (!UseLocale(locale)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + ": " + c.what);
      const CString text = Units(c.units);
      if (text.IsEmpty()) continue;  // not a wchar_t value here
      EXPECT_EQ(qel::ToNativeText(text), c.bytes) << Codes(text);
    }
  }
}

// An escape is a lone U+DC80..U+DCFF. Where wchar_t is 16 bits wide, a
// high surrogate before one makes a character, which is no escaped byte;
// where it is 32 bits wide, every unit is a code point and nothing pairs.
TEST_F(TextConversionTest, SurrogatePairIsOneCharacterWhereWideCharsAre16Bits) {
  struct Case {
    const char* what;
    std::u32string units;
    std::string utf8;
    std::string utf8Of32BitUnits;
    bool roundTrips;  // where wchar_t is 16 bits wide
  } cases[] = {
      {"U+1F480", {0xD83D, 0xDC80}, "\xf0\x9f\x92\x80", "\xef\xbf\xbd\x80", true},
      {"U+100E9", {0xD800, 0xDCE9}, "\xf0\x90\x83\xa9", "\xef\xbf\xbd\xe9", true},
      {"a lone escape after a pair", {0xD83D, 0xDE00, 0xDC80}, "\xf0\x9f\x98\x80\x80",
       "\xef\xbf\xbd\xef\xbf\xbd\x80", true},
      {"an escape before a lone high surrogate", {0xDC80, 0xD83D}, "\x80\xef\xbf\xbd",
       "\x80\xef\xbf\xbd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CString text = Units(c.units);
    EXPECT_EQ(qel::ToUtf8(text), kUtf16 ? c.utf8 : c.utf8Of32BitUnits);
    if (kUtf16 && c.roundTrips) {
      EXPECT_EQ(qel::FromUtf8(c.utf8), text) << Codes(qel::FromUtf8(c.utf8));
    }
  }
  // In native text a pair is one character: one "?" where the locale lacks
  // it, and never its low half's byte.
  if (UseLocale("C")) {
    const std::string bytes = kUtf16 ? "a?b" : "a?\x80" "b";
    EXPECT_EQ(qel::ToNativeText(Units({'a', 0xD83D, 0xDC80, 'b'})), bytes);
  }
  if (UseLocale("C.UTF-8")) {
    EXPECT_EQ(qel::ToNativeText(Units({0xD83D, 0xDC80})), "?\x80");
  }
}

TEST_F(TextConversionTest, NarrowTextCutsOnlyBetweenWholeCharacters) {
  struct Case {
    const char* locale;
    const wchar_t* wide;
    size_t maxBytes;
    std::string bytes;
  } cases[] = {
      {"C.UTF-8", L"\u00e9\u00e9", 3, "\xc3\xa9"},
      {"C.UTF-8", L"\u00e9\u00e9", 4, "\xc3\xa9\xc3\xa9"},
      {"C.UTF-8", L"a\u20ac", 3, "a"},
      {"C.UTF-8", L"a\U0001F600", 4, "a"},
      {"C.UTF-8", L"a\U0001F600", 5, "a\xf0\x9f\x98\x80"},
      {"C.UTF-8", L"\u00e9", 0, ""},
      {"C", L"ab\u20acc", 3, "ab?"},
      {"C", L"a\xdce9", 2, "a\xe9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + Codes(c.wide) + std::to_string(c.maxBytes));
    if (!UseLocale(c.locale)) continue;
    EXPECT_EQ(qel::NarrowText(c.wide, c.maxBytes), c.bytes);
  }
  // Where wchar_t is 16 bits wide, a pair is not split either.
  if (kUtf16 && UseLocale("C")) {
    EXPECT_EQ(qel::NarrowText(L"a\U0001F600b", 1), "a");
    EXPECT_EQ(qel::NarrowText(L"a\U0001F600b", 2), "a?");
  }
}

}  // namespace
