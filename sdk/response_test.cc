#include <qel/keys.h>
#include <qel/response.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// As a standard string, so that a failing check prints the text.
std::wstring Text(const CString& text) { return std::wstring(text.GetString(), text.GetLength()); }

struct Pair {
  const wchar_t* key;
  const wchar_t* value;
};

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
  const CRequestInterface request(L"Hello@@@Name=World@@@File=x.txt");
  for (const RespondCase& c : cases) {
    SCOPED_TRACE(c.name);
    CParameterList values;
    for (const Pair& pair : c.values) ASSERT_EQ(values.SetParameter(pair.key, pair.value), 0);
    CString text = L"the request text, replaced";
    EXPECT_EQ(qel::Respond(text, request, c.code, c.message, values), c.code);
    EXPECT_EQ(Text(text), c.text);

    const CRequestInterface response(text);
    EXPECT_EQ(Text(response.GetServiceName()), L"Hello");
    ASSERT_EQ(response.GetParameterCount(), static_cast<int>(c.decoded.size()));
    for (size_t i = 0; i < c.decoded.size(); ++i) {
      EXPECT_EQ(Text(response.GetKeyAt(static_cast<int>(i))), c.decoded[i].key);
      EXPECT_EQ(Text(response.GetValueAt(static_cast<int>(i))), c.decoded[i].value);
    }
  }
}

TEST(RespondTest, WithoutValuesAndFromTheRequestItself) {
  CString text = L"Hello@@@Name=World";
  const CRequestInterface request(text);
  EXPECT_EQ(qel::Respond(text, request, 7, L"seven"), 7);
  EXPECT_EQ(Text(text),
            L"Hello@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=7@@@QEL_PLUGIN_RESPONSE_MESSAGE=seven");
}

// A full table of values cannot crowd out the code or the message.
TEST(RespondTest, CodeAndMessageOutlastAFullTableOfValues) {
  CParameterList values;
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
  EXPECT_EQ(Text(response.GetKeyAt(CParameterList::kCapacity - 1)), L"97");
}

}  // namespace
