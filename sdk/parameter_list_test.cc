/*
 * Checks the pair table on its own: what a store returns, which slot the pair gets, and what
 * reads, the count and the joined text show afterwards. Values start as "stale" before reads that
 * should clear or replace them, so a read that left its output alone would be noticed. The cases
 * go from a new table through replaced and empty keys to one with no free slot.
 */
#include <qel/parameter_list.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// As a standard string, so that a failing check prints the text.
std::wstring Text(const CString& text) { return std::wstring(text.GetString(), text.GetLength()); }

// Holds bare pointers, which suits the string literals of the cases; the text of a temporary
// string would be gone before the loop reads it.
struct Pair {
  const wchar_t* key;
  const wchar_t* value;
};

TEST(ParameterListTest, NewTableIsEmpty) {
  CParameterList table;
  EXPECT_EQ(table.GetParameterCount(), 0);
  EXPECT_TRUE(table.GetParametersText().IsEmpty());
  EXPECT_EQ(Text(table.GetSeparator()), L"@@@");
  CString value = L"stale";
  EXPECT_EQ(table.GetParameter(L"Mode", value), 1);
  EXPECT_TRUE(value.IsEmpty());
}

// `count` and `text` describe the table after the last store. Storing Mode, Target and Mode again
// gives "Mode=fast@@@Target=disk" with a count of 2, because the third store finds its key in slot
// 0.
struct StoreCase {
  const char* name;
  std::vector<Pair> stores;  // each returns 0
  int count;
  const wchar_t* text;
  std::vector<Pair> reads;  // each present with this value
};

TEST(ParameterListTest, StoresAndReadsPairs) {
  const std::vector<StoreCase> cases = {
      {"one pair", {{L"Mode", L"full"}}, 1, L"Mode=full", {{L"Mode", L"full"}}},
      {"a key stored twice keeps its slot and the last value",
       {{L"Mode", L"full"}, {L"Target", L"disk"}, {L"Mode", L"fast"}},
       2,
       L"Mode=fast@@@Target=disk",
       {{L"Mode", L"fast"}, {L"Target", L"disk"}}},
      {"case makes different keys",
       {{L"Mode", L"full"}, {L"mode", L"fast"}},
       2,
       L"Mode=full@@@mode=fast",
       {{L"Mode", L"full"}, {L"mode", L"fast"}}},
      {"an empty value is a pair",
       {{L"Mode", L"full"}, {L"Target", L""}},
       2,
       L"Mode=full@@@Target=",
       {{L"Mode", L"full"}, {L"Target", L""}}},
      {"the empty key fills no slot",
       {{L"", L"lost"}, {L"Mode", L"full"}, {L"", L"lost again"}, {L"Target", L"disk"}},
       2,
       L"Mode=full@@@Target=disk",
       {{L"Mode", L"full"}, {L"Target", L"disk"}}},
      {"keys and values are taken whole",
       {{L" Mode ", L" full "}, {L"Mode", L"a=b"}},
       2,
       L" Mode = full @@@Mode=a=b",
       {{L" Mode ", L" full "}, {L"Mode", L"a=b"}}},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    CParameterList table;
    for (const Pair& pair : c.stores) EXPECT_EQ(table.SetParameter(pair.key, pair.value), 0);
    EXPECT_EQ(table.GetParameterCount(), c.count);
    EXPECT_EQ(Text(table.GetParametersText()), c.text);
    for (const Pair& pair : c.reads) {
      CString value = L"stale";
      EXPECT_EQ(table.GetParameter(pair.key, value), 0) << pair.key;
      EXPECT_EQ(Text(value), pair.value);
    }
  }
}

// The store puts "lost" beside a key that stays empty, and GetParameter ends its loop at an empty
// key before comparing it, so the value cannot be reached.
TEST(ParameterListTest, EmptyKeyIsNeverReadBack) {
  CParameterList table;
  table.SetParameter(L"", L"lost");
  CString value = L"stale";
  EXPECT_EQ(table.GetParameter(L"", value), 1);
  EXPECT_TRUE(value.IsEmpty());
}

TEST(ParameterListTest, HoldsExactlyOneHundredPairs) {
  CParameterList table;
  CString full_text;
  for (int i = 0; i < CParameterList::kCapacity; ++i) {
    CString key;
    key.Format(L"Key%d", i);
    ASSERT_EQ(table.SetParameter(key, L"v"), 0) << i;
    // The separator stands only between pairs, as in GetParametersText, so the first pair gets
    // none.
    if (i > 0) full_text += L"@@@";
    full_text += key + L"=v";
  }
  // The literal pins the capacity itself; comparing with kCapacity would accept any size.
  ASSERT_EQ(table.GetParameterCount(), 100);

  // With no free slot left, neither a new key nor the empty one finds a place, and the loop runs
  // out to return 1. The empty key returns 0 only while a slot is free.
  EXPECT_EQ(table.SetParameter(L"Key100", L"v"), 1);
  EXPECT_EQ(table.SetParameter(L"", L"v"), 1);
  EXPECT_EQ(table.GetParameterCount(), 100);
  EXPECT_EQ(Text(table.GetParametersText()), Text(full_text));
  CString value = L"stale";
  EXPECT_EQ(table.GetParameter(L"Key100", value), 1);
  EXPECT_TRUE(value.IsEmpty());

  // A key already present is still replaced in place.
  EXPECT_EQ(table.SetParameter(L"Key99", L"last"), 0);
  EXPECT_EQ(table.GetParameter(L"Key99", value), 0);
  EXPECT_EQ(Text(value), L"last");
  EXPECT_EQ(table.GetParameterCount(), 100);
}

}  // namespace
