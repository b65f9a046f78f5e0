#include "service/output_line_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// The process's LC_CTYPE set to `name` for the life of this object.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : previous_(std::setlocale(LC_CTYPE, nullptr)) {
    set_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~LocaleScope() { std::setlocale(LC_CTYPE, previous_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;
  bool set() const { return set_; }

 private:
  const std::string previous_;
  bool set_ = false;
};

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const char byte : bytes) {
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char value = static_cast<unsigned char>(byte);
    hex += value >= 0x20 && value < 0x7F ? std::string(1, byte)
                                         : std::string("\\x") + kDigits[value >> 4] +
                                               kDigits[value & 15];
  }
  return hex;
}

struct Case {
  const char* name;
  const char* locale;
  std::wstring text;
  std::string printed;
  bool replaced;
};

// A line of standard output holds no control for the caller's terminal: no
// line end, no escape, no 8-bit control; but text the locale cannot read
// travels whole where it is UTF-8.
TEST(OutputLineTextTest, ControlsBecomeQuestionMarksAndUtf8GoesOutWhole) {
  const Case cases[] = {
      {"plain text", "C", L"Name=World", "Name=World", false},
      {"line ends", "C", L"a\r\nb\n", "a??b?", true},
      {"escape, tab, NUL, DEL", "C", std::wstring(L"\x1b[31m\t\0\x7f", 8), "?[31m???", true},
      // Under the C locale U+0080..U+00FF are the bytes of their value.
      {"8-bit controls alone", "C", L"x\x9b" L"31mRED\x9b" L"0my\x85z", "x?31mRED?0my?z", true},
      {"UTF-8 with a byte 0x9B: U+011B", "C", L"\xc4\x9b", "\xc4\x9b", false},
      {"UTF-8 with bytes 0x80: U+203A", "C", L"a\xe2\x80\xba", "a\xe2\x80\xba", false},
      {"UTF-8 of a C1 control: U+009B", "C", L"\xc2\x9b", "\xc2?", true},
      {"a UTF-8 character cut short", "C", L"\xe2\x80x", "\xe2?x", true},
      {"an overlong form", "C", L"\xc0\x80", "\xc0?", true},
      {"Latin-1 bytes above 0x9F", "C", L"caf\xe9 \xa0\xff", "caf\xe9 \xa0\xff", false},
      // A character beyond U+FFFF (a surrogate pair where wchar_t has 16
      // bits, its second half no escape) has no form in the C locale.
      {"a character beyond U+FFFF", "C", L"\U0001F49B", "?", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocaleScope locale(c.locale);
    ASSERT_TRUE(locale.set());
    bool replaced = !c.replaced;
    EXPECT_EQ(Hex(qel::OutputLineText(CString(c.text.c_str(), static_cast<int>(c.text.size())),
                                   &replaced)),
              Hex(c.printed));
    EXPECT_EQ(replaced, c.replaced);
  }
}

#if !defined(_WIN32)
// Under a UTF-8 locale a character U+0080..U+009F is a C1 control; a byte
// the locale cannot read travels as an escape, which writes it back.
TEST(OutputLineTextTest, UnderAUtf8LocaleC1ControlsAndLoneBytesBecomeQuestionMarks) {
  const Case cases[] = {
      {"C1 controls", "C.UTF-8", L"x\x9b" L"31m\x85y", "x?31m?y", true},
      {"characters", "C.UTF-8", L"caf\xe9 \x203a \U0001F49B",
       "caf\xc3\xa9 \xe2\x80\xba \xf0\x9f\x92\x9b", false},
      {"bytes forming UTF-8", "C.UTF-8", L"\xdcc4\xdc9b", "\xc4\x9b", false},
      {"a lone byte 0x9B", "C.UTF-8", L"a\xdc9b" L"b", "a?b", true},
      {"a lone byte 0xC4", "C.UTF-8", L"\xdcc4", "\xc4", false},
      {"a line end", "C.UTF-8", L"\xe9\n", "\xc3\xa9?", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocaleScope locale(c.locale);
    if (!locale.set()) GTEST_SKIP() << "no locale " << c.locale;
    bool replaced = !c.replaced;
    EXPECT_EQ(Hex(qel::OutputLineText(c.text.c_str(), &replaced)), Hex(c.printed));
    EXPECT_EQ(replaced, c.replaced);
  }
}
#endif

}  // namespace
