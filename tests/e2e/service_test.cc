// Service runs end to end: the five output lines, the request the plugin
// receives, the log of the run and the exit code for every kind of answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/e2e/run_end_line.h"

namespace qel_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const char kLogSettings[] =
    "@@@QEL_PLUGIN_LOGPATHNAME_PARAMETER=..\\log\\"
    "@@@QEL_PLUGIN_LOGFILENAME_PARAMETER=qelRunPluginService.log"
    "@@@QEL_PLUGIN_LOGLEVEL_PARAMETER=7"
    "@@@QEL_PLUGIN_NBLOGFILE_PARAMETER=3"
    "@@@QEL_PLUGIN_LOGSIZE_PARAMETER=3072";

std::string Debug(const std::string& message) { return "[qelRunPlugin]  (DEBUG) " + message; }
std::string Warning(const std::string& message) {
  return "[qelRunPlugin]  (WARNING) " + message;
}

std::string Echoed(const std::string& service, const std::string& plugin,
                   const std::string& parameters, const std::string& returns) {
  return "Service use = " + service + "\nPlugin use = " + plugin +
         "\nService use parameters = " + parameters + "\nService returns parameter = " + returns +
         "\n";
}

TEST(ServiceTest, EchoRunPrintsFiveLinesAndLogsEveryStep) {
  ProgramRunner runner;
  const std::string plugin = TestPluginDir() + PluginFile("TestPlugin");
  const RunResult result = runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin")});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Echoed("Echo", plugin, "NONE", "QEL_PLUGIN_RESPONSE_MESSAGE") +
                            "QEL_PLUGIN_RESPONSE_MESSAGE=\n");
  std::vector<std::string> lines = runner.LogLines();
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());  // the call line
  EXPECT_THAT(lines,
              ElementsAre(Debug("Service use = Echo"), Debug("Plugin use = " + plugin),
                          Debug("Begin RunServicePlugin request service=[Echo] from plugin=[" +
                                plugin + "]"),
                          Debug("request service with :"), Debug(std::string("Echo") + kLogSettings),
                          Debug("RunServicePlugin : RequestService returns [0]"),
                          Debug("RunServicePlugin : Service returns [0] with message []"),
                          Warning("RunServicePlugin : response holds no "
                                  "QEL_PLUGIN_RESPONSE_RETURN_CODE: the run returns "
                                  "RequestService's own [0]"),
                          Warning("RunServicePlugin : response holds no "
                                  "[QEL_PLUGIN_RESPONSE_MESSAGE]: printed with an empty value"),
                          Debug("End RunServicePlugin request service=[Echo] from plugin=[" +
                                plugin + "] with returnCode=[0]"),
                          RunEndLine(0)));
}

TEST(ServiceTest, PluginPathIsTheWorkingDirectoryValueJoinedToTheName) {
  ProgramRunner runner;
  runner.CopyIntoBin(TestPluginDir() + PluginFile("TestPlugin"));
  // Without -w the plugin is found in the program's own folder, whatever
  // folder the caller is in.
  RunResult result = runner.Run({"Echo", PluginFile("TestPlugin")}, "/");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(result.out, HasSubstr("\nPlugin use = ./" + PluginFile("TestPlugin") + "\n"));
  EXPECT_THAT(runner.ReadLog(), Not(HasSubstr("RequestService returns [2]")));
  // A value without a trailing separator is joined as it stands.
  std::string folder = TestPluginDir();
  folder.pop_back();
  result = runner.Run({"-w", folder, "Echo", PluginFile("TestPlugin")});
  EXPECT_THAT(result.out, HasSubstr("\nPlugin use = " + folder + PluginFile("TestPlugin") + "\n"));
  EXPECT_THAT(runner.ReadLog(), HasSubstr("RequestService returns [2]"));
}

TEST(ServiceTest, PluginSeesTheRequestAndTheResponseInOrder) {
  ProgramRunner runner;
  const std::string record = runner.root() + "/record.txt";
  const std::string parameters = "RECORD=" + record + " CODE=0 MESSAGE=done";
  const RunResult result = runner.Run(
      {"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"), parameters});
  EXPECT_EQ(result.exitStatus, 0);
  const std::string request = "Respond" + std::string(kLogSettings) + "@@@RECORD=" + record +
                              "@@@CODE=0@@@MESSAGE=done";
  const std::string response =
      "Respond@@@QEL_PLUGIN_RESPONSE_RETURN_CODE=0@@@QEL_PLUGIN_RESPONSE_MESSAGE=done";
  std::ifstream in(record);
  std::stringstream seen;
  seen << in.rdbuf();
  EXPECT_EQ(seen.str(), "Initialize:" + request + "\nRequestService:" + request +
                            "\nRelease:" + response + "\n");
  EXPECT_EQ(result.out.substr(result.out.rfind("QEL_PLUGIN_RESPONSE_MESSAGE=")),
            "QEL_PLUGIN_RESPONSE_MESSAGE=done\n");
  EXPECT_THAT(runner.LogLines(), testing::Contains(Debug(
                                     "RunServicePlugin : Service returns [0] with message [done]")));
}

constexpr bool kWindowsProgram = QEL_E2E_WINDOWS_BITS != 0;

// The status a Linux parent sees for a Windows program's 32-bit exit code
// under Wine: its low byte, and 1 where that byte alone would read as success.
int WineStatus(int code) {
  const int lowByte = code & 0xFF;
  return lowByte == 0 && code != 0 ? 1 : lowByte;
}

TEST(ServiceTest, ExitCodeIsTheServicesReturnCode) {
  struct Case {
    std::string service;
    std::string plugin;  // in the test-plugin folder
    std::string parameters;
    std::string returns;
    std::string printed;  // the last output line
    int exitStatus;       // on POSIX, which keeps 8 bits of the code
    int callResult;       // what the log reports for RequestService
    int returnCode;
  } cases[] = {
      {"Respond", "TestPlugin", "CODE=5 MESSAGE=five", "QEL_PLUGIN_RESPONSE_RETURN_CODE",
       "QEL_PLUGIN_RESPONSE_RETURN_CODE=5", 5, 0, 5},
      {"Respond", "TestPlugin", "CODE=12abc", "QEL_PLUGIN_RESPONSE_RETURN_CODE",
       "QEL_PLUGIN_RESPONSE_RETURN_CODE=12abc", 12, 0, 12},
      {"Respond", "TestPlugin", "CODE=-3 RESULT=-3", "QEL_PLUGIN_RESPONSE_MESSAGE",
       "QEL_PLUGIN_RESPONSE_MESSAGE=", 253, -3, -3},
      {"Respond", "TestPlugin", "CODE=2 RESULT=2 VALUE=v", "VALUE", "VALUE=v", 2, 2, 2},
      // A response without a code: RequestService's own result stands.
      {"Respond", "TestPlugin", "RESULT=7", "QEL_PLUGIN_RESPONSE_MESSAGE",
       "QEL_PLUGIN_RESPONSE_MESSAGE=", 7, 7, 7},
      // Codes whose low byte would read as success, or as another code.
      {"Respond", "TestPlugin", "CODE=256 RESULT=256", "QEL_PLUGIN_RESPONSE_MESSAGE",
       "QEL_PLUGIN_RESPONSE_MESSAGE=", 255, 256, 256},
      {"Respond", "TestPlugin", "CODE=-256 RESULT=-256", "QEL_PLUGIN_RESPONSE_MESSAGE",
       "QEL_PLUGIN_RESPONSE_MESSAGE=", 255, -256, -256},
      {"Respond", "TestPlugin", "CODE=300 RESULT=300", "QEL_PLUGIN_RESPONSE_MESSAGE",
       "QEL_PLUGIN_RESPONSE_MESSAGE=", 255, 300, 300},
      // The plugin was never called: 127, whatever the request holds.
      {"Echo", "NoSuchPlugin.so", "NONE", "QEL_PLUGIN_RESPONSE_MESSAGE",
       "QEL_PLUGIN_RESPONSE_MESSAGE=", 127, 2, 0},
      {"Echo", "NotALibrary", "NONE", "QEL_PLUGIN_RESPONSE_MESSAGE",
       "QEL_PLUGIN_RESPONSE_MESSAGE=", 127, 2, 0},
      {"Echo", PluginFile("NoReleasePlugin"), "NONE", "QEL_PLUGIN_RESPONSE_MESSAGE",
       "QEL_PLUGIN_RESPONSE_MESSAGE=", 127, 4, 0},
      // The request itself is read as the response when no plugin ran.
      {"Echo", "NoSuchPlugin.so", "QEL_PLUGIN_RESPONSE_RETURN_CODE=9 X=y", "X", "X=y", 127, 2, 9},
  };
  for (const Case& c : cases) {
    const std::string plugin = c.plugin.find('.') == std::string::npos
                                   ? PluginFile(c.plugin)
                                   : c.plugin;
    SCOPED_TRACE(c.service + " " + plugin + " " + c.parameters);
    ProgramRunner runner;
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), c.service, plugin, c.parameters, c.returns});
    const bool notCalled = c.exitStatus == 127;
    // A Windows program keeps the whole code.
    EXPECT_EQ(result.exitStatus,
              kWindowsProgram && !notCalled ? WineStatus(c.returnCode) : c.exitStatus);
    if (notCalled) {
      EXPECT_THAT(result.err, testing::StartsWith("QelRunPluginService: plugin [" +
                                                  TestPluginDir() + plugin + "] was not called: "));
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    } else {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1),
              c.printed + "\n");
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5);
    const std::vector<std::string> lines = runner.LogLines();
    EXPECT_THAT(lines, testing::Contains(Debug("RunServicePlugin : RequestService returns [" +
                                               std::to_string(c.callResult) + "]")));
    // The log keeps the whole code, and ends with the status the run ends with.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[lines.size() - 2],
                testing::EndsWith("with returnCode=[" + std::to_string(c.returnCode) + "]"));
    EXPECT_THAT(lines.back(),
                RunEndLine(kWindowsProgram && !notCalled ? c.returnCode : c.exitStatus));
    // TestPlugin's Respond writes a code when given CODE; a request read as
    // the response holds one when the caller gave it.
    const bool holdsCode = c.parameters.find("CODE=") != std::string::npos;
    std::string warning;
    if (!holdsCode && !notCalled) {
      warning = "RunServicePlugin : response holds no QEL_PLUGIN_RESPONSE_RETURN_CODE: the run "
                "returns RequestService's own [" + std::to_string(c.callResult) + "]";
    } else if (c.callResult != c.returnCode) {
      warning = "RunServicePlugin : RequestService returns [" + std::to_string(c.callResult) +
                "] but Service has different returnCode [" + std::to_string(c.returnCode) + "]";
    }
    std::vector<std::string> codeWarnings;
    for (const std::string& line : lines) {
      for (const char* about :
           {"RequestService returns", "response holds no QEL_PLUGIN_RESPONSE"}) {
        if (line.rfind(Warning(std::string("RunServicePlugin : ") + about), 0) == 0) {
          codeWarnings.push_back(line);
        }
      }
    }
    EXPECT_EQ(codeWarnings, warning.empty() ? std::vector<std::string>()
                                            : std::vector<std::string>{Warning(warning)});
  }
}

TEST(ServiceTest, LoaderReasonReachesTheLog) {
  struct Case {
    std::string plugin;
    std::string reason;
  };
  std::vector<Case> cases = {{"NoSuchPlugin.so", "NoSuchPlugin.so"},
                             {PluginFile("NoReleasePlugin"), "Release"}};
#if QEL_E2E_WINDOWS_BITS == 0
  // A DLL cannot be linked with an unresolved symbol: windows_test.cc has a
  // plugin whose dependency is missing instead.
  cases.push_back({PluginFile("UnresolvedSymbolPlugin"), "undefined symbol"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    ProgramRunner runner;
    runner.Run({"-w", TestPluginDir(), "Echo", c.plugin});
    std::vector<std::string> lines = runner.LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), RunEndLine(127));
    lines.pop_back();
    std::string errors;
    for (const std::string& line : lines) {
      if (line.find("(ERR)") != std::string::npos) errors += line + "\n";
    }
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_THAT(errors, HasSubstr(c.reason));
  }
}

TEST(ServiceTest, ParametersReachThePluginAsItems) {
  ProgramRunner runner;
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin"),
                  "Mode=full Target=\"C:\\My Data\" Level=3", "Target"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(result.out, testing::EndsWith("\nTarget=C:\\My Data\n"));
  EXPECT_THAT(runner.LogLines(),
              testing::IsSupersetOf(
                  {Debug("service need parameters [Mode=full Target=\"C:\\My Data\" Level=3]"),
                   Debug("updateParametersOnRequestService add [Level] parameter with [3] value "
                         "to request interface plugin"),
                   Debug("service updates [3] parameters from [Mode=full Target=\"C:\\My Data\" "
                         "Level=3]"),
                   Debug(std::string("Echo") + kLogSettings +
                         "@@@Mode=full@@@Target=C:\\My Data@@@Level=3")}));
}

// Secret values never reach the log, which others may read; the plugin gets
// them whole.
TEST(ServiceTest, SecretValuesAreLoggedAsStars) {
  ProgramRunner runner;
  runner.SetEnvironment("QEL_SECRET_PARAMETERS", "pin, Other");
  const std::string record = runner.root() + "/record.txt";
  const std::string parameters = "RECORD=" + record +
                                 " Password=hunter2 db_passwd=\"two words\" ApiToken=t0k"
                                 " Pin=1234 Name=World";
  const RunResult result = runner.Run(
      {"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin"), parameters, "Password"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(result.out, testing::EndsWith("\nPassword=hunter2\n"));
  std::ifstream in(record);
  std::stringstream seen;
  seen << in.rdbuf();
  EXPECT_THAT(seen.str(), HasSubstr("@@@Password=hunter2@@@db_passwd=two words@@@ApiToken=t0k"
                                    "@@@Pin=1234@@@Name=World\n"));

  const std::string log = runner.ReadLog();
  for (const char* secret : {"hunter2", "two words", "t0k", "1234"}) {
    EXPECT_THAT(log, Not(HasSubstr(secret))) << log;
  }
  const std::string logged = "RECORD=" + record +
                             " Password=*** db_passwd=*** ApiToken=*** Pin=*** Name=World";
  const std::vector<testing::Matcher<std::string>> lines = {
      testing::EndsWith(" " + logged + " Password "),  // the call line
      Debug("service need parameters [" + logged + "]"),
      Debug("updateParametersOnRequestService add [Pin] parameter with [***] value to request "
            "interface plugin"),
      Debug("service updates [6] parameters from [" + logged + "]"),
      Debug(std::string("Echo") + kLogSettings + "@@@RECORD=" + record +
            "@@@Password=***@@@db_passwd=***@@@ApiToken=***@@@Pin=***@@@Name=World")};
  EXPECT_THAT(runner.LogLines(), testing::IsSupersetOf(lines));
}

// Nor does a rejected or a mismatched secret value: the rejection's line is
// logged as well as printed.
TEST(ServiceTest, SecretValuesStayOutOfErrorLines) {
  struct Case {
    std::string parameters;
    std::string secret;
    int exitStatus;
    std::string errorLine;
  } cases[] = {
      {"Password=x@@@Y=1", "x@@@Y", 255,
       "QelRunPluginService error: Value of parameter Password holds the separator @@@: ***"},
      {"Token=hunter2@ B=1", "hunter2", 255,
       "QelRunPluginService error: Value of parameter Token ends in @ before the separator: ***"},
      {"Secret=\"open hunter2", "hunter2", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    ProgramRunner runner;
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin"), c.parameters});
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_THAT(runner.ReadLog(), Not(HasSubstr(c.secret)));
    EXPECT_THAT(result.err, Not(HasSubstr(c.secret)));
    if (!c.errorLine.empty()) {
      EXPECT_THAT(result.err, testing::StartsWith(c.errorLine + "\n"));
      EXPECT_THAT(runner.LogLines(), testing::Contains("[qelRunPlugin]  (ERR) " + c.errorLine));
    }
  }
}

// A command line rejected before anything runs echoes the caller's text in
// its error line, which goes to the log too: a secret value in a token, or in
// a pair a separator would make, is masked there and in the call line.
TEST(ServiceTest, SecretValuesStayOutOfRejectedCommandLines) {
  const std::string plugin = PluginFile("TestPlugin");
  struct Case {
    std::vector<std::string> arguments;
    std::string errorLine;
  } cases[] = {
      {{"Echo", plugin, "--password=hunter2"},
       "QelRunPluginService error: Unknown option --password=***."},
      {{"Echo", plugin, "-xToken=hunter2"}, "QelRunPluginService error: Unknown option -xToken=***."},
      {{"Echo", plugin, "Note=x@@@Password=hunter2"},
       "QelRunPluginService error: Value of parameter Note holds the separator @@@: "
       "x@@@Password=***"},
      {{"Echo@@@Password=hunter2", plugin},
       "QelRunPluginService error: Service name holds the separator @@@: Echo@@@Password=***"},
      {{"Echo@@@Pin=hunter2", plugin},
       "QelRunPluginService error: Service name holds the separator @@@: Echo@@@Pin=***"},
      {{"Echo", plugin, "A=1 Note=\"x@@@Pin=hunter2 y\""},
       "QelRunPluginService error: Value of parameter Note holds the separator @@@: "
       "x@@@Pin=***"},
      {{"Echo", plugin, "A=wToken=\"hunter2 y@\" B=1"},
       "QelRunPluginService error: Value of parameter A ends in @ before the separator: ***"},
      {{"Echo Note=x Password=hunter2@", plugin},
       "QelRunPluginService error: Service name ends in @ before the separator: "
       "Echo Note=x Password=***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorLine);
    ProgramRunner runner;
    runner.SetEnvironment("QEL_SECRET_PARAMETERS", "Pin");
    std::vector<std::string> arguments = {"-w", TestPluginDir()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult result = runner.Run(arguments);
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_THAT(result.err, testing::StartsWith(c.errorLine + "\n"));
    EXPECT_THAT(result.err, Not(HasSubstr("hunter2")));
    EXPECT_THAT(runner.LogLines(), testing::Contains("[qelRunPlugin]  (ERR) " + c.errorLine));
    EXPECT_THAT(runner.ReadLog(), Not(HasSubstr("hunter2"))) << runner.ReadLog();
  }
}

// A parameters text whose blanks or quotes are off still runs as it reads;
// a secret value it names stays out of every line of the log, however the
// run reads it into names and values.
TEST(ServiceTest, SecretValuesStayOutOfMalformedParameters) {
  const std::string cases[] = {
      "A=1  Pin=hunter2",                 // the name " Pin"
      "A=1 junk Pin=hunter2 B=2",         // the name "junk Pin"
      "A=wToken=\"hunter2 x\" B=1",       // the text A drops before its quote
      "Msg=\"say Token=hunter2\" B=1",    // a NAME=value inside a value
      "Note=\"open Password=hunter2 B=1",  // a quote never closed
  };
  for (const std::string& parameters : cases) {
    SCOPED_TRACE(parameters);
    ProgramRunner runner;
    runner.SetEnvironment("QEL_SECRET_PARAMETERS", "Pin");
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin"), parameters});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.out, HasSubstr("Service use parameters = " + parameters + "\n"));
    EXPECT_THAT(runner.ReadLog(), Not(HasSubstr("hunter2"))) << runner.ReadLog();
  }
}

// The operator's names, however the list joins them: by commas, semicolons,
// blanks, tabs or line ends, with a CR left over from a file. A name holding
// "=" can match none: a warning says which, without echoing it.
TEST(ServiceTest, OperatorSecretNamesAreReadHoweverTheListJoinsThem) {
  const std::string warning =
      "QEL_SECRET_PARAMETERS: name 2 holds \"=\", which ends a parameter's name: it masks nothing";
  struct Case {
    std::string list;
    std::string warning;
  } cases[] = {
      {"Foo,Pin", ""},        {"Foo;Pin", ""},   {"Foo Pin", ""},  {"Foo,\tPin", ""},
      {"Foo\r\nPin\r\n", ""}, {"Foo,\nPin", ""}, {"Foo Pin=9876 Pin", warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ProgramRunner runner;
    runner.SetEnvironment("QEL_SECRET_PARAMETERS", c.list);
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin"), "Foo=1 Pin=1234"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.out, HasSubstr("Service use parameters = Foo=1 Pin=1234\n"));
    for (const char* secret : {"1234", "9876"}) {
      EXPECT_THAT(runner.ReadLog(), Not(HasSubstr(secret))) << runner.ReadLog();
      EXPECT_THAT(result.err, Not(HasSubstr(secret)));
    }
    EXPECT_THAT(runner.ReadLog(), HasSubstr("service need parameters [Foo=*** Pin=***]"));
    if (c.warning.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.err, "QelRunPluginService: " + c.warning + "\n");
      EXPECT_THAT(runner.LogLines(), testing::Contains("[qelRunPlugin]  (WARNING) " + c.warning));
    }
  }
}

// A name holding a blank or a double quote is most likely a mistake in the
// parameters text: the run goes on as written, with a warning.
TEST(ServiceTest, OddParameterNamesAreReadAsWrittenAndWarnedOf) {
  struct Case {
    std::string parameters;
    std::string oddName;
    std::string returns;  // a name the caller meant, never set
  } cases[] = {
      {"A=1 junk B=2", "junk B", "B"},
      {"Msg=\"he said \\\"hi\\\"\" X=1", "hi\\\"\" X", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    ProgramRunner runner;
    const RunResult result =
        runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin"), c.parameters,
                    c.returns});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.out, testing::EndsWith("\n" + c.returns + "=\n"));
    EXPECT_EQ(result.err, "QelRunPluginService: parameter name [" + c.oddName +
                              "] holds a blank or a double quote: check the parameters\n");
    const std::string warning = "[qelRunPlugin]  (WARNING) Parameter name [" + c.oddName +
                                "] holds a blank or a double quote: check the parameters";
    const std::vector<std::string> lines = runner.LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << runner.ReadLog();
  }
}

TEST(ServiceTest, SamplePluginServices) {
  struct Case {
    std::vector<std::string> arguments;
    std::string printedPrefix;
    int exitStatus;
    std::string logged;  // the plugin's own line in the program's log
  } cases[] = {
      {{"HostInfo", "SamplePlugin", "NONE", "PROCESSOR_COUNT"}, "PROCESSOR_COUNT=", 0,
       "service [HostInfo] returns [0]: host facts read"},
      {{"Echo", "SamplePlugin", "Colour=blue", "Colour"}, "Colour=blue", 0,
       "service [Echo] returns [0]: echoed 1 parameters"},
      {{"FileInfo", "SamplePlugin", "Path=/no/such/file", "EXISTS"}, "EXISTS=no", 2,
       "service [FileInfo] returns [2]: no such file: /no/such/file"},
      {{"FileInfo", "SamplePlugin", "Path=/etc/hostname", "EXISTS"}, "EXISTS=yes", 0,
       "service [FileInfo] returns [0]: file found: /etc/hostname"},
      {{"Nothing", "SamplePlugin"}, "QEL_PLUGIN_RESPONSE_MESSAGE=unknown service [Nothing]", 1,
       "service [Nothing] returns [1]: unknown service [Nothing]: SamplePlugin offers Echo, "
       "HostInfo and FileInfo"},
  };
  const std::string folder = SamplePluginDir();
  for (Case c : cases) {
    c.arguments[1] = PluginFile(c.arguments[1]);
    c.arguments.insert(c.arguments.begin(), {"-w", folder});
    SCOPED_TRACE(c.arguments[2]);
    ProgramRunner runner;
    const RunResult result = runner.Run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_THAT(result.out, HasSubstr("\n" + c.printedPrefix));
    // The plugin writes through the log settings of its request: its line
    // lands in the program's own file, between the program's lines around
    // the call.
    const std::vector<std::string> lines = runner.LogLines();
    const auto position = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto plugin_line = position("[SamplePlugin]  (DEBUG) " + c.logged);
    ASSERT_LT(plugin_line, static_cast<std::ptrdiff_t>(lines.size())) << runner.ReadLog();
    EXPECT_LT(position(Debug("request service with :")), plugin_line);
    EXPECT_GT(position(Debug("RunServicePlugin : RequestService returns [" +
                             std::to_string(c.exitStatus) + "]")),
              plugin_line);
  }
}

}  // namespace
}  // namespace qel_test
