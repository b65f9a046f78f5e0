/*
 * Checks the string class and the narrow/wide text conversions through their results, with tables
 * of cases where positions and lengths matter. Each test builds its own strings, so they share no
 * state and can run in any order. Many cases sit on an edge: null or empty text, NULs inside a
 * string, positions outside it, a string used as its own source, and texts long enough to force
 * larger buffers.
 */
#include <qel/cstring.h>

#include <gtest/gtest.h>

#include <string>

#include "sdk/text_internal.h"

namespace {

TEST(CStringTest, IsOnePointerWideAndEmptyHoldsNoBlock) {
  static_assert(sizeof(CString) == sizeof(void*), "the plugin boundary relies on this");
  const CString empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.GetLength(), 0);
  EXPECT_STREQ(empty.GetString(), L"");
  // The casts choose between the wide and narrow constructors, which a bare nullptr would leave
  // ambiguous.
  EXPECT_EQ(CString(static_cast<const wchar_t*>(nullptr)), L"");
  EXPECT_EQ(CString(static_cast<const char*>(nullptr)), L"");
}

TEST(CStringTest, ConstructsFromNarrowAndWideText) {
  EXPECT_EQ(CString("Backup@@@Mode=full"), L"Backup@@@Mode=full");
  EXPECT_EQ(CString(L"caf\u00e9").GetLength(), 4);
  EXPECT_EQ(CString(L"abcdef", 3), L"abc");
}

TEST(CStringTest, CopiesAndAssignmentsAreIndependent) {
  CString original(L"first");
  CString copy(original);
  copy += L" changed";
  EXPECT_EQ(original, L"first");
  CString assigned;
  assigned = original;
  const CString& self = assigned;
  assigned = self;  // self-assignment keeps the text
  EXPECT_EQ(assigned, L"first");
  // The source lies in the block being replaced, so this fails if that block is freed or
  // overwritten before the copy is made.
  assigned = assigned.GetString() + 1;  // from its own characters
  EXPECT_EQ(assigned, L"irst");
  CString moved(std::move(copy));
  EXPECT_EQ(moved, L"first changed");
  EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from is empty
}

TEST(CStringTest, ComparesWholeTextExactly) {
  EXPECT_EQ(CString(L"Mode"), CString(L"Mode"));
  EXPECT_NE(CString(L"Mode"), CString(L"mode"));
  EXPECT_NE(CString(L"Mode"), CString(L"Mode "));
  EXPECT_NE(CString(L"Mo"), L"Mode");
  // A NUL inside a CString is one of its characters: a C text, which ends
  // at its first NUL, equals only a CString without one.
  struct Case {
    // Built with an explicit length where it holds a NUL, since the constructor without one would
    // stop there.
    CString text;
    const wchar_t* other;
    bool equal;
  } cases[] = {
      {CString(L"A\0B", 3), L"A", false},  {CString(L"A\0", 2), L"A", false},
      {CString(L"\0", 1), L"", false},     {CString(L"\0", 1), nullptr, false},
      {CString(L"A\0B", 3), L"A\0B", false}, {CString(L"AB", 2), L"AB", true},
      {CString(), nullptr, true},          {CString(), L"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.GetLength());
    EXPECT_EQ(c.text == c.other, c.equal);
    EXPECT_EQ(c.text != c.other, !c.equal);
    // Turning the C text into a CString cuts it at the same NUL, so both comparisons must agree.
    EXPECT_EQ(c.text == CString(c.other), c.equal);
  }
}

TEST(CStringTest, FindFromAStartPosition) {
  const CString text(L"a=b@@@c=d");
  struct Case {
    const wchar_t* needle;
    int start;
    // Counted from 0 in nine characters: "=" stands at 1 and 7, "@@@" at 3. Start 9 equals the
    // length, so nothing is left to match.
    int expected;
  } cases[] = {{L"=", 0, 1}, {L"=", 2, 7}, {L"@@@", 0, 3}, {L"@@@", 4, -1}, {L"x", 0, -1},
               {L"=", 9, -1}, {L"=", 20, -1}, {L"=", -1, -1}, {L"d", 8, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(text.Find(c.needle, c.start), c.expected) << c.needle << " from " << c.start;
    // One-character needles also go through the wchar_t overload, which must give the same answer.
    if (c.needle[1] == L'\0') {
      EXPECT_EQ(text.Find(c.needle[0], c.start), c.expected) << c.needle << " from " << c.start;
    }
  }
}

TEST(CStringTest, FindACharacterBeforeAnEnd) {
  const CString text(L"a=b@@@c=d");
  struct Case {
    int start;
    // Exclusive: the "=" at 7 is missed with end 7 and found with end 8. An end of 99 is clipped
    // to 9.
    int end;
    int expected;
  } cases[] = {{0, 9, 1}, {2, 7, -1}, {2, 8, 7}, {2, 99, 7}, {7, 7, -1}, {-1, 9, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(text.Find(L'=', c.start, c.end), c.expected) << c.start << " to " << c.end;
  }
}

TEST(CStringTest, FindSearchesPastEmbeddedNul) {
  // The NULs are at 1 and 7. "da" must fail because "d" is the last character, with no room for
  // the second.
  const CString text(L"a\0b@@@c\0d", 9);
  struct Case {
    const wchar_t* needle;
    int start;
    int expected;
  } cases[] = {{L"@@@", 0, 3}, {L"b@", 0, 2}, {L"d", 0, 8}, {L"c", 4, 6}, {L"", 4, 4},
               {L"da", 0, -1}, {L"@@@", 4, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(text.Find(c.needle, c.start), c.expected) << c.needle << " from " << c.start;
  }
  EXPECT_EQ(text.Find(L'\0', 2), 7);
}

TEST(CStringTest, MidIsClippedToTheText) {
  const CString text(L"abcdef");
  struct Case {
    // A negative start becomes 0 without shortening the count, so -2 with count 3 gives "abc" and
    // not "a".
    int start;
    int count;
    const wchar_t* expected;
  } cases[] = {{0, 3, L"abc"}, {2, 2, L"cd"}, {4, 10, L"ef"}, {6, 1, L""},
               {9, 2, L""},    {-2, 3, L"abc"}, {3, 0, L""},  {3, -1, L""}};
  for (const Case& c : cases) {
    EXPECT_EQ(text.Mid(c.start, c.count), c.expected) << c.start << "," << c.count;
  }
  EXPECT_EQ(text.Mid(3), L"def");
  EXPECT_EQ(text.Left(2), L"ab");
  EXPECT_EQ(text.Left(99), L"abcdef");
}

TEST(CStringTest, ConcatenatesIncludingItself) {
  CString text(L"ab");
  text += text;
  text += L'c';
  EXPECT_EQ(text, L"ababc");
  EXPECT_EQ(CString(L"x") + CString(L"y") + L"z", L"xyz");
  EXPECT_EQ(L"w" + CString(L"x"), L"wx");
  CString grown;
  // Ten characters at a time pass the capacity again and again; the final length and last ten
  // characters show that growth lost nothing.
  for (int i = 0; i < 1000; ++i) grown += L"0123456789";
  EXPECT_EQ(grown.GetLength(), 10000);
  EXPECT_EQ(grown.Mid(9990), L"0123456789");
}

TEST(CStringTest, FormatsWideTextAndNumbers) {
  CString line;
  line.Format(L"service updates [%d] parameters from [%ls]", -3, L"a=b");
  EXPECT_EQ(line, L"service updates [-3] parameters from [a=b]");
  // Longer than Format's first three tries, so the arguments must be read afresh for each; the
  // brackets make 5002.
  const std::wstring longValue(5000, L'v');
  line.Format(L"[%ls]", longValue.c_str());
  EXPECT_EQ(line.GetLength(), 5002);
  // Zero characters written is a success, and it must replace the long text from before.
  line.Format(L"");
  EXPECT_TRUE(line.IsEmpty());
}

TEST(TextTest, BytesTheLocaleCannotReadSurviveTheRoundTrip) {
  const char bytes[] = "caf\xc3\xa9 \xff";
  CString wide;
  // The size leaves out the array's terminator, which would otherwise be decoded as one more
  // character.
  qel::AppendDecoded(bytes, sizeof(bytes) - 1, wide);
  EXPECT_EQ(qel::NarrowText(wide), bytes);
  // Unlike an unreadable byte, a character the locale cannot write does not come back: it is
  // expected as a single "?".
  EXPECT_EQ(qel::NarrowText(L"x\u20acy"), "x?y");
}

TEST(TextTest, LongAsciiTextConvertsWholeBothWays) {
  std::string ascii;
  for (int i = 0; i < 600; ++i) ascii += static_cast<char>('a' + i % 26);
  // Starting with "x" shows that decoding appends instead of replacing, hence 601 characters.
  CString wide(L"x");
  qel::AppendDecoded(ascii.data(), ascii.size(), wide);
  EXPECT_EQ(wide.GetLength(), 601);
  EXPECT_EQ(qel::NarrowText(wide), "x" + ascii);
}

TEST(TextTest, NarrowTextStopsAtTheByteLimit) {
  EXPECT_EQ(qel::NarrowText(L"abcdef", 4), "abcd");
  // The limit counts bytes of the result, here 255 of 300.
  EXPECT_EQ(qel::NarrowText(std::wstring(300, L'a').c_str(), 255).size(), 255u);
}

}  // namespace
