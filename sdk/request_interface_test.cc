#include <qel/keys.h>
#include <qel/request_interface.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

#if defined(_WIN32)
constexpr char kPluginSuffix[] = ".dll";
#else
constexpr char kPluginSuffix[] = ".so";
#endif

// As a standard string, so that a failing check prints the text.
std::wstring Text(const CString& text) { return std::wstring(text.GetString(), text.GetLength()); }

std::string PluginPath(const char* name) {
  return std::string(QEL_TEST_PLUGIN_DIR) + name + kPluginSuffix;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t stop = text.find(end, start);
    if (stop == std::string::npos) stop = text.size();
    lines.push_back(text.substr(start, stop - start));
    start = stop + end.size();
  }
  return lines;
}

// The table of `request` in slot order, read back key by key as well.
void ExpectPairs(const CRequestInterface& request, const Pairs& pairs) {
  std::wstring text;
  for (const auto& [key, value] : pairs) {
    if (!text.empty()) text += L"@@@";
    text += key + L"=" + value;
    CString read = L"stale";
    EXPECT_EQ(request.GetParameter(key.c_str(), read), 0) << key;
    EXPECT_EQ(Text(read), value) << key;
  }
  EXPECT_EQ(request.GetParameterCount(), static_cast<int>(pairs.size()));
  EXPECT_EQ(Text(request.GetParametersText()), text);
}

struct DecodeCase {
  const char* name;
  std::wstring text;
  const wchar_t* service_name;
  Pairs pairs;
};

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
    const CRequestInterface request(CString(c.text.c_str(), static_cast<int>(c.text.size())));
    EXPECT_EQ(Text(request.GetServiceName()), c.service_name);
    EXPECT_TRUE(request.GetPluginPath().IsEmpty());
    ExpectPairs(request, c.pairs);
  }
}

TEST(RequestInterfaceDecodeTest, KeepsTheFirstHundredKeys) {
  CString text = L"Backup";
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
    int error = 7;
    const CString text = built.GetRequestText(error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Text(text), c.text);

    const CRequestInterface decoded(text);
    EXPECT_EQ(Text(decoded.GetServiceName()), c.service_name);
    ExpectPairs(decoded, c.pairs);
  }
}

TEST(RequestInterfaceTextTest, EmptyServiceNameGivesNoText) {
  CRequestInterface request;
  request.SetParameter(L"Mode", L"full");
  int error = 7;
  EXPECT_TRUE(request.GetRequestText(error).IsEmpty());
  EXPECT_EQ(error, 1);
}

struct SetterCase {
  const char* name;
  int (*store)(CRequestInterface&);
  const wchar_t* key;
  const wchar_t* value;
  int result;
};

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
  EXPECT_EQ(request.SetLogLevel(7), -1);
  EXPECT_EQ(request.CheckParameter(QEL_PLUGIN_LOGLEVEL_PARAMETER), -1);
}

// Each test gets a folder of its own for log and record files.
class RequestInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = std::filesystem::temp_directory_path() /
           ("qel_request_" + test + "_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string PathIn(const char* name) const { return (dir_ / name).string(); }
  // The log directory as a prefix of file paths.
  CString LogPrefix() const { return CString((dir_.string() + "/").c_str()); }
  // A request that logs into the test's folder and records into RECORD.
  void Prepare(CRequestInterface& request, const std::string& plugin,
               const wchar_t* service_name) const {
    request.SetLogParameters(LogPrefix(), L"test.log", L"unit", 7, 64, 1);
    request.SetPluginPath(plugin.c_str());
    request.SetServiceName(service_name);
    request.SetParameter(L"RECORD", RecordPath().c_str());
  }
  std::string RecordPath() const { return PathIn("record.txt"); }
  std::vector<std::string> LogLines() const {
    return SplitLines(ReadFile(PathIn("1_test.log")), "\r\n");
  }

  std::filesystem::path dir_;
};

TEST_F(RequestInterfaceTest, SetLogParametersFillsTheFirstFiveSlotsAndMakesALogger) {
  CRequestInterface request;
  EXPECT_EQ(request.SetLogParameters(LogPrefix(), L"test.log", L"unitLogName", 7, 3072, 3), 0);
  request.SetServiceName(L"Backup");
  request.SetParameter(L"Mode", L"full");
  int error = 0;
  const std::wstring text = Text(request.GetRequestText(error));
  EXPECT_EQ(text, L"Backup@@@QEL_PLUGIN_LOGPATHNAME_PARAMETER=" + Text(LogPrefix()) +
                      L"@@@QEL_PLUGIN_LOGFILENAME_PARAMETER=test.log"
                      L"@@@QEL_PLUGIN_LOGLEVEL_PARAMETER=7"
                      L"@@@QEL_PLUGIN_NBLOGFILE_PARAMETER=3"
                      L"@@@QEL_PLUGIN_LOGSIZE_PARAMETER=3072"
                      L"@@@Mode=full");
  EXPECT_EQ(text.find(L"unitLogName"), std::wstring::npos);
  // The logger opens the first file of its set at once.
  EXPECT_TRUE(std::filesystem::exists(PathIn("1_test.log")));
}

TEST_F(RequestInterfaceTest, SetLogParametersReportsAnEmptyFileName) {
  CRequestInterface request;
  EXPECT_EQ(request.SetLogParameters(LogPrefix(), L"", L"unit", 7, 3072, 3), -1);
  request.SetServiceName(L"Backup");
  int error = 0;
  EXPECT_NE(Text(request.GetRequestText(error)).find(L"@@@QEL_PLUGIN_LOGFILENAME_PARAMETER=@@@"),
            std::wstring::npos);
}

struct FailureCase {
  const char* name;
  std::string plugin;
  const wchar_t* service_name;
  int result;
  // Part of the one log line naming the reason; null when nothing is logged.
  const char* reason;
  // Part of what GetCallFailure says.
  const char* failure;
};

TEST_F(RequestInterfaceTest, CallPluginFailsWithoutCallingAnything) {
  const std::vector<FailureCase> cases = {
      {"no plugin path and no service name", "", L"", 3, nullptr, "no plugin path"},
      {"no plugin path", "", L"Echo", 3, nullptr, "no plugin path"},
      {"no service name", PluginPath("TestPlugin"), L"", 1, nullptr, "no service name"},
      {"missing file", PluginPath("NoSuchPlugin"), L"Echo", 2, "", "cannot load library"},
      {"not a library", PluginPath("NotALibrary"), L"Echo", 2, "", "cannot load library"},
      {"unresolved symbol", PluginPath("UnresolvedSymbolPlugin"), L"Echo", 2, "",
       "cannot load library"},
      {"missing Release", PluginPath("NoReleasePlugin"), L"Echo", 4, "Release",
       "missing entry point Release"},
#if !defined(_WIN32)
      {"Release only in a dependency", PluginPath("DependencyReleasePlugin"), L"Echo", 4,
       "Release: not defined by the plugin but by ", "missing entry point Release"},
#endif
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PathIn("1_test.log"));
    CString response = L"untouched";
    {
      CRequestInterface request;
      Prepare(request, c.plugin, c.service_name);
      EXPECT_EQ(request.CallPlugin(response), c.result);
      // The caller tells "never called" from a service's own result by this.
      const std::string failure = qel::NarrowText(request.GetCallFailure());
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
      if (c.reason != nullptr) {
        EXPECT_NE(LogLines().at(0).find(failure), std::string::npos) << "the log names it too";
      }
    }
    EXPECT_EQ(Text(response), L"untouched");
    EXPECT_FALSE(std::filesystem::exists(RecordPath())) << "an entry point ran";

    const std::vector<std::string> lines = LogLines();
    if (c.reason == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("(ERR) CallPlugin : plugin [" + c.plugin + "] "), std::string::npos)
          << lines[0];
      EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
  }
}

TEST_F(RequestInterfaceTest, CallPluginWithoutLoggerStillFails) {
  CRequestInterface request;
  request.SetPluginPath(PluginPath("NoSuchPlugin").c_str());
  request.SetServiceName(L"Echo");
  CString response = L"untouched";
  EXPECT_EQ(request.CallPlugin(response), 2);
  EXPECT_EQ(Text(response), L"untouched");
}

TEST_F(RequestInterfaceTest, EchoHandsTheRequestBack) {
  CRequestInterface request;
  Prepare(request, PluginPath("TestPlugin"), L"Echo");
  int error = 0;
  const CString request_text = request.GetRequestText(error);
  CString response = L"stale";
  EXPECT_EQ(request.CallPlugin(response), 0);
  EXPECT_EQ(Text(response), Text(request_text));
  EXPECT_TRUE(request.GetCallFailure().IsEmpty());

  const std::string text = qel::NarrowText(request_text);
  EXPECT_EQ(SplitLines(ReadFile(RecordPath()), "\n"),
            (std::vector<std::string>{"Initialize:" + text, "RequestService:" + text,
                                      "Release:" + text}));
  EXPECT_TRUE(LogLines().empty());
}

struct RespondCase {
  const char* name;
  Pairs parameters;
  int result;
  const wchar_t* response;
};

TEST_F(RequestInterfaceTest, RespondHandsBackItsResponseAndResult) {
  const std::vector<RespondCase> cases = {
      {"all response keys and a result that reads like a load failure",
       {{L"CODE", L"5"}, {L"MESSAGE", L"done"}, {L"VALUE", L"42"}, {L"RESULT", L"2"}},
       2,
       L"Respond@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=5@@@QEL_PLUGIN_RESPONSE_MESSAGE=done"
       L"@@@VALUE=42"},
      {"no parameters", {}, 0, L"Respond"},
      {"negative result and an empty value",
       {{L"RESULT", L"-3"}, {L"VALUE", L""}},
       -3,
       L"Respond@@@VALUE="},
  };
  for (const RespondCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(RecordPath());
    CRequestInterface request;
    Prepare(request, PluginPath("TestPlugin"), L"Respond");
    for (const auto& [key, value] : c.parameters) request.SetParameter(key.c_str(), value.c_str());
    int error = 0;
    const std::string request_text = qel::NarrowText(request.GetRequestText(error));

    CString response;
    EXPECT_EQ(request.CallPlugin(response), c.result);
    EXPECT_EQ(Text(response), c.response);
    // Initialize and RequestService see the request, Release the response.
    EXPECT_EQ(SplitLines(ReadFile(RecordPath()), "\n"),
              (std::vector<std::string>{"Initialize:" + request_text,
                                        "RequestService:" + request_text,
                                        "Release:" + qel::NarrowText(response)}));
  }
}

TEST_F(RequestInterfaceTest, ResponseOutlivesThePlugin) {
  const std::wstring value(100000, L'v');
  CString response;
  {
    CRequestInterface request;
    Prepare(request, PluginPath("TestPlugin"), L"Respond");
    request.SetParameter(L"VALUE", value.c_str());
    ASSERT_EQ(request.CallPlugin(response), 0);
  }
  // The plugin built this text and is unloaded now: every character of it
  // must still be readable.
  EXPECT_EQ(Text(response), L"Respond@@@VALUE=" + value);
  CString read;
  EXPECT_EQ(CRequestInterface(response).GetParameter(L"VALUE", read), 0);
  EXPECT_EQ(Text(read), value);
}

}  // namespace
