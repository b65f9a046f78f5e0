/*
 * Checks qel::Respond in both directions: the tests compare the text it writes with literal text,
 * or read that text back through CRequestInterface and compare the pairs, and some do both. Inputs
 * go into a CParameterList, whose slot order decides the order of the written pairs and of the
 * keys reported left out. Fixed tables cover the code, message, values, aliasing of arguments and
 * the limit on slots. The last test instead generates short texts and works out what must come
 * back from the input pairs and the report, without literal response texts.
 */
#include <qel/keys.h>
#include <qel/response.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

// As a standard string, so that a failing check prints the text.
std::wstring Text(const CString& text) { return std::wstring(text.GetString(), text.GetLength()); }

// Borrows both strings. The tables of cases point at literals; the generated test points at
// std::wstring buffers, which have to stay alive and unchanged until the pairs are copied into a
// CParameterList.
struct Pair {
  const wchar_t* key;
  const wchar_t* value;
};

// One call of Respond checked two ways: `text` fixes the exact encoding, and `decoded` fixes what
// a reader gets from it. The code is a number here but decimal text in `decoded`, so -3 is
// expected back as "-3".
struct RespondCase {
  const char* name;
  int code;
  const wchar_t* message;
  std::vector<Pair> values;
  const wchar_t* text;          // the response text written
  std::vector<Pair> decoded;    // the pairs read back from it, in slot order
};

TEST(RespondTest, WritesTheCodeTheMessageAndTheValuesAndReturnsTheCode) {
  const std::wstring kCode = QEL_PLUGIN_RESPONSE_RETURN_CODE;
  const std::wstring kMessage = QEL_PLUGIN_RESPONSE_MESSAGE;
  const std::vector<RespondCase> cases = {
      {"code and message alone", 0, L"done", {},
       L"Hello@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=done",
       {{QEL_PLUGIN_RESPONSE_RETURN_CODE, L"0"}, {QEL_PLUGIN_RESPONSE_MESSAGE, L"done"}}},
      {"a negative code and an empty message", -3, L"", {},
       L"Hello@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=-3@@@QEL_PLUGIN_RESPONSE_MESSAGE=",
       {{QEL_PLUGIN_RESPONSE_RETURN_CODE, L"-3"}, {QEL_PLUGIN_RESPONSE_MESSAGE, L""}}},
      {"the lowest code", INT_MIN, L"m", {},
       L"Hello@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=-2147483648@@@QEL_PLUGIN_RESPONSE_MESSAGE=m",
       {{QEL_PLUGIN_RESPONSE_RETURN_CODE, L"-2147483648"}, {QEL_PLUGIN_RESPONSE_MESSAGE, L"m"}}},
      {"values follow in their order", 2, L"no such file",
       {{L"EXISTS", L"no"}, {L"SIZE", L""}, {L"A", L"1"}},
       L"Hello@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=2@@@QEL_PLUGIN_RESPONSE_MESSAGE=no such file"
       L"@@@EXISTS=no@@@SIZE=@@@A=1",
       {{QEL_PLUGIN_RESPONSE_RETURN_CODE, L"2"},
        {QEL_PLUGIN_RESPONSE_MESSAGE, L"no such file"},
        {L"EXISTS", L"no"},
        {L"SIZE", L""},
        {L"A", L"1"}}},
      {"values and a message holding \"=\"", 0, L"x=1",
       {{L"Expr", L"a=b"}, {L"Eq", L"="}},
       L"Hello@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=x=1"
       L"@@@Expr=a=b@@@Eq==",
       {{QEL_PLUGIN_RESPONSE_RETURN_CODE, L"0"},
        {QEL_PLUGIN_RESPONSE_MESSAGE, L"x=1"},
        {L"Expr", L"a=b"},
        {L"Eq", L"="}}},
      // Latin-1, outside Latin-1, and a character beyond U+FFFF (a surrogate
      // pair where wchar_t has 16 bits).
      {"non-ASCII text", 1, L"gr\u00fc\u00dfe \u221e",
       {{L"NAME", L"\u6f22\u5b57 \U0001F600"}, {L"\u00c9T\u00c9", L"\uff3c"}},
       L"Hello@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=1@@@QEL_PLUGIN_RESPONSE_MESSAGE=gr\u00fc\u00dfe "
       L"\u221e@@@NAME=\u6f22\u5b57 \U0001F600@@@\u00c9T\u00c9=\uff3c",
       {{QEL_PLUGIN_RESPONSE_RETURN_CODE, L"1"},
        {QEL_PLUGIN_RESPONSE_MESSAGE, L"gr\u00fc\u00dfe \u221e"},
        {L"NAME", L"\u6f22\u5b57 \U0001F600"},
        {L"\u00c9T\u00c9", L"\uff3c"}}},
      // The code returned is the code written: values cannot tell another.
      {"values under the answer keys are left out", 4, L"four",
       {{QEL_PLUGIN_RESPONSE_RETURN_CODE, L"0"}, {L"X", L"y"},
        {QEL_PLUGIN_RESPONSE_MESSAGE, L"other"}},
       L"Hello@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=4@@@QEL_PLUGIN_RESPONSE_MESSAGE=four@@@X=y",
       {{QEL_PLUGIN_RESPONSE_RETURN_CODE, L"4"},
        {QEL_PLUGIN_RESPONSE_MESSAGE, L"four"},
        {L"X", L"y"}}},
  };
  // The request carries parameters of its own, Name and File, and no expected text holds them:
  // Respond takes nothing but the service name from the request.
  const CRequestInterface request(L"Hello@@@Name=World@@@File=x.txt");
  for (const RespondCase& c : cases) {
    SCOPED_TRACE(c.name);
    CParameterList values;
    for (const Pair& pair : c.values) ASSERT_EQ(values.SetParameter(pair.key, pair.value), 0);
    // Starts out non-empty to show that Respond replaces the text. Were the response appended, the
    // comparison with the expected text would fail at its first characters.
    CString text = L"the request text, replaced";
    EXPECT_EQ(qel::Respond(text, request, c.code, c.message, values), c.code);
    EXPECT_EQ(Text(text), c.text);

    // Decoding with the request class works because a response has the same shape as a request: a
    // service name, then key=value pairs, each after "@@@".
    const CRequestInterface response(text);
    EXPECT_EQ(Text(response.GetServiceName()), L"Hello");
    // Fatal on purpose, since the loop below uses the size of `decoded` to index the response's
    // slots. It ends the whole test, so later cases do not run after a wrong count.
    ASSERT_EQ(response.GetParameterCount(), static_cast<int>(c.decoded.size()));
    for (size_t i = 0; i < c.decoded.size(); ++i) {
      EXPECT_EQ(Text(response.GetKeyAt(static_cast<int>(i))), c.decoded[i].key);
      EXPECT_EQ(Text(response.GetValueAt(static_cast<int>(i))), c.decoded[i].value);
    }
  }
}

// Covers arguments that share storage with the output. Respond builds the response in a separate
// string and moves it into `text` after its last read of the message, so passing `text` as the
// message as well is allowed.
TEST(RespondTest, WithoutValuesAndFromTheRequestItself) {
  CString text = L"Hello@@@Name=World";
  const CRequestInterface request(text);
  EXPECT_EQ(qel::Respond(text, request, 7, L"seven"), 7);
  EXPECT_EQ(Text(text),
            L"Hello@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=7@@@QEL_PLUGIN_RESPONSE_MESSAGE=seven");
  // The text itself as the message, the request as the values.
  text = L"Hello=x";
  // "Hello=x" holds no separator, so the whole of it is the service name, "=" included, and it
  // appears twice in the result: as the name and as the message. From the values only the pair A=b
  // is taken; their service name "S" is not written.
  EXPECT_EQ(qel::Respond(text, CRequestInterface(text), 1, text, CRequestInterface(L"S@@@A=b")),
            1);
  EXPECT_EQ(Text(text),
            L"Hello=x@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=1@@@QEL_PLUGIN_RESPONSE_MESSAGE=Hello=x"
            L"@@@A=b");
}

// A full table of values cannot crowd out the code or the message.
TEST(RespondTest, CodeAndMessageOutlastAFullTableOfValues) {
  CParameterList values;
  // Keys are the decimal numbers 0 to 99 in slot order, so a key read back from the response tells
  // which input slot it came from.
  for (int i = 0; i < CParameterList::kCapacity; ++i) {
    ASSERT_EQ(values.SetParameter(qel::DecimalText(i), L"v"), 0);
  }
  CString text;
  EXPECT_EQ(qel::Respond(text, CRequestInterface(L"Echo"), 3, L"full", values), 3);
  const CRequestInterface response(text);
  EXPECT_EQ(response.GetParameterCount(), CParameterList::kCapacity);
  CString value;
  EXPECT_EQ(response.GetParameter(QEL_PLUGIN_RESPONSE_RETURN_CODE, value), 0);
  EXPECT_EQ(Text(value), L"3");
  EXPECT_EQ(response.GetParameter(QEL_PLUGIN_RESPONSE_MESSAGE, value), 0);
  EXPECT_EQ(Text(value), L"full");
  // Code and message take slots 0 and 1, so input slot n lands in response slot n + 2. The last
  // response slot, 99, therefore holds key "97", and the values 98 and 99 are the ones that found
  // no room.
  EXPECT_EQ(Text(response.GetKeyAt(CParameterList::kCapacity - 1)), L"97");
}

// The 98 slots go to values that can be carried: one left out makes room
// for the next, and a value ending in "@" fits in the last slot.
TEST(RespondTest, ValuesLeftOutTakeNoSlot) {
  // Each case still yields 98 written values. With 100 values and A96 = "x@", 96 values are
  // already written when A96 is reached; it would be the 97th, not the last, so it is skipped. A97
  // and A98 then fill the table and A99 is left over. With A97 = "x@" instead, 97 are written
  // before it, so it takes the 98th slot and is kept.
  struct Case {
    const char* name;
    int count;                  // values A0, A1, ... with the value "v"
    std::vector<Pair> changed;  // but for these
    std::vector<const wchar_t*> leftOut;
  } cases[] = {
      {"the first value ends in @", 99, {{L"A0", L"x@"}}, {L"A0"}},
      {"two values of a full table cannot be carried", 100, {{L"A0", L"x@@@y"}, {L"A1", L"@"}},
       {L"A0", L"A1"}},
      {"a value ending in @ in the last slot", 99, {{L"A97", L"x@"}}, {L"A98"}},
      {"a value ending in @ before the last slot", 100, {{L"A96", L"x@"}}, {L"A96", L"A99"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CParameterList values;
    for (int i = 0; i < c.count; ++i) {
      ASSERT_EQ(values.SetParameter(L"A" + qel::DecimalText(i), L"v"), 0);
    }
    // Sets keys that are in the table already. The cases rely on this replacing the value while
    // the key keeps its slot, since both the expected report and the position of the "@" value
    // depend on slot order.
    for (const Pair& pair : c.changed) ASSERT_EQ(values.SetParameter(pair.key, pair.value), 0);
    CString text;
    std::vector<CString> leftOut;
    qel::Respond(text, CRequestInterface(L"S"), 0, L"m", values, &leftOut);
    std::vector<std::wstring> reported;
    for (const CString& key : leftOut) reported.push_back(Text(key));
    EXPECT_EQ(reported, std::vector<std::wstring>(c.leftOut.begin(), c.leftOut.end()));
    // Every value not reported reads back whole.
    const CRequestInterface response(text);
    // Holds for each case: 98 values plus the code and the message. A lower count would mean that
    // a value left out had used up a slot.
    EXPECT_EQ(response.GetParameterCount(), CParameterList::kCapacity);
    for (int i = 0; i < values.GetParameterCount(); ++i) {
      const std::wstring key = Text(values.GetKeyAt(i));
      if (std::find(reported.begin(), reported.end(), key) != reported.end()) continue;
      CString value;
      EXPECT_EQ(response.GetParameter(values.GetKeyAt(i), value), 0) << key.size();
      EXPECT_EQ(Text(value), Text(values.GetValueAt(i)));
    }
  }
}

// `leftOut` is compared in order: the message's key first if the message was dropped, then the
// keys of dropped values by slot. A dropped service name is not reported and shows only in `text`,
// which then begins with the separator.
struct LeftOutCase {
  const char* name;
  const wchar_t* serviceName;
  const wchar_t* message;
  std::vector<Pair> values;
  const wchar_t* text;                  // the response text written
  std::vector<const wchar_t*> leftOut;  // the keys reported left out
};

// The text has no escape for its separator: what would come back as another
// pair, or cut short, is left out and reported, never written.
TEST(RespondTest, LeavesOutAndReportsWhatWouldReadBackAsSomethingElse) {
  // Position decides about "@". Written before another pair, "end@" would give "end@@@@C=z", where
  // the decoder takes the extra "@" into the separator and returns "end". As the last pair nothing
  // follows it, so it is kept. A key may end in "@", because "=" comes between it and any
  // separator, but may not begin with one.
  const std::vector<LeftOutCase> cases = {
      {"a value holding the separator would forge a pair", L"S", L"m",
       {{L"A", L"x@@@B=y"}, {L"C", L"z"}},
       L"S@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=m@@@C=z",
       {L"A"}},
      {"a value ending in @ before another pair would lose it", L"S", L"m",
       {{L"A", L"end@"}, {L"B", L"@@"}, {L"C", L"z"}},
       L"S@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=m@@@C=z",
       {L"A", L"B"}},
      {"a value ending in @ is carried as the last pair", L"S", L"m",
       {{L"A", L"a"}, {L"B", L"end@@"}},
       L"S@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=m@@@A=a@@@B=end@@",
       {}},
      {"a value ending in @ stays last when a later pair is left out", L"S", L"m",
       {{L"A", L"end@"}, {L"B", L"x@@@y"}},
       L"S@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=m@@@A=end@",
       {L"B"}},
      {"keys that would read back as other keys", L"S", L"m",
       {{L"@A", L"1"}, {L"K=V", L"2"}, {L"A@@@B", L"3"}, {L"A@", L"4"}, {L"@", L"5"}},
       L"S@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=m@@@A@=4",
       {L"@A", L"K=V", L"A@@@B", L"@"}},
      {"a message holding the separator", L"S", L"x@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0",
       {{L"A", L"a"}},
       L"S@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@A=a",
       {QEL_PLUGIN_RESPONSE_MESSAGE}},
      {"a message ending in @ before a value", L"S", L"mail me@", {{L"A", L"a"}},
       L"S@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@A=a", {QEL_PLUGIN_RESPONSE_MESSAGE}},
      {"a message ending in @ as the last pair", L"S", L"mail me@", {},
       L"S@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=mail me@", {}},
      {"answer keys among the values, reported in their order", L"S", L"m",
       {{L"A", L"a"}, {QEL_PLUGIN_RESPONSE_MESSAGE, L"other"},
        {QEL_PLUGIN_RESPONSE_RETURN_CODE, L"9"}},
       L"S@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=m@@@A=a",
       {QEL_PLUGIN_RESPONSE_MESSAGE, QEL_PLUGIN_RESPONSE_RETURN_CODE}},
      {"a service name ending in @ would take the code's key", L"S@", L"m", {},
       L"@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=m", {}},
      {"values holding \"=\", \"@\" and \"@@\" inside are carried", L"S@x", L"@m@@m",
       {{L"A@@B", L"@x=@@y"}, {L"B", L"="}},
       L"S@x@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=@m@@m"
       L"@@@A@@B=@x=@@y@@@B==",
       {}},
  };
  for (const LeftOutCase& c : cases) {
    SCOPED_TRACE(c.name);
    CRequestInterface request;
    // The name is set directly instead of being parsed from a request text, so that names such as
    // "S@" reach Respond exactly as the case spells them.
    request.SetServiceName(c.serviceName);
    CParameterList values;
    for (const Pair& pair : c.values) ASSERT_EQ(values.SetParameter(pair.key, pair.value), 0);
    CString text;
    std::vector<CString> leftOut;
    EXPECT_EQ(qel::Respond(text, request, 0, c.message, values, &leftOut), 0);
    EXPECT_EQ(Text(text), c.text);
    std::vector<std::wstring> reported;
    for (const CString& key : leftOut) reported.push_back(Text(key));
    EXPECT_EQ(reported, std::vector<std::wstring>(c.leftOut.begin(), c.leftOut.end()));
  }
}

// Every pair of every small text over "a", "@" and "=" is either read back
// exactly as given or reported left out; the code always reads back.
TEST(RespondTest, EveryPairReadsBackAsWrittenOrIsReportedLeftOut) {
  // Grows the list by length: each round extends the texts of the previous length, found between
  // `begin` and `end`, by each of the three characters. `end` is taken before the round because
  // the list grows during it. Lengths 0 to 4 give 1 + 3 + 9 + 27 + 81 = 121 texts.
  std::vector<std::wstring> texts = {L""};
  for (size_t begin = 0, length = 1; length <= 4; ++length) {
    const size_t end = texts.size();
    for (size_t i = begin; i < end; ++i) {
      for (const wchar_t ch : {L'a', L'@', L'='}) texts.push_back(texts[i] + ch);
    }
    begin = end;
  }
  const CRequestInterface request(L"Svc");
  for (const std::wstring& first : texts) {
    // The second pair decides the fate of the first. "a@" is a value that fits only in last place,
    // "@a" cannot be a key, which can leave the first pair as the last one, and "a" can be carried
    // anywhere.
    for (const std::wstring& second :
         {std::wstring(L"a@"), std::wstring(L"@a"), std::wstring(L"a")}) {
      // `first` as a message, as the first pair's key and value; then a
      // second pair after it.
      const std::vector<std::vector<Pair>> tables = {
          {{L"K", first.c_str()}, {second.c_str(), second.c_str()}},
          {{first.c_str(), L"v"}, {L"L", second.c_str()}},
      };
      for (const std::vector<Pair>& table : tables) {
        SCOPED_TRACE(testing::Message()
                     << "first [" << std::string(first.begin(), first.end()) << "], second ["
                     << std::string(second.begin(), second.end()) << "]");
        CParameterList values;
        // The result is not checked, as `first` may be empty and serve as a key. The expectations
        // below are built from what `values` really holds, so they stay right whether or not the
        // table accepts such a pair.
        for (const Pair& pair : table) values.SetParameter(pair.key, pair.value);
        CString text;
        std::vector<CString> leftOut;
        qel::Respond(text, request, 5, first.c_str(), values, &leftOut);
        const CRequestInterface response(text);
        CString value;
        ASSERT_EQ(response.GetParameter(QEL_PLUGIN_RESPONSE_RETURN_CODE, value), 0);
        EXPECT_EQ(Text(value), L"5");
        EXPECT_EQ(Text(response.GetServiceName()), L"Svc");

        // Begins as everything given to Respond, in the order it is written; the reported keys are
        // then removed. For first "a@" and second "a", the table with K reports the message and K,
        // which leaves the code and a=a.
        std::vector<std::pair<std::wstring, std::wstring>> expected = {
            {QEL_PLUGIN_RESPONSE_RETURN_CODE, L"5"}, {QEL_PLUGIN_RESPONSE_MESSAGE, first}};
        for (int i = 0; i < values.GetParameterCount(); ++i) {
          expected.emplace_back(Text(values.GetKeyAt(i)), Text(values.GetValueAt(i)));
        }
        for (const CString& key : leftOut) {
          // The search starts after the code's pair, so a report naming the code finds no match
          // and fails: the code may never be left out. Keys are distinct within each table, so the
          // first match is the right one.
          const auto gone = std::find_if(expected.begin() + 1, expected.end(),
                                         [&](const auto& pair) { return pair.first == Text(key); });
          // Has to be fatal, because erasing the end iterator is undefined behaviour.
          ASSERT_NE(gone, expected.end()) << "reported a key it was not given";
          expected.erase(gone);
        }
        std::vector<std::pair<std::wstring, std::wstring>> decoded;
        for (int i = 0; i < response.GetParameterCount(); ++i) {
          decoded.emplace_back(Text(response.GetKeyAt(i)), Text(response.GetValueAt(i)));
        }
        const std::wstring written = Text(text);
        // Compares keys, values, order and count at once, so a forged extra pair fails as surely
        // as a value cut short. Copying the text to char one by one for the failure message loses
        // nothing, as these texts are pure ASCII.
        EXPECT_EQ(decoded, expected)
            << "response text: " << std::string(written.begin(), written.end());
      }
    }
  }
}

}  // namespace
