#include "service/secret_parameters.h"

#include <gtest/gtest.h>

#include "sdk/text_internal.h"

namespace qel {
namespace {

class SecretParametersTest : public ::testing::Test {
 protected:
  void TearDown() override { SetSecretParameterNames(L""); }
};

TEST_F(SecretParametersTest, NamesHoldingASecretWordInAnyCase) {
  SetSecretParameterNames(L" Pin , ,api key,");
  struct Case {
    const wchar_t* name;
    bool secret;
  } cases[] = {
      {L"Password", true}, {L"DB_PASSWD", true},   {L"client_secret", true},
      {L"ApiToken", true}, {L"tokenizer", true},   {L"PassPhrase", false},
      {L"Name", false},    {L"", false},
      // The operator's names: whole names, any case, blanks around ignored.
      {L"pin", true},      {L"PIN", true},         {L"Pinned", false},
      {L"API KEY", true},  {L"api", false},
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

}  // namespace
}  // namespace qel
