// What a caller reads from runs whose plugin stretches or breaks its side of
// the contract: no return code in the response, values that the response
// text cannot carry or that would break the printed line, an absent value,
// prints of its own, and a plugin named by an absolute path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/e2e/run_end_line.h"

namespace qel_test {
namespace {

constexpr bool kWindowsProgram = QEL_E2E_WINDOWS_BITS != 0;

using ::testing::Contains;
using ::testing::HasSubstr;

std::string Warning(const std::string& message) { return "[qelRunPlugin]  (WARNING) " + message; }

std::vector<std::string> Warnings(const ProgramRunner& runner) {
  std::vector<std::string> warnings;
  for (const std::string& line : runner.LogLines()) {
    if (line.find("(WARNING)") != std::string::npos) warnings.push_back(line);
  }
  return warnings;
}

std::string FifthLine(const RunResult& result) {
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5) << result.out;
  const size_t start = result.out.rfind('\n', result.out.size() - 2) + 1;
  return result.out.substr(start, result.out.size() - 1 - start);
}

std::string OwnResult(const std::string& why, int result) {
  return "RunServicePlugin : " + why + ": the run returns RequestService's own [" +
         std::to_string(result) + "]";
}

TEST(ContractTest, ResponseWithoutCodeEndsWithRequestServicesOwnResult) {
  const std::string noCode = "response holds no QEL_PLUGIN_RESPONSE_RETURN_CODE";
  const auto noNumber = [](const std::string& code) {
    return "response's QEL_PLUGIN_RESPONSE_RETURN_CODE [" + code + "] holds no number";
  };
  const auto differs = [](int result, int code) {
    return "RunServicePlugin : RequestService returns [" + std::to_string(result) +
           "] but Service has different returnCode [" + std::to_string(code) + "]";
  };
  struct Case {
    std::string service;
    std::string parameters;
    int code;  // the run's return code
    std::string warning;
    const char* locale = "C.UTF-8";
  } cases[] = {
      // Respond writes no code without CODE; Echo leaves the request as the
      // response; Empty leaves nothing.
      {"Respond", "RESULT=7", 7, OwnResult(noCode, 7)},
      {"Echo", "RESULT=7", 7, OwnResult(noCode, 7)},
      {"Empty", "RESULT=7", 7, OwnResult(noCode, 7)},
      {"Echo", "RESULT=0", 0, OwnResult(noCode, 0)},
      // A code text that holds no number tells no code. The blanks before
      // the number are a fixed set, whatever the locale: an ideographic
      // space is none of them, nor is a fullwidth or Arabic-Indic 7 a digit.
      {"Respond", "CODE=none RESULT=7", 7, OwnResult(noNumber("none"), 7)},
      {"Respond", "CODE= RESULT=7", 7, OwnResult(noNumber(""), 7)},
      {"Respond", "CODEUNITS=20,20 RESULT=7", 7, OwnResult(noNumber("  "), 7)},
      {"Respond", "CODE=- RESULT=7", 7, OwnResult(noNumber("-"), 7)},
      {"Respond", "CODE=+x5 RESULT=7", 7, OwnResult(noNumber("+x5"), 7)},
      {"Respond", "CODEUNITS=ff17 RESULT=7", 7, OwnResult(noNumber("?"), 7)},
      {"Respond", "CODEUNITS=667 RESULT=7", 7, OwnResult(noNumber("?"), 7)},
      {"Respond", "CODEUNITS=3000,30 RESULT=7", 7, OwnResult(noNumber("?0"), 7)},
      {"Respond", "CODEUNITS=3000,30 RESULT=7", 7, OwnResult(noNumber("?0"), 7), "C"},
      // A response that holds a number keeps it, as the runtime reads it.
      {"Respond", "CODE=3 RESULT=7", 3, differs(7, 3)},
      {"Respond", "CODE=12abc RESULT=7", 12, differs(7, 12)},
      {"Respond", "CODE=0x10 RESULT=7", 0, differs(7, 0)},
      {"Respond", "CODEUNITS=9,a,b,c,d,20,2b,30 RESULT=7", 0, differs(7, 0)},
      // A request passed back unchanged holds the caller's code, not the
      // service's: it does not hide RequestService's failure.
      {"Echo", "QEL_PLUGIN_RESPONSE_RETURN_CODE=0 RESULT=7", 7,
       OwnResult("response is the request unchanged: its QEL_PLUGIN_RESPONSE_RETURN_CODE [0] is "
                 "the caller's",
                 7)},
      {"Echo", "QEL_PLUGIN_RESPONSE_RETURN_CODE=5 RESULT=0", 5, differs(0, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service + " " + c.parameters + " under " + c.locale);
    ProgramRunner runner;
    runner.SetEnvironment("LC_ALL", c.locale);
    const RunResult result = runner.Run(
        {"-w", TestPluginDir(), c.service, PluginFile("TestPlugin"), c.parameters, "RESULT"});
    EXPECT_EQ(result.exitStatus, c.code);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = runner.LogLines();
    EXPECT_THAT(lines, Contains(Warning(c.warning)));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[lines.size() - 2],
                testing::EndsWith("with returnCode=[" + std::to_string(c.code) + "]"));
    EXPECT_THAT(lines.back(), qel_test::RunEndLine(c.code));
  }
}

// The response text has no escape for its separator: qel::Respond leaves out
// what would come back as another pair, and tells the plugin which. The
// plugin answers with the number of pairs left out as its code.
TEST(ContractTest, RespondNeverForgesAPair) {
  struct Case {
    std::string units;  // the value VALUE, in hex units
    std::string returns;
    std::string printed;
    int code;
  } cases[] = {
      // x@@@B=y would read back as VALUE=x and B=y.
      {"78,40,40,40,42,3d,79", "B", "B=", 1},
      {"78,40,40,40,42,3d,79", "VALUE", "VALUE=", 1},
      {"78,40,40,40,42,3d,79", "NEXT", "NEXT=after", 1},
      {"78,40,40,40,42,3d,79", "QEL_PLUGIN_RESPONSE_MESSAGE",
       "QEL_PLUGIN_RESPONSE_MESSAGE=left out: VALUE", 1},
      // end@ before another pair would read back as VALUE=end.
      {"65,6e,64,40", "VALUE", "VALUE=", 1},
      // An "@" inside a value is carried.
      {"61,40,40,62", "VALUE", "VALUE=a@@b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units + " " + c.returns);
    ProgramRunner runner;
    const RunResult result = runner.Run({"-w", TestPluginDir(), "Answer", PluginFile("TestPlugin"),
                                         "MESSAGE=m UNITS=" + c.units, c.returns});
    EXPECT_EQ(result.exitStatus, c.code);
    EXPECT_EQ(FifthLine(result), c.printed);
  }
}

// The reference's way to tell the caller that values were left out: a note
// that any key left out leaves carriable, and no partial answer.
TEST(ContractTest, RespondExampleAlwaysCarriesItsNote) {
  struct Case {
    std::string parameters;
    std::string returns;
    std::string printed;
    int code;
  } cases[] = {
      // A key ending in "@" would end a note that names it, before a value.
      {"UNITS=78,40,40,40,79 KEY=mail@", "QEL_PLUGIN_RESPONSE_MESSAGE",
       "QEL_PLUGIN_RESPONSE_MESSAGE=pairs left out: 1", 3},
      {"UNITS=78,40,40,40,79", "NEXT", "NEXT=", 3},
      {"MESSAGE=m VALUE=v", "QEL_PLUGIN_RESPONSE_MESSAGE", "QEL_PLUGIN_RESPONSE_MESSAGE=m", 0},
      {"MESSAGE=m VALUE=v", "NEXT", "NEXT=after", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters + " " + c.returns);
    ProgramRunner runner;
    const RunResult result = runner.Run(
        {"-w", TestPluginDir(), "Note", PluginFile("TestPlugin"), c.parameters, c.returns});
    EXPECT_EQ(result.exitStatus, c.code);
    EXPECT_EQ(FifthLine(result), c.printed);
  }
}

// The caller reads the value from the fifth line: nothing in a value can
// break it into more lines or reach the caller's terminal as a control.
TEST(ContractTest, ControlCharactersInThePrintedValueBecomeQuestionMarks) {
  struct Case {
    std::string units;
    std::string printed;
    bool replaced;
    const char* locale = nullptr;  // the environment's when null
    bool posixOnly = false;        // bytes of a POSIX locale's own
  } cases[] = {
      {"6c,31,a,6c,32", "VALUE=l1?l2", true},                // LF
      {"6c,31,a,6c,32,d,a,6c,33", "VALUE=l1?l2??l3", true},  // LF, CR LF
      {"1b,5b,33,31,6d,72,65,64", "VALUE=?[31mred", true},   // ESC
      {"61,9,62,0,63,7f,64", "VALUE=a?b?c?d", true},         // TAB, NUL, DEL
      {"61,20,7e,5c,22", "VALUE=a ~\\\"", false},            // printable ASCII
      // C1 controls: CSI and NEL, which an 8-bit terminal obeys.
      {"78,9b,33,31,6d,52,9b,30,6d,79,85,7a", "VALUE=x?31mR?0my?z", true, "C"},
      {"78,9b,33,31,6d,52,9b,30,6d,79,85,7a", "VALUE=x?31mR?0my?z", true, "C.UTF-8"},
      // Under the C locale UTF-8 arrives as U+0080..U+00FF, and goes out
      // whole: U+011B and U+203A hold the bytes 0x9B and 0x80.
      {"c4,9b,e2,80,ba", "VALUE=\xc4\x9b\xe2\x80\xba", false, "C", true},
      {"11b,203a", "VALUE=\xc4\x9b\xe2\x80\xba", false, "C.UTF-8", true},
  };
  for (const Case& c : cases) {
    if (c.posixOnly && kWindowsProgram) continue;
    SCOPED_TRACE(c.units + (c.locale != nullptr ? std::string(" under ") + c.locale : ""));
    ProgramRunner runner;
    if (c.locale != nullptr) runner.SetEnvironment("LC_ALL", c.locale);
    const RunResult result = runner.Run({"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"),
                                         "CODE=0 UNITS=" + c.units, "VALUE"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(FifthLine(result), c.printed);
    const std::string warning =
        Warning("RunServicePlugin : value of [VALUE] holds control characters: printed as ?");
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5);
    if (c.replaced) {
      EXPECT_THAT(Warnings(runner), testing::ElementsAre(warning));
    } else {
      EXPECT_THAT(Warnings(runner), testing::IsEmpty());
    }
  }
}

// The caller's own values are printed as the value is: whatever they hold,
// the output is five lines.
TEST(ContractTest, CallersOwnValuesKeepTheFiveLines) {
  struct Case {
    std::vector<std::string> arguments;  // after -w
    std::vector<std::string> lines;      // the lines printed, the plugin path's left out
  } cases[] = {
      {{"Respond", PluginFile("TestPlugin"), "CODE=0 VALUE=a\nb", "VALUE"},
       {"Service use = Respond", "Service use parameters = CODE=0 VALUE=a?b",
        "Service returns parameter = VALUE", "VALUE=a?b"}},
      {{"Respond", PluginFile("TestPlugin"), "CODE=0 V=\x1b[2J\r", "V\n"},
       {"Service use = Respond", "Service use parameters = CODE=0 V=?[2J?",
        "Service returns parameter = V?", "V?="}},
      {{"Respond", PluginFile("TestPlugin"), "CODE=0", "X\ny\x9b"},
       {"Service use = Respond", "Service use parameters = CODE=0",
        "Service returns parameter = X?y?", "X?y?="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[2] + " " + c.arguments[3]);
    ProgramRunner runner;
    runner.SetEnvironment("LC_ALL", "C.UTF-8");
    std::vector<std::string> arguments = {"-w", TestPluginDir()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult result = runner.Run(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5) << result.out;
    std::vector<std::string> lines;
    for (size_t start = 0; start < result.out.size();) {
      const size_t end = result.out.find('\n', start);
      lines.push_back(result.out.substr(start, end - start));
      start = end + 1;
    }
    lines.erase(lines.begin() + 1);
    EXPECT_EQ(lines, c.lines);
  }
}

// The five lines reach the caller before the line on standard error, even
// where standard output is a file or a pipe and buffered.
TEST(ContractTest, FiveLinesComeBeforeTheErrorLine) {
  ProgramRunner runner;
  const RunResult result = runner.RunWithOutput(ProgramRunner::Output::kWithError,
                                                {"Svc", "NoSuchPlugin.so", "V=val", "V"});
  EXPECT_EQ(result.exitStatus, 127);
  const size_t value = result.out.find("\nV=val\n");
  const size_t error = result.out.find("QelRunPluginService: plugin [");
  ASSERT_NE(value, std::string::npos) << result.out;
  ASSERT_NE(error, std::string::npos) << result.out;
  EXPECT_EQ(error, value + std::string("\nV=val\n").size()) << result.out;
}

// The line stays for callers that rely on it; the log tells an absent key
// from an empty value. A plugin never called has no response to lack it.
TEST(ContractTest, AbsentKeyPrintsItsLineAndIsWarnedOf) {
  struct Case {
    std::string plugin;
    std::string parameters;
    std::string returns;
    int exitStatus;
    std::vector<std::string> warnings;
  } cases[] = {
      {PluginFile("TestPlugin"), "CODE=0", "NOPE", 0,
       {Warning("RunServicePlugin : response holds no [NOPE]: printed with an empty value")}},
      {PluginFile("TestPlugin"), "CODE=0 VALUE=", "VALUE", 0, {}},
      {"NoSuchPlugin.so", "NONE", "NOPE", 127,
       {Warning("RunServicePlugin : RequestService returns [2] but Service has different "
                "returnCode [0]")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin + " " + c.returns);
    ProgramRunner runner;
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "Respond", c.plugin, c.parameters, c.returns});
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(FifthLine(result), c.returns + "=");
    EXPECT_EQ(Warnings(runner), c.warnings);
  }
}

// A plugin may print for its caller: its lines come between the fourth and
// the fifth, in the order of its steps, however it writes them.
TEST(ContractTest, PluginPrintsLandBetweenTheFourthAndFifthLinesInStepOrder) {
  ProgramRunner runner;
  const std::string plugin = TestPluginDir() + PluginFile("PrintPlugin");
  const RunResult result = runner.Run({"-w", TestPluginDir(), "Print", PluginFile("PrintPlugin")});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "Service use = Print\nPlugin use = " + plugin +
                            "\nService use parameters = NONE\n"
                            "Service returns parameter = QEL_PLUGIN_RESPONSE_MESSAGE\n"
                            "Initialize\nRequestService\nRelease\n"
                            "QEL_PLUGIN_RESPONSE_MESSAGE=printed\n");
}

// The response carries no log settings: a plugin logs in Release through
// the logger it kept from Initialize.
TEST(ContractTest, LoggerKeptFromInitializeWritesInRelease) {
  ProgramRunner runner;
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), "Svc", PluginFile("ReleaseLogPlugin")});
  EXPECT_EQ(result.exitStatus, 0);
  const std::string released =
      "[ReleaseLogPlugin]  (DEBUG) released: Svc@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0"
      "@@@QEL_PLUGIN_RESPONSE_MESSAGE=done";
  EXPECT_THAT(runner.LogLines(),
              testing::IsSupersetOf(std::vector<std::string>{
                  "[ReleaseLogPlugin]  (DEBUG) service Svc",
                  "[ReleaseLogPlugin]  (DEBUG) the response names no log", released}));
}

TEST(ContractTest, AbsolutePluginNameGetsAHint) {
  const std::string folder = TestPluginDir();
  const std::string name = folder + PluginFile("TestPlugin");
  const std::string hint = "the plugin name " + name +
                           " is an absolute path, but the plugin path is the -w value ./ "
                           "followed by the name: give the folder with -w (-w " +
                           folder + " " + PluginFile("TestPlugin") + ")";
  ProgramRunner runner;
  const RunResult result = runner.Run({"Echo", name});
  EXPECT_EQ(result.exitStatus, 127);
  EXPECT_THAT(result.err,
              testing::StartsWith("QelRunPluginService: plugin [./" + name + "] was not called: "));
  EXPECT_THAT(result.err, testing::EndsWith("; " + hint + "\n"));
  EXPECT_THAT(runner.LogLines(), Contains(Warning(hint)));
  // None where the path was not the problem, or -w cannot help: a relative
  // name, an absolute name of nothing or of a folder, and (POSIX) a file
  // that is no library, reached through -w / as //its/path.
  ProgramRunner other;
  const std::string notLibrary = other.root() + "/NotLibrary.so";
  std::ofstream(notLibrary) << "not a library";
  std::vector<std::vector<std::string>> unhinted = {
      {"Echo", "NoSuchPlugin.so"},
      {"Echo", ProgramPath(other.root() + "/NoSuchPlugin.so")},
      {"Echo", ProgramPath(other.root() + "/")},
  };
  if (!kWindowsProgram) unhinted.push_back({"-w", "/", "Echo", notLibrary});
  for (const std::vector<std::string>& arguments : unhinted) {
    SCOPED_TRACE(arguments.back());
    const RunResult unhintedRun = other.Run(arguments);
    EXPECT_EQ(unhintedRun.exitStatus, 127);
    EXPECT_THAT(unhintedRun.err, testing::Not(HasSubstr("absolute path")));
  }
  EXPECT_THAT(other.LogLines(), testing::Not(Contains(HasSubstr("absolute path"))));
}

}  // namespace
}  // namespace qel_test
