/*
 * Checks how wide text becomes bytes in a Windows code page, and that reading and writing native
 * text agree. The CodePageTextTest cases hand EncodeInCodePage a code page number through Encode,
 * so they run the same under any locale. The LocaleCodePageTest case sets LC_CTYPE instead and
 * goes through FromNativeText and ToNativeText, which take the code page from the C runtime; its
 * fixture restores the locale afterwards.
 */
#include "sdk/text_win32.h"

#include <qel/text.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

// The bytes of a case as the test report shows them, in hex.
std::string Hex(const std::string& bytes) {
  std::string hex;
  for (unsigned char byte : bytes) {
    // Room for two digits, the space and the terminating NUL. The loop's unsigned char keeps 0xE9
    // from being sign-extended, which would print more digits than fit.
    char digits[4];
    std::snprintf(digits, sizeof(digits), "%02X ", byte);
    hex += digits;
  }
  return hex;
}

// The default limit is the largest size_t, so a call without maxBytes is never cut.
std::string Encode(unsigned codePage, const std::wstring& text,
                   size_t maxBytes = std::string::npos) {
  return qel::text_internal::EncodeInCodePage(codePage, text.data(), text.size(), maxBytes);
}

// A character a code page lacks is "?": never a look-alike, never its
// Latin-1 byte, and a surrogate pair is one character.
TEST(CodePageTextTest, CharactersTheCodePageLacksAreQuestionMarks) {
  struct Case {
    unsigned codePage;
    const char* what;
    std::wstring text;
    std::string bytes;
  } cases[] = {
      {1252, "ASCII", L"Limit=9", "Limit=9"},
      {1252, "its own characters", L"caf\u00e9 \u20ac \u00bd", "caf\xe9 \x80 \xbd"},
      {1252, "infinity, no 8", L"Limit=\u221e", "Limit=?"},
      {1252, "fullwidth \\ / ., no ASCII", L"..\uff3cx\uff0f\uff0e", "..?x??"},
      {1252, "A with macron, no A", L"\u0100", "?"},
      {1252, "U+1F480, whose low half looks like an escape", L"\U0001F480", "?"},
      {1252, "U+100E9", L"x\U000100E9y", "x?y"},
      {1252, "escapes go out as their bytes", L"a\xdc80\xdcff", "a\x80\xff"},
      {1252, "an escape after a pair", L"\U0001F600\xdc80", "?\x80"},
      {1252, "a lone high surrogate", L"\xd83d" L"a", "?a"},
      {1252, "a lone high surrogate at the end", L"a\xd83d", "a?"},
      {1252, "a low surrogate below the escapes", L"\xdc41", "?"},
      {1251, "its own characters", L"\u0416\u0405", "\xc6\xbd"},
      {1251, "one half, no 0xBD", L"\u00bd", "?"},
      {1251, "e acute, no 0xE9", L"caf\u00e9", "caf?"},
      {1251, "infinity", L"\u221e", "?"},
      {1251, "an escape", L"\xdcbd", "\xbd"},
      {936, "its own characters", L"\u4e2d\u6587", "\xd6\xd0\xce\xc4"},
      {936, "copyright, no lead byte before A", L"\u00a9A", "?A"},
      {936, "Latin-1 before a backslash", L"\u00a9\\x", "?\\x"},
      {936, "a with macron, a pinyin letter", L"\u0101", "\xa8\xa1"},
      {936, "U+1F480", L"\U0001F480", "?"},
      {936, "an escaped lead byte", L"\xdca9" L"A", "\xa9" "A"},
      {0, "the C locale: U+0000..U+00FF as their bytes", L"caf\u00e9\u0080", "caf\xe9\x80"},
      {0, "the C locale: above U+00FF", L"\u0100\u221e\U0001F480", "???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + c.what);
    const std::string bytes = Encode(c.codePage, c.text);
    EXPECT_EQ(bytes, c.bytes) << Hex(bytes);
  }
}

TEST(CodePageTextTest, CutsOnlyBetweenWholeCharacters) {
  // Code page 936 writes U+4E2D as the two bytes D6 D0, so the whole text takes 3 bytes. With room
  // for 2, the lead byte D6 must not go out alone.
  EXPECT_EQ(Encode(936, L"a\u4e2d", 2), "a");
  EXPECT_EQ(Encode(936, L"a\u4e2d", 3), "a\xd6\xd0");
  // The character is two wide units but one "?", so "a?" fills the 2 bytes and "b" is dropped.
  // With room for 1, only "a" is left.
  EXPECT_EQ(Encode(1252, L"a\U0001F480b", 2), "a?");
  EXPECT_EQ(Encode(1252, L"a\U0001F480b", 1), "a");
}

// Sets LC_CTYPE for one test and puts the previous one back.
class LocaleCodePageTest : public ::testing::Test {
 protected:
  ~LocaleCodePageTest() override { std::setlocale(LC_CTYPE, saved_.c_str()); }

 private:
  // A null locale only asks for the current name. It is copied because a later setlocale may
  // overwrite the runtime's own string.
  const std::string saved_ = std::setlocale(LC_CTYPE, nullptr);
};

// The C runtime's locale picks the code page, and every byte read in it
// goes back out as itself: the reading and the writing agree.
TEST_F(LocaleCodePageTest, EveryByteRoundTripsInTheLocalesCodePage) {
  for (const char* locale : {"C", ".1252", ".1251", ".1253", ".936"}) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr);
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      // Each byte stands alone, so in code page 936 a lead byte comes here without its trail byte
      // and must still survive.
      const std::string bytes(1, static_cast<char>(byte));
      EXPECT_EQ(qel::ToNativeText(qel::FromNativeText(bytes)), bytes) << Hex(bytes);
    }
    // D6 D0 is one character in code page 936 and two in the single-byte ones. There E9 is a lead
    // byte too, but the space after it is no trail byte.
    const std::string text = "caf\xe9 \xd6\xd0";
    EXPECT_EQ(qel::ToNativeText(qel::FromNativeText(text)), text);
  }
  ASSERT_NE(std::setlocale(LC_CTYPE, ".1251"), nullptr);
  // In code page 1251 byte BD is U+0405. U+00BD must therefore become "?": written as its Latin-1
  // byte it would read back as U+0405.
  EXPECT_EQ(qel::ToNativeText(L"\u00bd\u0405\u221e"), "?\xbd?");
}

}  // namespace
