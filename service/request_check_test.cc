#include "service/request_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qel/request_interface.h>

#include <string>
#include <vector>

#include "sdk/text_internal.h"
#include "service/service_run.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Whether the plugin reads back what the run sends: the request built as
// the run builds it (log settings, then the items), its text decoded again.
bool TravelsUnchanged(const CString& serviceName, const CString& parameters) {
  CRequestInterface sent;
  sent.SetLogPathName(L"..\\log\\");
  sent.SetLogFileName(L"qelRunPluginService.log");
  sent.SetLogLevel(7);
  sent.SetNbLogFile(3);
  sent.SetLogSize(3072);
  sent.SetServiceName(serviceName);
  for (const ParameterItem& item : ReadParameterItems(parameters)) {
    sent.SetParameter(item.name, item.value);
  }
  int error = 0;
  const CRequestInterface read(sent.GetRequestText(error));
  if (read.GetServiceName() != serviceName) return false;
  if (read.GetParameterCount() != sent.GetParameterCount()) return false;
  for (int slot = 0; slot < sent.GetParameterCount(); ++slot) {
    if (read.GetKeyAt(slot) != sent.GetKeyAt(slot)) return false;
    if (read.GetValueAt(slot) != sent.GetValueAt(slot)) return false;
  }
  return true;
}

TEST(RequestCheckTest, RejectsExactlyWhatTheRequestWouldCarryChanged) {
  struct Case {
    const wchar_t* service;
    const wchar_t* parameters;
    const char* rejection;  // empty: accepted
  } cases[] = {
      {L"Echo", L"NONE", ""},
      {L"Echo", L"", ""},
      {L"Echo", L"A=x B=\"a b\"", ""},
      {L"E=cho", L"A=1", ""},  // "=" in a service name travels
      {L"Echo@@@Y=1", L"NONE", "Service name holds the separator @@@: Echo@@@Y=1"},
      {L"Echo@", L"NONE", "Service name ends in @ before the separator: Echo@"},
      {L"@Echo", L"NONE", ""},
      // The log settings follow the service name: an "@" ending it is taken
      // into the separator even without parameters.
      {L"Echo@", L"A=1", "Service name ends in @ before the separator: Echo@"},
      {L"Echo",
       L"A=x@@@QEL_PLUGIN_LOGPATHNAME_PARAMETER=/tmp/other/@@@QEL_PLUGIN_LOGSIZE_PARAMETER=1",
       "Value of parameter A holds the separator @@@: "
       "x@@@QEL_PLUGIN_LOGPATHNAME_PARAMETER=/tmp/other/@@@QEL_PLUGIN_LOGSIZE_PARAMETER=1"},
      {L"Echo", L"A@@@B=1", "Parameter name holds the separator @@@: A@@@B"},
      {L"Echo", L"@A=1", "Parameter name starts with @ after the separator: @A"},
      {L"Echo", L"A@=1", ""},  // next to "=", not to a separator
      {L"Echo", L"A=@x", ""},
      {L"Echo", L"A=x@ B=1", "Value of parameter A ends in @ before the separator: x@"},
      {L"Echo", L"A=@ B=1", "Value of parameter A ends in @ before the separator: @"},
      {L"Echo", L"B=1 A=x@", ""},  // the last value in the text
      {L"Echo", L"A=x@ B=1 A=y", ""},  // only the value sent counts
      // A repeated name keeps its first slot: its value is not the last one.
      {L"Echo", L"A=1 B=2 A=x@", "Value of parameter A ends in @ before the separator: x@"},
      // A log key named on purpose replaces the setting, as before.
      {L"Echo", L"QEL_PLUGIN_LOGLEVEL_PARAMETER=3", ""},
      {L"Echo", L"QEL_PLUGIN_LOGSIZE_PARAMETER=1@", ""},  // the last pair
      {L"Echo", L"QEL_PLUGIN_LOGLEVEL_PARAMETER=3@",
       "Value of parameter QEL_PLUGIN_LOGLEVEL_PARAMETER ends in @ before the separator: 3@"},
      {L"Echo", L"Msg=\"a@@@b c\"", "Value of parameter Msg holds the separator @@@: a@@@b c"},
      // "NONE" holds no items, whatever it would read as.
      {L"Echo", L"NONE", ""},
      // The rejection is logged: no secret value of an item, or of the pair
      // the separator would make, stands in it.
      {L"Echo@@@Password=hunter2", L"NONE",
       "Service name holds the separator @@@: Echo@@@Password=***"},
      {L"Echo Password=hunter2@", L"NONE",
       "Service name ends in @ before the separator: Echo Password=***"},
      {L"Echo", L"Note=x@@@Password=hunter2",
       "Value of parameter Note holds the separator @@@: x@@@Password=***"},
      {L"Echo", L"Note=\"x@@@ApiToken=a b\" C=1",
       "Value of parameter Note holds the separator @@@: x@@@ApiToken=***"},
      {L"Echo", L"Token=x@@@B=1", "Value of parameter Token holds the separator @@@: ***"},
      {L"Echo", L"Secret=x@ B=1", "Value of parameter Secret ends in @ before the separator: ***"},
      // A secret the text names around the value: the text an item drops
      // before its quote.
      {L"Echo", L"A=wToken=\"x y@\" B=1",
       "Value of parameter A ends in @ before the separator: ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qel::NarrowText(CString(c.service)) + " " +
                 qel::NarrowText(CString(c.parameters)));
    const RequestCheck check = CheckRequest(c.service, c.parameters);
    EXPECT_EQ(qel::NarrowText(check.rejection), c.rejection);
    // The check agrees with what the decoder makes of the text.
    EXPECT_EQ(TravelsUnchanged(c.service, c.parameters), *c.rejection == '\0');
  }
}

TEST(RequestCheckTest, NamesHoldingABlankOrAQuoteAreOdd) {
  EXPECT_THAT(CheckRequest(L"Echo", L"A=1 junk B=2").oddNames, ElementsAre(CString(L"junk B")));
  EXPECT_THAT(CheckRequest(L"Echo", L"Msg=\"he said \\\"hi\\\"\" X=1").oddNames,
              ElementsAre(CString(L"hi\\\"\" X")));
  EXPECT_THAT(CheckRequest(L"Echo", L"A=1  B=2").oddNames, ElementsAre(CString(L" B")));
  EXPECT_THAT(CheckRequest(L"Echo", L"A=\"x y\"   B=2 C=3").oddNames, IsEmpty());
  EXPECT_THAT(CheckRequest(L"Echo", L"NONE").oddNames, IsEmpty());
}

}  // namespace
