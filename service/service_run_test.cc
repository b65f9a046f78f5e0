/*
 * Drives the parameters parser and RunServicePlugin in-process, with a real log file and a plugin
 * path at which no file exists. Parser tests hand a text to updateParametersOnRequestService, then
 * compare the returned count, the pairs left in the request and the lines in the log. Run tests
 * rely on the request being read as the response when no plugin is called, so parameters given by
 * the test come back as results. The fixture owns the log behind g_programLog, and cases that
 * inspect the log start from a fresh one.
 */
#include "service/service_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <qel/log.h>
#include "sdk/text_internal.h"
#include "tests/temp_folder.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Runs in a fresh installation-like folder, <dir>/bin as the working
// directory with <dir>/log beside it, where both the program log and the
// request's own logger ("..\log\") write.
class ServiceRunTest : public ::testing::Test {
 protected:
  // The old working directory is saved before the move so that TearDown can return to it. The log
  // comes last because its file lives in the folder prepared here.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::create_directories(dir_ + "bin"));
    ASSERT_TRUE(std::filesystem::create_directories(dir_ + "log"));
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_ + "bin");
    FreshLog();
  }
  // The global is cleared before its log is destroyed, so it does not outlive the object. The
  // working directory is left before folder_ is destroyed.
  void TearDown() override {
    g_programLog = nullptr;
    log_.reset();
    std::filesystem::current_path(previous_);
  }
  // Empties the program log and points g_programLog at it.
  void FreshLog() {
    // The old log is destroyed before its file is removed and the new one made; a plain assignment
    // would construct the new log while the old one still existed. On the first call there is no
    // file, so the result of remove is ignored.
    log_.reset();
    std::remove((dir_ + "1_run.log").c_str());
    log_ = std::make_unique<CLog>(CString(dir_.c_str()), CString(L"run.log"), 3072,
                                  CString(L"qelRunPlugin"), 3, 7);
    g_programLog = log_.get();
  }
  // Binary mode keeps the "\r\n" line ends that the tests compare. A file that cannot be opened
  // gives an empty string, not a failure.
  std::string Log() const {
    std::ifstream in(dir_ + "1_run.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declaration order matters: dir_ is initialized from folder_, and log_ is destroyed before
  // both.
  qel_test::TempFolder folder_{"qel_service_run_"};
  const std::string dir_ = folder_.path();
  std::string previous_;
  std::unique_ptr<CLog> log_;
};

// Pairs come in table order, so comparisons with the result also check the order.
Pairs PairsOf(const CRequestInterface& request) {
  Pairs pairs;
  for (int i = 0; i < request.GetParameterCount(); ++i) {
    pairs.emplace_back(request.GetKeyAt(i).GetString(), request.GetValueAt(i).GetString());
  }
  return pairs;
}

// Count and pairs differ on purpose: "A=1 A=2" reads two items but leaves one pair, A=2. Double
// quotes delimit a value only when a blank follows the opening one: "hello" alone keeps its
// quotes, "hello world" loses them.
TEST_F(ServiceRunTest, ParametersTextGivesItems) {
  struct Case {
    const wchar_t* text;
    int count;
    Pairs pairs;
    bool mismatch;  // the unmatched-quote line is logged
  } cases[] = {
      {L"Mode=full Target=\"C:\\My Data\" Level=3", 3,
       {{L"Mode", L"full"}, {L"Target", L"C:\\My Data"}, {L"Level", L"3"}}, false},
      {L"Mode", 0, {}, false},
      {L"none", 0, {}, false},
      {L"", 0, {}, false},
      {L"Note=\"open file", 1, {{L"Note", L""}}, true},
      {L"Note=\"open", 1, {{L"Note", L"\"open"}}, false},
      {L"Greeting=\"hello\"", 1, {{L"Greeting", L"\"hello\""}}, false},
      {L"Greeting=\"hello world\"", 1, {{L"Greeting", L"hello world"}}, false},
      {L"Path=x\"a b\"", 1, {{L"Path", L"a b"}}, false},
      {L"Expr=a=b", 1, {{L"Expr", L"a=b"}}, false},
      {L"A= B=", 2, {{L"A", L""}, {L"B", L""}}, false},
      {L"A=1 B", 1, {{L"A", L"1"}}, false},
      {L"A=1  B=2", 2, {{L"A", L"1"}, {L" B", L"2"}}, false},  // names are not trimmed
      {L"A=\"x y\"   B=2", 2, {{L"A", L"x y"}, {L"B", L"2"}}, false},
      {L"A=1 B=\"x y", 2, {{L"A", L"1"}, {L"B", L""}}, true},
      {L"A=1 A=2", 2, {{L"A", L"2"}}, false},
      {L"=v Key=k", 2, {{L"Key", L"k"}}, false},  // the empty key stores no pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qel::NarrowText(c.text));
    CRequestInterface request;
    EXPECT_EQ(updateParametersOnRequestService(request, c.text), c.count);
    EXPECT_EQ(PairsOf(request), c.pairs);
    EXPECT_EQ(Log().find("mismatched?") != std::string::npos, c.mismatch);
    // Without a new log, one case's mismatch line would still be found in the next case.
    FreshLog();
  }
}

TEST_F(ServiceRunTest, EachItemIsLogged) {
  CRequestInterface request;
  updateParametersOnRequestService(request, L"Note=\"open file");
  EXPECT_THAT(Log(), HasSubstr("(DEBUG) updateParametersOnRequestService Failed to retrieve Note "
                               "parameter value in Note=\"open file - \" mismatched?\r\n"));
  EXPECT_THAT(Log(), HasSubstr("(DEBUG) updateParametersOnRequestService add [Note] parameter "
                               "with [] value to request interface plugin\r\n"));
}

// The first 100 keys, K0 to K99, are kept and later ones dropped, while the count still reports
// 200. The blank after the last item adds no further item.
TEST_F(ServiceRunTest, ItemsBeyondTheTableAreCountedButNotStored) {
  std::wstring text;
  for (int i = 0; i < 200; ++i) text += L"K" + std::to_wstring(i) + L"=v ";
  CRequestInterface request;
  EXPECT_EQ(updateParametersOnRequestService(request, text.c_str()), 200);
  EXPECT_EQ(request.GetParameterCount(), 100);
  EXPECT_EQ(request.GetKeyAt(99), L"K99");
}

// The match with "NONE" is case-sensitive: "none" goes through the step and updates 0 parameters.
TEST_F(ServiceRunTest, ParametersStepIsSkippedOnlyForEmptyOrNone) {
  struct Case {
    const wchar_t* parameters;
    bool logged;
    const char* requestTail;  // how the request text ends
  } cases[] = {
      {L"NONE", false, "QEL_PLUGIN_LOGSIZE_PARAMETER=3072\r\n"},
      {L"", false, "QEL_PLUGIN_LOGSIZE_PARAMETER=3072\r\n"},
      {L"none", true, "QEL_PLUGIN_LOGSIZE_PARAMETER=3072\r\n"},
      // A log key given as a parameter replaces the setting in its slot.
      {L"QEL_PLUGIN_LOGLEVEL_PARAMETER=3", true,
       "QEL_PLUGIN_LOGLEVEL_PARAMETER=3@@@QEL_PLUGIN_NBLOGFILE_PARAMETER=3@@@"
       "QEL_PLUGIN_LOGSIZE_PARAMETER=3072\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qel::NarrowText(c.parameters));
    FreshLog();
    ::testing::internal::CaptureStdout();
    const int code = RunServicePlugin(L"Svc", (dir_ + "missing.so").c_str(), c.parameters,
                                      L"QEL_PLUGIN_RESPONSE_MESSAGE");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "QEL_PLUGIN_RESPONSE_MESSAGE=\n");
    EXPECT_EQ(code, 0);
    const std::string log = Log();
    const std::string given = qel::NarrowText(c.parameters);
    if (c.logged) {
      EXPECT_THAT(log, HasSubstr("(DEBUG) service need parameters [" + given + "]\r\n"));
      // Expecting 1 for a text with "=" holds only while no case has more than one item.
      EXPECT_THAT(log, HasSubstr("(DEBUG) service updates [" +
                                 std::string(given.find('=') == std::string::npos ? "0" : "1") +
                                 "] parameters from [" + given + "]\r\n"));
    } else {
      EXPECT_THAT(log, Not(HasSubstr("service need parameters")));
    }
    const size_t request = log.find("(DEBUG) Svc@@@");
    // Stops here because the offset below would wrap around if the request line were absent.
    ASSERT_NE(request, std::string::npos);
    // Cuts the tail backwards from just past the line end: with "\r\n" at offset 500 and a
    // 35-character tail, it takes 35 characters from 467.
    EXPECT_EQ(log.substr(log.find("\r\n", request) + 2 - std::string(c.requestTail).size(),
                         std::string(c.requestTail).size()),
              c.requestTail);
  }
}

// Leading blanks and a sign are accepted, reading stops at the first non-digit, and values beyond
// the range of int are held at its limits.
TEST_F(ServiceRunTest, ReturnCodeTextIsReadLikeTheRuntimesDecimalConversion) {
  // With no plugin loaded, the request is read as the response: a return
  // code given as a parameter becomes the service's return code.
  struct Case {
    const wchar_t* code;
    int expected;
  } cases[] = {{L"5", 5},       {L"12abc", 12},  {L"-3", -3},          {L"  +7", 7},
               {L"abc", 0},     {L"", 0},        {L"99999999999", 2147483647},
               {L"-99999999999", -2147483647 - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(qel::NarrowText(c.code));
    ::testing::internal::CaptureStdout();
    // The quotes let "  +7" keep its blanks. The trailing X=1 supplies a blank after the closing
    // quote; without it "5" would keep its quotes, as "hello" does above, and not be read as 5.
    const std::wstring parameters = std::wstring(L"QEL_PLUGIN_RESPONSE_RETURN_CODE=\"") + c.code +
                                    L"\" X=1";
    EXPECT_EQ(RunServicePlugin(L"Svc", (dir_ + "missing.so").c_str(), parameters.c_str(),
                               L"QEL_PLUGIN_RESPONSE_RETURN_CODE"),
              c.expected);
    ::testing::internal::GetCapturedStdout();
  }
}

}  // namespace
