// CRequestInterface::CallPlugin, the program's call of a plugin library,
// with the test plugins.
#include <qel/request_interface.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/text_internal.h"
#include "tests/temp_folder.h"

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
  // The name is joined straight to the folder, so QEL_TEST_PLUGIN_DIR has to end in a separator.
  // Nothing checks that the file exists, which lets "NoSuchPlugin" give the path of a missing
  // library.
  return std::string(QEL_TEST_PLUGIN_DIR) + name + kPluginSuffix;
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the CR LF that LogLines splits at. A file that cannot be opened reads as
  // empty text, so a log never written has no lines.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  // An end mark after the last line adds no empty line, and a last line without one is kept:
  // "a\nb\n" and "a\nb" both give two lines. Empty text gives none.
  for (size_t start = 0; start < text.size();) {
    size_t stop = text.find(end, start);
    if (stop == std::string::npos) stop = text.size();
    lines.push_back(text.substr(start, stop - start));
    start = stop + end.size();
  }
  return lines;
}

// Each test gets a folder of its own for log and record files.
class RequestInterfaceTest : public ::testing::Test {
 protected:
  std::string PathIn(const char* name) const { return folder_.path() + name; }
  // A request that logs into the test's folder and records into RECORD.
  void Prepare(CRequestInterface& request, const std::string& plugin,
               const wchar_t* service_name) const {
    // CallPlugin logs a failure only if the request has a logger. LogLines reads the file that
    // results, "1_test.log".
    request.SetLogParameters(CString(folder_.path().c_str()), L"test.log", L"unit", 7, 64, 1);
    request.SetPluginPath(plugin.c_str());
    request.SetServiceName(service_name);
    // The path reaches the plugin inside the request text, so it has to be set before CallPlugin
    // builds that text.
    request.SetParameter(L"RECORD", RecordPath().c_str());
  }
  std::string RecordPath() const { return PathIn("record.txt"); }
  std::vector<std::string> LogLines() const {
    return SplitLines(ReadFile(PathIn("1_test.log")), "\r\n");
  }

  qel_test::TempFolder folder_{"qel_request_"};
};

// CallPlugin checks in a fixed order: the plugin path (3), the service name (1), the load (2),
// then the three entry points (4). The first failure decides, so a request lacking both path and
// service name gives 3.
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
    // The cases share one folder. Without this, a line logged by the case before would be counted
    // for this one.
    std::filesystem::remove(PathIn("1_test.log"));
    // Text that is not empty shows a response that was cleared as well as one that was
    // overwritten.
    CString response = L"untouched";
    {
      // The request lives only in this block, so it is gone before the lines are counted and
      // before the next case removes the log.
      CRequestInterface request;
      Prepare(request, c.plugin, c.service_name);
      EXPECT_EQ(request.CallPlugin(response), c.result);
      // The caller tells "never called" from a service's own result by this.
      const std::string failure = qel::NarrowText(request.GetCallFailure());
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
      if (c.reason != nullptr) {
        // The log is read while the request still exists, so the line must be in the file by the
        // time CallPlugin returns. With an empty log, at() throws and fails the test instead of
        // reading past the end.
        EXPECT_NE(LogLines().at(0).find(failure), std::string::npos) << "the log names it too";
      }
    }
    EXPECT_EQ(Text(response), L"untouched");
    EXPECT_FALSE(std::filesystem::exists(RecordPath())) << "an entry point ran";

    const std::vector<std::string> lines = LogLines();
    // Results 3 and 1 return before report_failure, the one place where CallPlugin logs.
    if (c.reason == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      // An assertion that ends the test here, since the checks below read lines[0].
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("(ERR) CallPlugin : plugin [" + c.plugin + "] "), std::string::npos)
          << lines[0];
      // An empty reason is found in any line, so for the load failures this asks nothing beyond
      // the checks above. The loader's wording differs between systems.
      EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
  }
}

// Prepare is left out, so no log parameters are set: report_failure must skip the log line and the
// call still return 2.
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
  // CallPlugin builds its text with the same method from the same request, so this is what the
  // plugin receives.
  const CString request_text = request.GetRequestText(error);
  CString response = L"stale";
  EXPECT_EQ(request.CallPlugin(response), 0);
  EXPECT_EQ(Text(response), Text(request_text));
  // An empty failure text tells a service's own result from a call that never reached the plugin.
  EXPECT_TRUE(request.GetCallFailure().IsEmpty());

  const std::string text = qel::NarrowText(request_text);
  // The record proves the order of the three calls as well as their arguments. Release is handed
  // the response, which for Echo equals the request.
  EXPECT_EQ(SplitLines(ReadFile(RecordPath()), "\n"),
            (std::vector<std::string>{"Initialize:" + text, "RequestService:" + text,
                                      "Release:" + text}));
  EXPECT_TRUE(LogLines().empty());
}

// The expected result is the RESULT parameter, or 0 where the case sets none. RESULT and RECORD do
// not appear in the response, while a VALUE set to empty text still does, as "VALUE=".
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
    // The cases record into the same path, so lines left by the case before would break the
    // comparison with exactly three.
    std::filesystem::remove(RecordPath());
    CRequestInterface request;
    Prepare(request, PluginPath("TestPlugin"), L"Respond");
    for (const auto& [key, value] : c.parameters) request.SetParameter(key.c_str(), value.c_str());
    int error = 0;
    // Taken only after the last SetParameter, or it would lack parameters that the plugin sees.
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
  // Long enough to need allocated storage, so a response still tied to the plugin's memory would
  // not pass unnoticed.
  const std::wstring value(100000, L'v');
  CString response;
  {
    CRequestInterface request;
    Prepare(request, PluginPath("TestPlugin"), L"Respond");
    request.SetParameter(L"VALUE", value.c_str());
    // The library is unloaded when CallPlugin returns, and the request goes at the end of this
    // block. Only the copy made into the caller's string is left for the checks below.
    ASSERT_EQ(request.CallPlugin(response), 0);
  }
  // The plugin built this text and is unloaded now: every character of it
  // must still be readable.
  EXPECT_EQ(Text(response), L"Respond@@@VALUE=" + value);
  CString read;
  // A response has the form of a request, the service name and then "@@@KEY=value" parts, so a new
  // request can parse it. This reads the text once more, through the program's own code.
  EXPECT_EQ(CRequestInterface(response).GetParameter(L"VALUE", read), 0);
  EXPECT_EQ(Text(read), value);
}

}  // namespace
