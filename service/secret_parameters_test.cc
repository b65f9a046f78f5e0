#include "service/secret_parameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/text_internal.h"

namespace qel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SecretParametersTest : public ::testing::Test {
 protected:
  void TearDown() override { SetSecretParameterNames(L""); }
};

TEST_F(SecretParametersTest, NamesHoldingASecretWordInAnyCase) {
  EXPECT_THAT(SetSecretParameterNames(L" Pin , ,api_key,"), IsEmpty());
  struct Case {
    const wchar_t* name;
    bool secret;
  } cases[] = {
      {L"Password", true}, {L"DB_PASSWD", true},   {L"client_secret", true},
      {L"ApiToken", true}, {L"tokenizer", true},   {L"PassPhrase", false},
      {L"Name", false},    {L"", false},
      // The operator's names: whole names, any case, blanks around ignored.
      {L"pin", true},      {L"PIN", true},         {L"Pinned", false},
      {L"API_KEY", true},  {L"api", false},
      // Only a to z fold: no look-alike of another alphabet matches.
      {L"PASSWORD\u0131", true}, {L"P\u0130N", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NarrowText(c.name));
    EXPECT_EQ(IsSecretParameter(c.name), c.secret);
  }
  SetSecretParameterNames(L"");
  EXPECT_FALSE(IsSecretParameter(L"Pin"));
}

// However the operator joined the names, each is one: a separator that
// stayed in a name would leave its parameter's value in the log.
TEST_F(SecretParametersTest, OperatorNamesAreSeparatedByAnyPunctuationOrSpaceTheyMayHold) {
  struct Case {
    const wchar_t* list;
    std::vector<int> holdingEquals;
  } cases[] = {
      {L"Foo,Pin", {}},       {L"Foo;Pin", {}},          {L"Foo Pin", {}},
      {L"Foo,\tPin", {}},     {L"Foo\r\nPin\r", {}},     {L"Foo,\nPin", {}},
      {L"\u0085Foo\u009FPin", {}}, {L"\x7f Foo ;; Pin,", {}},
      // A name that holds "=" matches none: where it stands is told.
      {L"Foo;Pin;Pin=1", {3}}, {L"X=1 Foo Pin A=b=c", {1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NarrowText(c.list));
    EXPECT_EQ(SetSecretParameterNames(c.list), c.holdingEquals);
    for (const wchar_t* name : {L"foo", L"PIN"}) EXPECT_TRUE(IsSecretParameter(name)) << name;
    for (const wchar_t* name : {L"Foo Pin", L"Foo;Pin", L"Pin\r", L"Pin=1", L"X"}) {
      EXPECT_FALSE(IsSecretParameter(name)) << NarrowText(name);
    }
  }
}

TEST_F(SecretParametersTest, ParametersTextKeepsEverythingButSecretValues) {
  SetSecretParameterNames(L"Pin");
  struct Case {
    const wchar_t* text;
    const wchar_t* logged;
  } cases[] = {
      {L"Name=World", L"Name=World"},
      {L"NONE", L"NONE"},
      {L"Password", L"Password"},  // no item
      {L"Password=hunter2", L"Password=***"},
      {L"Name=World Password=hunter2 Level=3", L"Name=World Password=*** Level=3"},
      {L"A=1 Pin=1234 ApiToken=\"two words\" B=2", L"A=1 Pin=*** ApiToken=*** B=2"},
      // The text the item drops before its quote, and the quotes, go too.
      {L"Secret=x\"a b\" C=3", L"Secret=*** C=3"},
      // An unclosed quote runs to the end: all of it is the value's.
      {L"Token=\"open secret C=3", L"Token=***"},
      {L"Password=\"quoted\"", L"Password=***"},
      {L"Password= Name=x", L"Password=*** Name=x"},
      {L"Password=a=b", L"Password=***"},
      {L"Password=1 Password=2", L"Password=*** Password=***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NarrowText(c.text));
    EXPECT_EQ(MaskSecretValues(c.text), CString(c.logged));
  }
}

TEST_F(SecretParametersTest, RequestTextKeepsEverythingButSecretValues) {
  struct Case {
    const wchar_t* text;
    const wchar_t* logged;
  } cases[] = {
      {L"Echo", L"Echo"},
      {L"Echo@@@Name=World", L"Echo@@@Name=World"},
      {L"Echo@@@QEL_PLUGIN_LOGLEVEL_PARAMETER=7@@@Password=hunter2@@@Name=World",
       L"Echo@@@QEL_PLUGIN_LOGLEVEL_PARAMETER=7@@@Password=***@@@Name=World"},
      {L"Echo@@@Name=World@@@ApiToken=a=b", L"Echo@@@Name=World@@@ApiToken=***"},
      {L"Echo@@@Secret=", L"Echo@@@Secret=***"},
      // The service name is no pair, nor is an item without "=".
      {L"Password=x@@@Token", L"Password=x@@@Token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NarrowText(c.text));
    EXPECT_EQ(MaskSecretPairs(c.text), CString(c.logged));
  }
}

// A caller's text that was rejected, or is logged as the call line: the
// secret values of the items it holds and of the pairs after its separators
// are masked, whatever else it holds.
TEST_F(SecretParametersTest, CallersTextKeepsEverythingButSecretValues) {
  SetSecretParameterNames(L"Pin");
  struct Case {
    const wchar_t* text;
    const wchar_t* logged;
  } cases[] = {
      {L"", L""},
      {L"/opt/qel/bin/QelRunPluginService", L"/opt/qel/bin/QelRunPluginService"},
      {L"Echo", L"Echo"},
      {L"--password=hunter2", L"--password=***"},
      {L"--pin=1234", L"--pin=1234"},  // the operator's names are whole names
      {L"-Pin=1234", L"-Pin=1234"},
      {L"Note=x@@@Password=hunter2", L"Note=x@@@Password=***"},
      {L"Note=x@@@Pin=1234", L"Note=x@@@Pin=***"},
      {L"x@@@Pin=1234", L"x@@@Pin=***"},
      {L"Echo@@@Password=hunter2", L"Echo@@@Password=***"},
      {L"Echo@@@Name=World", L"Echo@@@Name=World"},
      {L"Pin=1234@@@A=2", L"Pin=***"},
      {L"A=1 B=x@@@Secret=s@@@C=2 D=3", L"A=1 B=x@@@Secret=***@@@C=2 D=3"},
      {L"A=1 Token=\"a b\" C=x@@@Pin=1 2", L"A=1 Token=*** C=x@@@Pin=***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NarrowText(c.text));
    EXPECT_EQ(MaskSecretsInText(c.text), CString(c.logged));
  }
}

}  // namespace
}  // namespace qel
