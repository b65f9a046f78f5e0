/*
 * Checks which log file a logger opened from a request's settings writes to and which lines it
 * lets through, and that no logger comes back when a setting is missing or malformed. Open lays a
 * case's changes over a set of good settings, stores them in a request and hands it to
 * qel::OpenRequestLog. The tests then read the log file back, expect null, or capture stderr. Each
 * case works in a temporary folder made for it, so lines from one case cannot turn up in another.
 */
#include <qel/keys.h>
#include <qel/log.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/log_lines.h"
#include "tests/temp_folder.h"

namespace {

// A logger opened on a request that carries the log settings as the program
// sends them, with its log set in `folder`; `changes` replace settings, and a
// null value removes one.
std::unique_ptr<CLog> Open(const std::string& folder,
                           const std::map<std::wstring, const wchar_t*>& changes) {
  // The std::wstring keys compare by content, so a change replaces the entry of the same key
  // instead of adding a second one.
  std::map<std::wstring, const wchar_t*> settings = {
      {QEL_PLUGIN_LOGFILENAME_PARAMETER, L"plugin.log"},
      {QEL_PLUGIN_LOGLEVEL_PARAMETER, L"7"},
      {QEL_PLUGIN_NBLOGFILE_PARAMETER, L"3"},
      {QEL_PLUGIN_LOGSIZE_PARAMETER, L"3072"},
  };
  // The map keeps only the pointer from GetString, so this string has to live until the settings
  // are stored in the request.
  const CString directory(folder.c_str());
  settings[QEL_PLUGIN_LOGPATHNAME_PARAMETER] = directory.GetString();
  for (const auto& change : changes) settings[change.first] = change.second;
  CRequestInterface request(L"Service");
  for (const auto& setting : settings) {
    // A skipped key is absent from the table and GetParameter returns 1 for it; an empty value
    // would still be found and return 0.
    if (setting.second != nullptr) request.SetParameter(setting.first.c_str(), setting.second);
  }
  return qel::OpenRequestLog(request, L"Plugin");
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a difference in
// the expected lines.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OpenRequestLogTest, WritesToTheRequestsLogSetUnderItsOwnName) {
  const struct {
    const char* name;
    std::map<std::wstring, const wchar_t*> changes;
    std::string written;  // the lines of file 1 after an Error and a Debug line
  } cases[] = {
      {"as sent", {}, "[Plugin]  (ERR) failed|[Plugin]  (DEBUG) done|"},
      {"level 3", {{QEL_PLUGIN_LOGLEVEL_PARAMETER, L"3"}}, "[Plugin]  (ERR) failed|"},
      {"size 0 is 1000 KB", {{QEL_PLUGIN_LOGSIZE_PARAMETER, L"0"}},
       "[Plugin]  (ERR) failed|[Plugin]  (DEBUG) done|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::TempFolder folder("qel_request_log_");
    const std::unique_ptr<CLog> log = Open(folder.path(), c.changes);
    ASSERT_NE(log, nullptr);
    log->Error(L"failed");
    log->Debug(L"done");
    std::string lines;
    // The logger is still alive here, so its lines must reach the file without waiting for its
    // destructor.
    for (const std::string& line :
         qel_test::LogMessages(ReadFile(folder.path() + "1_plugin.log"))) {
      // The bar ends each line, so one comparison covers the text, the order and the number of
      // lines.
      lines += line + "|";
    }
    EXPECT_EQ(lines, c.written);
  }
}

// Each case spoils one setting and leaves the others good, so a null result can be traced to that
// key. The counts leave ReadCount at different points: "7x" passes its first digit and fails on
// the second character, 2147483648 is one more than a 32-bit INT_MAX, and the row of nines is
// refused at its tenth digit, long before the long long could overflow.
TEST(OpenRequestLogTest, NoLoggerWhenASettingIsMissingOrUnusable) {
  const struct {
    const wchar_t* key;
    const wchar_t* value;  // null: the request lacks the key
  } cases[] = {
      {QEL_PLUGIN_LOGPATHNAME_PARAMETER, nullptr},
      {QEL_PLUGIN_LOGFILENAME_PARAMETER, nullptr},
      {QEL_PLUGIN_LOGFILENAME_PARAMETER, L""},
      {QEL_PLUGIN_LOGLEVEL_PARAMETER, nullptr},
      {QEL_PLUGIN_LOGLEVEL_PARAMETER, L""},
      {QEL_PLUGIN_LOGLEVEL_PARAMETER, L"-1"},
      {QEL_PLUGIN_LOGLEVEL_PARAMETER, L"seven"},
      {QEL_PLUGIN_LOGLEVEL_PARAMETER, L"7x"},
      {QEL_PLUGIN_LOGLEVEL_PARAMETER, L" 7"},
      {QEL_PLUGIN_LOGSIZE_PARAMETER, nullptr},
      {QEL_PLUGIN_LOGSIZE_PARAMETER, L"-3072"},
      {QEL_PLUGIN_LOGSIZE_PARAMETER, L"2147483648"},
      {QEL_PLUGIN_LOGSIZE_PARAMETER, L"3.5"},
      {QEL_PLUGIN_NBLOGFILE_PARAMETER, nullptr},
      {QEL_PLUGIN_NBLOGFILE_PARAMETER, L"+3"},
      {QEL_PLUGIN_NBLOGFILE_PARAMETER, L"99999999999999999999"},
  };
  for (const auto& c : cases) {
    // Appending a null pointer to a std::wstring is undefined, so a removed setting is shown by a
    // text of its own.
    SCOPED_TRACE(std::wstring(c.key) + L"=" + (c.value ? c.value : L"(missing)"));
    qel_test::TempFolder folder("qel_request_log_");
    EXPECT_EQ(Open(folder.path(), {{c.key, c.value}}), nullptr);
  }
}

// The program reports the files of its own set that do not open; a plugin's
// logger on that set must not report them again.
TEST(OpenRequestLogTest, LeavesReportsOfTheProgramsSetToTheProgram) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows may report in a message box, which waits for a click";
#endif
  qel_test::TempFolder folder("qel_request_log_");
  ::testing::internal::CaptureStderr();
  // Capturing has to be on before this call, since opening the set may already report. A logger is
  // still expected: OpenRequestLog asks only that the directory setting is present, not that the
  // directory exists.
  const std::unique_ptr<CLog> log = Open(folder.path() + "missing/", {});
  ASSERT_NE(log, nullptr);
  log->Error(L"dropped");
  log->Debug(L"dropped");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
