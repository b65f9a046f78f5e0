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
      // A name a blank or a quote glued to what stood before it ("A=1 junk
      // Pin=2" names "junk Pin"): its last word is the operator's too.
      {L"junk Pin", true}, {L"x\"pin", true},    {L"Pin junk", false},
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
    for (const wchar_t* name : {L"Foo;Pin", L"Pin\r", L"Pin=1", L"X", L"Pin Foo2"}) {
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
    EXPECT_EQ(MaskSecretsInText(c.text), CString(c.logged));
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
      // The service name is no pair, nor is an item without "="; a
      // NAME=value anywhere is masked all the same.
      {L"Password=x@@@Token", L"Password=***@@@Token"},
      // Read as pairs, not items: a blank inside a value ends nothing.
      {L"Echo@@@db_passwd=two words@@@ApiToken=t0k@@@Pin=1234@@@Name=World",
       L"Echo@@@db_passwd=***@@@ApiToken=***@@@Pin=1234@@@Name=World"},
      {L"Echo@@@Msg=say Token=abc here@@@Name=World", L"Echo@@@Msg=say Token=*** here@@@Name=World"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NarrowText(c.text));
    EXPECT_EQ(MaskSecretPairs(c.text, L""), CString(c.logged));
  }
  // A value the parameters text gave next to a secret name, which the item
  // drops before its quote: its pair goes too, under any case of its name.
  const CString parameters = L"a=wToken=\"two words\" B=1 A=2";
  EXPECT_EQ(MaskSecretPairs(L"Echo@@@a=two words@@@B=1", parameters),
            CString(L"Echo@@@a=***@@@B=1"));
  EXPECT_EQ(MaskSecretPairs(L"Echo@@@A=2@@@B=1", parameters), CString(L"Echo@@@A=***@@@B=1"));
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
      // Any NAME=value with a secret NAME, however the text reads as items.
      {L"EchoNote=w\" A@=w\"=pin=1234@", L"EchoNote=w\" A@=w\"=pin=***"},
      {L"x\"Pin=1234 A=1", L"x\"Pin=*** A=1"},
      {L"Token@x=1 Pin=\"a b\" c", L"Token@x=*** Pin=*** c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NarrowText(c.text));
    EXPECT_EQ(MaskSecretsInText(c.text), CString(c.logged));
  }
  // Malformed texts (quotes, separators and "=" where they do not belong),
  // each secret value a marker V..Z that must not stand in what is shown.
  const wchar_t* malformed[] = {
      L"Echox_SECRET=\"V1Z\"pin=V2Z\"Note=w\" = Password=\"V3Z @@@  ApiToken=\"V4Z@@@",
      L"pin=\"V1Z pin=\"V2Z   Password=V3Z@=@b=w\"  Name=w\"=",
      L"PIN=V1Z  @@@ @@@@@@@\"Password=V2Z\"\"@Password=\"V3Z  ",
      L"ApiToken=\"V1Z=@=-xToken=V2Z ",
      L"a=\"b @@@Secret=V1Z c\" Token=V2Z",
  };
  for (const wchar_t* text : malformed) {
    SCOPED_TRACE(NarrowText(text));
    EXPECT_EQ(MaskSecretsInText(text).Find(L'V'), -1) << NarrowText(MaskSecretsInText(text));
  }
}

}  // namespace
}  // namespace qel
