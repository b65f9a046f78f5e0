/*
 * Runs ParseTimeLimit over a table of accepted texts and a table of refused ones, naming the text
 * in the trace when a case fails.
 */
#include "guard/time_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qel::guard::kMaxTimeLimitSeconds;
using qel::guard::ParseTimeLimit;

TEST(TimeLimitTest, PlainDecimalSecondsFromOneToTheMaximum) {
  struct Case {
    const wchar_t* text;
    unsigned seconds;
  } cases[] = {
      {L"", 0},  // no limit
      {L"1", 1},
      {L"30", 30},
      {L"0030", 30},
      {L"604800", 604800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.text << "]");
    // No accepted case yields 99, so a call that returned true without storing its result would
    // fail the comparison.
    unsigned seconds = 99;
    EXPECT_TRUE(ParseTimeLimit(c.text, &seconds));
    EXPECT_EQ(seconds, c.seconds);
  }
  EXPECT_EQ(kMaxTimeLimitSeconds, 604800u);
}

TEST(TimeLimitTest, AnythingElseIsRejected) {
  // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits; the parser refuses it at the seventh
  // digit, when the value reaches 4294967.
  const wchar_t* const cases[] = {
      L"0", L"00", L"-1", L"+1", L"1.5", L" 1", L"1 ", L"1x", L"x", L"0x10", L"1e3", L"\u0661",
      L"604801", L"4294967297", L"99999999999999999999999999999999", L"30s", L"\t5",
  };
  for (const wchar_t* text : cases) {
    SCOPED_TRACE(testing::Message() << "[" << text << "]");
    unsigned seconds = 99;
    EXPECT_FALSE(ParseTimeLimit(text, &seconds));
    EXPECT_EQ(seconds, 99u);  // left alone
  }
}

}  // namespace
