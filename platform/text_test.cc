#include <qel/text.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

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

}  // namespace
