/*
 * Checks the request text in both directions, from text to service name and pairs and back, and
 * then the log settings that travel in it. ExpectPairs does the shared comparison: the joined text
 * shows the slot order, and a read by key shows each value. The decode cases also cover texts with
 * stray or empty items, while the round trip cases feed a built text to the decoding constructor.
 * Tests that make a logger use the fixture, whose temporary folder takes the log files.
 */
#include <qel/keys.h>
#include <qel/request_interface.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/temp_folder.h"

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// As a standard string, so that a failing check prints the text.
std::wstring Text(const CString& text) { return std::wstring(text.GetString(), text.GetLength()); }

// The table of `request` in slot order, read back key by key as well.
void ExpectPairs(const CRequestInterface& request, const Pairs& pairs) {
  std::wstring text;
  for (const auto& [key, value] : pairs) {
    // An empty text means the first pair, since each pair adds at least its "=".
    if (!text.empty()) text += L"@@@";
    text += key + L"=" + value;
    CString read = L"stale";
    EXPECT_EQ(request.GetParameter(key.c_str(), read), 0) << key;
    // Text passes the length along, so a value with a NUL inside is compared to its end.
    EXPECT_EQ(Text(read), value) << key;
  }
  EXPECT_EQ(request.GetParameterCount(), static_cast<int>(pairs.size()));
  EXPECT_EQ(Text(request.GetParametersText()), text);
}

// `text` is a std::wstring because it must carry its length: one case has a NUL in the middle.
struct DecodeCase {
  const char* name;
  std::wstring text;
  const wchar_t* service_name;
  Pairs pairs;
};

// Separators may overlap. In "Backup@@@@Mode=full" they are found at 6 and at 7: the item from 6
// to 7 has no "=" and is skipped, and the one from 7 has its key start at 10, which gives Mode. A
// doubled separator works the same way, with starts at 6, 7, 8 and 9, of which only the last leads
// to a pair.
TEST(RequestInterfaceDecodeTest, DecodesTexts) {
  const std::vector<DecodeCase> cases = {
      {"no separator", L"Backup", L"Backup", {}},
      {"empty text", L"", L"", {}},
      {"service name holding =", L"Run=now", L"Run=now", {}},
      {"pairs in text order",
       L"Backup@@@Mode=full@@@Target=",
       L"Backup",
       {{L"Mode", L"full"}, {L"Target", L""}}},
      {"repeated key keeps its first slot and its last value",
       L"Backup@@@Mode=full@@@Target=disk@@@Mode=fast",
       L"Backup",
       {{L"Mode", L"fast"}, {L"Target", L"disk"}}},
      {"key ends at the first =", L"Backup@@@Expr=a=b", L"Backup", {{L"Expr", L"a=b"}}},
      {"empty service name", L"@@@Mode=full", L"", {{L"Mode", L"full"}}},
      // Texts that break the rules: items without "=" are skipped.
      {"item without =", L"Backup@@@Flag@@@Mode=full", L"Backup", {{L"Mode", L"full"}}},
      {"last item without =", L"Backup@@@Mode=full@@@Flag", L"Backup", {{L"Mode", L"full"}}},
      {"trailing separator", L"Backup@@@Mode=full@@@", L"Backup", {{L"Mode", L"full"}}},
      {"doubled separator", L"Backup@@@@@@Mode=full", L"Backup", {{L"Mode", L"full"}}},
      {"@ next to a separator joins it", L"Backup@@@@Mode=full", L"Backup", {{L"Mode", L"full"}}},
      {"item with an empty key", L"Backup@@@=full", L"Backup", {}},
      {"a NUL inside a value hides nothing after it",
       std::wstring(L"R@@@M=a\0b@@@C=4", 15),
       L"R",
       {{L"M", std::wstring(L"a\0b", 3)}, {L"C", L"4"}}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The length is given because a CString made from the pointer alone would end at the first
    // NUL.
    const CRequestInterface request(CString(c.text.c_str(), static_cast<int>(c.text.size())));
    EXPECT_EQ(Text(request.GetServiceName()), c.service_name);
    // Decoding fills only the service name and the table, so the plugin path stays empty.
    EXPECT_TRUE(request.GetPluginPath().IsEmpty());
    ExpectPairs(request, c.pairs);
  }
}

TEST(RequestInterfaceDecodeTest, KeepsTheFirstHundredKeys) {
  CString text = L"Backup";
  // The bound is inclusive, so the text carries 101 items, Key0 to Key100. The last one meets a
  // full table, and the constructor drops it without a sign because it does not look at what
  // SetParameter returns.
  for (int i = 0; i <= CParameterList::kCapacity; ++i) {
    CString item;
    item.Format(L"@@@Key%d=%d", i, i);
    text += item;
  }
  const CRequestInterface request(text);
  EXPECT_EQ(request.GetParameterCount(), 100);
  CString value;
  EXPECT_EQ(request.GetParameter(L"Key99", value), 0);
  EXPECT_EQ(Text(value), L"99");
  EXPECT_EQ(request.GetParameter(L"Key100", value), 1);
}

struct RoundTripCase {
  const char* name;
  std::wstring service_name;
  Pairs pairs;
  std::wstring text;  // the request text built from them
};

// The cases keep to what the text can carry unchanged. An "@" inside a value, as in "a@b",
// survives, but one that touches a separator does not: a value "a@" followed by another pair would
// come back as "a".
std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases = {
      {"no pairs", L"Backup", {}, L"Backup"},
      {"one pair", L"Backup", {{L"Mode", L"full"}}, L"Backup@@@Mode=full"},
      {"empty value",
       L"Backup",
       {{L"Mode", L"full"}, {L"Target", L""}},
       L"Backup@@@Mode=full@@@Target="},
      {"= in the service name and in a value",
       L"Run=now",
       {{L"Expr", L"a=b"}, {L"Path", L"..\\log\\"}},
       L"Run=now@@@Expr=a=b@@@Path=..\\log\\"},
      {"@ away from the separators and non-ASCII text",
       L"Mail",
       {{L"To", L"a@b"}, {L"K\u00e4se", L"\u4e2d\u6587"}},
       L"Mail@@@To=a@b@@@K\u00e4se=\u4e2d\u6587"},
  };
  // Key0=0 to Key99=99 take up each slot, so the last pair has to survive the trip as well.
  RoundTripCase full{"a full table", L"Backup", {}, L"Backup"};
  for (int i = 0; i < CParameterList::kCapacity; ++i) {
    full.pairs.emplace_back(L"Key" + std::to_wstring(i), std::to_wstring(i));
    full.text += L"@@@Key" + std::to_wstring(i) + L"=" + std::to_wstring(i);
  }
  cases.push_back(full);
  return cases;
}

TEST(RequestInterfaceTextTest, BuildsTextsThatDecodeToTheSameRequest) {
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    CRequestInterface built;
    built.SetServiceName(c.service_name.c_str());
    for (const auto& [key, value] : c.pairs) built.SetParameter(key.c_str(), value.c_str());
    // GetRequestText sets 0 or 1, so a start value of 7 shows whether it wrote the result at all.
    int error = 7;
    const CString text = built.GetRequestText(error);
    EXPECT_EQ(error, 0);
    // The text is also compared with a literal, since a mistake shared by building and decoding
    // would cancel out in the round trip.
    EXPECT_EQ(Text(text), c.text);

    const CRequestInterface decoded(text);
    EXPECT_EQ(Text(decoded.GetServiceName()), c.service_name);
    ExpectPairs(decoded, c.pairs);
  }
}

// The service name is tested before the table, so a stored pair does not make up for a missing
// name.
TEST(RequestInterfaceTextTest, EmptyServiceNameGivesNoText) {
  CRequestInterface request;
  request.SetParameter(L"Mode", L"full");
  int error = 7;
  EXPECT_TRUE(request.GetRequestText(error).IsEmpty());
  EXPECT_EQ(error, 1);
}

struct SetterCase {
  const char* name;
  // A plain function pointer is enough because the lambdas of the cases capture nothing.
  int (*store)(CRequestInterface&);
  const wchar_t* key;
  const wchar_t* value;
  int result;
};

// A setter returns what CheckParameter finds after the store. An empty directory is therefore
// stored, leaving a table of one pair, and still gives -1. A number never turns into an empty
// text, so -12 and 0 both give 0 here: the range of the number is not checked.
TEST(RequestInterfaceTextTest, LogSettersStoreTheirKeyAndCheckIt) {
  const std::vector<SetterCase> cases = {
      {"directory", [](CRequestInterface& r) { return r.SetLogPathName(L"..\\log\\"); },
       QEL_PLUGIN_LOGPATHNAME_PARAMETER, L"..\\log\\", 0},
      {"empty directory", [](CRequestInterface& r) { return r.SetLogPathName(L""); },
       QEL_PLUGIN_LOGPATHNAME_PARAMETER, L"", -1},
      {"file name", [](CRequestInterface& r) { return r.SetLogFileName(L"run.log"); },
       QEL_PLUGIN_LOGFILENAME_PARAMETER, L"run.log", 0},
      {"empty file name", [](CRequestInterface& r) { return r.SetLogFileName(L""); },
       QEL_PLUGIN_LOGFILENAME_PARAMETER, L"", -1},
      {"level", [](CRequestInterface& r) { return r.SetLogLevel(7); },
       QEL_PLUGIN_LOGLEVEL_PARAMETER, L"7", 0},
      {"negative level", [](CRequestInterface& r) { return r.SetLogLevel(-12); },
       QEL_PLUGIN_LOGLEVEL_PARAMETER, L"-12", 0},
      {"size", [](CRequestInterface& r) { return r.SetLogSize(3072); },
       QEL_PLUGIN_LOGSIZE_PARAMETER, L"3072", 0},
      {"no files", [](CRequestInterface& r) { return r.SetNbLogFile(0); },
       QEL_PLUGIN_NBLOGFILE_PARAMETER, L"0", 0},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    CRequestInterface request;
    // A key not yet stored reads as empty, so it gives the same -1 as an empty value.
    EXPECT_EQ(request.CheckParameter(c.key), -1);
    EXPECT_EQ(c.store(request), c.result);
    ExpectPairs(request, {{c.key, c.value}});
  }
}

TEST(RequestInterfaceTextTest, FullTableRejectsLogSettings) {
  CRequestInterface request;
  for (int i = 0; i < CParameterList::kCapacity; ++i) {
    request.SetParameter((L"Key" + std::to_wstring(i)).c_str(), L"v");
  }
  // The store fails on the full table and the setter ignores that, but the check that follows
  // finds no such key.
  EXPECT_EQ(request.SetLogLevel(7), -1);
  EXPECT_EQ(request.CheckParameter(QEL_PLUGIN_LOGLEVEL_PARAMETER), -1);
}

// Each test gets a folder of its own for its log files.
class RequestInterfaceTest : public ::testing::Test {
 protected:
  // Adds no separator of its own, so the folder's path has to end with one.
  std::string PathIn(const char* name) const { return folder_.path() + name; }
  // The log directory as a prefix of file paths.
  CString LogPrefix() const { return CString(folder_.path().c_str()); }

  // As a member of the fixture it outlives the requests declared in the test bodies, and with them
  // their loggers.
  qel_test::TempFolder folder_{"qel_request_"};
};

TEST_F(RequestInterfaceTest, SetLogParametersFillsTheFirstFiveSlotsAndMakesALogger) {
  CRequestInterface request;
  // The result is the sum of five setters that each give 0 or -1, so 0 means that none was
  // refused.
  EXPECT_EQ(request.SetLogParameters(LogPrefix(), L"test.log", L"unitLogName", 7, 3072, 3), 0);
  request.SetServiceName(L"Backup");
  request.SetParameter(L"Mode", L"full");
  int error = 0;
  const std::wstring text = Text(request.GetRequestText(error));
  // The number of files, 3, is expected before the size, 3072, the reverse of their order as
  // arguments. Mode was stored afterwards and comes last.
  EXPECT_EQ(text, L"Backup@@@QEL_PLUGIN_LOGPATHNAME_PARAMETER=" + Text(LogPrefix()) +
                      L"@@@QEL_PLUGIN_LOGFILENAME_PARAMETER=test.log"
                      L"@@@QEL_PLUGIN_LOGLEVEL_PARAMETER=7"
                      L"@@@QEL_PLUGIN_NBLOGFILE_PARAMETER=3"
                      L"@@@QEL_PLUGIN_LOGSIZE_PARAMETER=3072"
                      L"@@@Mode=full");
  // The logger's name goes to the CLog alone and is stored under no key, so the receiver of the
  // text has to supply its own, as OpenRequestLog does through `logName`.
  EXPECT_EQ(text.find(L"unitLogName"), std::wstring::npos);
  // The logger opens the first file of its set at once.
  EXPECT_TRUE(std::filesystem::exists(PathIn("1_test.log")));
}

TEST_F(RequestInterfaceTest, SetLogParametersReportsAnEmptyFileName) {
  CRequestInterface request;
  // A sum of -1 tells that one setting was refused but not which. The other four are stored all
  // the same.
  EXPECT_EQ(request.SetLogParameters(LogPrefix(), L"", L"unit", 7, 3072, 3), -1);
  request.SetServiceName(L"Backup");
  int error = 0;
  // The empty name is in the table too: its "=" is followed directly by the next separator.
  EXPECT_NE(Text(request.GetRequestText(error)).find(L"@@@QEL_PLUGIN_LOGFILENAME_PARAMETER=@@@"),
            std::wstring::npos);
}

}  // namespace
