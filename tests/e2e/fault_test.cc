// Faults and bad input, each with the answer the program owes: a clear
// error, the exit code the docs give, and nothing lost of what could be kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/e2e/run_end_line.h"
#include "tests/log_lines.h"

namespace qel_test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr bool kWindowsProgram = QEL_E2E_WINDOWS_BITS != 0;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A run's five output lines are there, and the last is `printed`.
void ExpectFiveLinesEndingWith(const RunResult& result, const std::string& printed) {
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 5u) << result.out.substr(0, 2000);
  EXPECT_TRUE(lines.back() == printed) << "printed " << lines.back().size() << " bytes: "
                                       << lines.back().substr(0, 200);
}

std::string Debug(const std::string& message) { return "[qelRunPlugin]  (DEBUG) " + message; }

// Runs TestPlugin's Echo with `parameters`, printing the value named
// `returns`: the run succeeds, and the last of its five lines is `printed`.
RunResult ExpectEcho(const ProgramRunner& runner, const std::string& parameters,
                     const std::string& returns, const std::string& printed) {
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin"), parameters, returns});
  EXPECT_EQ(result.exitStatus, 0);
  ExpectFiveLinesEndingWith(result, printed);
  return result;
}

std::string EndLine(const std::string& service, const std::string& plugin, int returnCode) {
  return Debug("End RunServicePlugin request service=[" + service + "] from plugin=[" + plugin +
               "] with returnCode=[" + std::to_string(returnCode) + "]");
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// `count` characters of "abc...z" repeated: as TestPlugin's BYTES makes them.
std::string Pattern(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// The header of a 32-bit x86 shared library: enough for a 64-bit loader to
// refuse the file for its class.
std::string Elf32Header() {
  std::string header = {'\x7f', 'E', 'L', 'F', 1 /* 32-bit */, 1 /* LSB */, 1 /* version */};
  header.resize(16, '\0');
  const unsigned char fields[] = {3, 0,          // shared object
                                  3, 0,          // Intel 80386
                                  1, 0, 0, 0,    // version
                                  0, 0, 0, 0,    // entry
                                  52, 0, 0, 0,   // program headers
                                  0, 0, 0, 0,    // section headers
                                  0, 0, 0, 0,    // flags
                                  52, 0, 32, 0,  // header size, program header size
                                  0, 0, 40, 0,   // program headers, section header size
                                  0, 0, 0, 0};   // sections, section names
  header.append(reinterpret_cast<const char*>(fields), sizeof(fields));
  header.resize(4096, '\0');  // a loader reads a whole 64-bit header first
  return header;
}

// Whether this machine lets a process mount in a mount namespace of its own.
bool CanMountPrivately() {
  static const bool can = std::system("unshare -m sh -c 'mount --bind /tmp /tmp' "
                                      ">/dev/null 2>&1") == 0;
  return can;
}

TEST(FaultTest, UnusablePluginIsLoggedAndTheRunGoesOn) {
  enum class Source { kBuilt, kFolder, kFile };  // kBuilt: in the test-plugin folder
  struct Case {
    std::string what;
    std::string file;
    Source source;
    std::string contents;  // of a kFile
    std::string reason;    // in the ERR line, as the POSIX loader gives it
    bool posixOnly;        // the Windows tests have their own
  } cases[] = {
      {"a folder", "Folder.so", Source::kFolder, "", "Is a directory", false},
      {"an empty file", "Empty.so", Source::kFile, "", "file too short", false},
      {"a text file", "Text.so", Source::kFile,
       "A plugin's name on a text file long enough to be read as a library's header.\n",
       "invalid ELF header", false},
      {"a 32-bit library", "Elf32.so", Source::kFile, Elf32Header(),
       "wrong ELF class: ELFCLASS32", true},
      {"a library with an unresolved symbol", PluginFile("UnresolvedSymbolPlugin"), Source::kBuilt,
       "", "undefined symbol: qel_test_symbol_defined_nowhere", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posixOnly && kWindowsProgram) continue;
    ProgramRunner runner;
    std::string folder = TestPluginDir();
    if (c.source != Source::kBuilt) {
      const std::string made = runner.root() + "/plugins/";
      ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
      if (c.source == Source::kFolder) {
        ASSERT_EQ(mkdir((made + c.file).c_str(), 0755), 0);
      } else {
        WriteFile(made + c.file, c.contents);
      }
      folder = ProgramPath(made);
    }
    const std::string plugin = folder + c.file;
    const RunResult result = runner.Run({"-w", folder, "Echo", c.file, "A=1", "A"});

    // The request is read as the response: its own value is printed, but
    // the exit status says that no plugin ran.
    EXPECT_EQ(result.exitStatus, 127);
    ExpectFiveLinesEndingWith(result, "A=1");
    EXPECT_THAT(result.err, ::testing::StartsWith("QelRunPluginService: plugin [" + plugin +
                                                  "] was not called: cannot load library: "));
    std::vector<std::string> log = runner.LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log.back(), RunEndLine(127));
    log.pop_back();
    std::vector<std::string> errors;
    for (const std::string& line : log) {
      if (line.find("(ERR)") != std::string::npos) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("CallPlugin : plugin [" + plugin + "]"));
    if (!kWindowsProgram) {
      EXPECT_THAT(errors[0], HasSubstr(c.reason));
      EXPECT_THAT(result.err, HasSubstr(c.reason));
    }
    EXPECT_THAT(log, ::testing::Contains("[qelRunPlugin]  (WARNING) RunServicePlugin : "
                                         "RequestService returns [2] but Service has different "
                                         "returnCode [0]"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), EndLine("Echo", plugin, 0));
  }
}

struct LogFault {
  std::string name;
  std::string setup;                // shell commands, run in the installation's root
  std::vector<std::string> launch;  // words that start the program, none when empty
  std::set<int> reported;           // log files the program says it cannot open
  int logged;                       // the log file that then holds the run; 0: none
};

// Names the case in test reports instead of dumping its bytes.
void PrintTo(const LogFault& fault, std::ostream* out) { *out << fault.name; }

// Runs the program in a mount namespace of its own after `mounts`, so the
// mounts vanish with it.
std::vector<std::string> InPrivateMounts(const std::string& mounts) {
  return {"unshare", "-m", "sh", "-c", mounts + " && exec \"$@\"", "sh"};
}

// Permissions do not stop root, as tests run in CI: a read-only mount does.
LogFault ReadOnlyFolder() {
  if (geteuid() != 0) return {"ReadOnlyFolder", "chmod a-w log", {}, {1, 2, 3}, 0};
  return {"ReadOnlyFolderMount", "",
          InPrivateMounts("mount --bind log log && mount -o remount,bind,ro log"), {1, 2, 3}, 0};
}

class LogFaultTest : public ::testing::TestWithParam<LogFault> {};

TEST_P(LogFaultTest, RunGoesOnWithItsResult) {
  const LogFault& fault = GetParam();
  if (kWindowsProgram) GTEST_SKIP() << "Windows reports log failures in a message box";
  if (!fault.launch.empty() && !CanMountPrivately()) {
    GTEST_SKIP() << "this machine allows no mounts in a private mount namespace";
  }
  ProgramRunner runner;
  if (!fault.setup.empty()) {
    ASSERT_EQ(std::system(("cd '" + runner.root() + "' && " + fault.setup).c_str()), 0);
  }
  runner.SetLaunchPrefix(fault.launch);
  const std::string plugin = TestPluginDir() + PluginFile("TestPlugin");
  const RunResult result = runner.Run(
      {"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"), "CODE=3 VALUE=kept", "VALUE"});

  EXPECT_EQ(result.exitStatus, 3);
  ExpectFiveLinesEndingWith(result, "VALUE=kept");
  const std::string reportStart = "Log: Unable to open Log file for writing [..\\log\\";
  std::set<int> reported;
  for (const std::string& line : Lines(result.err)) {
    ASSERT_THAT(line, ::testing::StartsWith(reportStart));
    reported.insert(std::atoi(line.c_str() + reportStart.size()));
  }
  EXPECT_EQ(reported, fault.reported);
  EXPECT_EQ(Lines(result.err).size(), fault.reported.size()) << "each file once:\n" << result.err;
  if (fault.logged != 0) {
    const std::vector<std::string> log = LogMessages(runner.ReadLog(fault.logged));
    ASSERT_GE(log.size(), 2u);
    EXPECT_THAT(log.front(), HasSubstr("(DEBUG) Call "));
    EXPECT_EQ(log[log.size() - 2], EndLine("Respond", plugin, 3));
    EXPECT_THAT(log.back(), RunEndLine(3));
  }
}

// A device in place of a log file (a bind mount of /dev/full), or a link
// (to that device, which needs no privilege), is refused as a folder is:
// named once, and the next file takes the lines.
INSTANTIATE_TEST_SUITE_P(
    FaultTest, LogFaultTest,
    ::testing::Values(
        LogFault{"MissingFolder", "rmdir log", {}, {1, 2, 3}, 0}, ReadOnlyFolder(),
        LogFault{"FolderInPlaceOfLogFile1", "mkdir log/1_qelRunPluginService.log", {}, {1}, 2},
        LogFault{"LogFile1LinkedToFullDevice", "ln -s /dev/full log/1_qelRunPluginService.log",
                 {}, {1}, 2},
        LogFault{"FullDeviceMountedAsLogFile1", "touch log/1_qelRunPluginService.log",
                 InPrivateMounts("mount --bind /dev/full log/1_qelRunPluginService.log"), {1}, 2}),
    [](const ::testing::TestParamInfo<LogFault>& info) { return info.param.name; });

TEST(FaultTest, EachLogFileIsReportedOnceWhateverTriesIt) {
  if (kWindowsProgram) GTEST_SKIP() << "Windows reports log failures in a message box";
  // The program log and the request's logger both try the set, and so does
  // the sample plugin's own logger (OpenRequestLog), in its copy of the SDK.
  struct Case {
    std::string plugin;
    int exitStatus;
    std::string lastError;  // after the three reports; empty for none
  } cases[] = {
      {"NoSuchPlugin.so", 127, "plugin [./NoSuchPlugin.so] was not called"},
      {PluginFile("SamplePlugin"), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    ProgramRunner runner;
    runner.CopyIntoBin(SamplePluginDir() + PluginFile("SamplePlugin"));
    ASSERT_EQ(std::system(("rmdir '" + runner.root() + "/log'").c_str()), 0);
    const RunResult result = runner.Run({"Echo", c.plugin, "A=1", "A"});
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    ExpectFiveLinesEndingWith(result, "A=1");
    const std::vector<std::string> reports = Lines(result.err);
    ASSERT_EQ(reports.size(), c.lastError.empty() ? 3u : 4u) << result.err;
    for (int n = 1; n <= 3; ++n) {
      EXPECT_THAT(reports[n - 1],
                  ::testing::StartsWith("Log: Unable to open Log file for writing [..\\log\\" +
                                        std::to_string(n) + "_"));
    }
    if (!c.lastError.empty()) {
      EXPECT_THAT(reports[3], HasSubstr(c.lastError));
    }
  }
}

TEST(FaultTest, ArgumentsCannotForgeALogLine) {
  ProgramRunner runner;
  const std::string forged = "24/03/05 14:03:07  [qelRunPlugin]  (ERR) forged";
  const RunResult result = runner.Run(
      {"-w", TestPluginDir(), "Echo", PluginFile("TestPlugin"), "A=1\r\n" + forged, "A"});
  EXPECT_EQ(result.exitStatus, 0);
  const std::vector<std::string> log = runner.LogLines();
  // The run's own warnings (the plugin answers with no code, and the value
  // printed holds the CR LF) are the only lines above DEBUG.
  EXPECT_THAT(log, ::testing::Each(::testing::AnyOf(
                       ::testing::StartsWith("[qelRunPlugin]  (DEBUG) "),
                       ::testing::StartsWith("[qelRunPlugin]  (WARNING) RunServicePlugin : "))));
  EXPECT_THAT(log, ::testing::Contains(Debug("service need parameters [A=1??" + forged + "]")));
  EXPECT_THAT(result.out, EndsWith("\nA=1??" + forged.substr(0, forged.find(' ')) + "\n"));
}

TEST(FaultTest, LongArgumentsArriveWhole) {
  if (kWindowsProgram) GTEST_SKIP() << "a Windows command line holds at most 32,767 characters";
  const std::string big = Pattern(100 * 1024);
  const std::string plugin = TestPluginDir() + PluginFile("TestPlugin");
  {
    SCOPED_TRACE("a 100 KB parameter value comes back whole");
    ProgramRunner runner;
    const RunResult result = runner.Run({"-w", TestPluginDir(), "Respond",
                                         PluginFile("TestPlugin"), "CODE=0 VALUE=" + big, "VALUE"});
    EXPECT_EQ(result.exitStatus, 0);
    ExpectFiveLinesEndingWith(result, "VALUE=" + big);
    // Its log lines are cut at 1024 bytes; the run's last line is whole.
    EXPECT_LT(runner.ReadLog().size(), 20000u);
    EXPECT_THAT(runner.ReadLog(), HasSubstr(EndLine("Respond", plugin, 0) + "\r\n"));
    EXPECT_THAT(runner.LogLines().back(), RunEndLine(0));
  }
  {
    SCOPED_TRACE("a 100 KB service name is echoed whole");
    ProgramRunner runner;
    const RunResult result = runner.Run({"-w", TestPluginDir(), big, PluginFile("TestPlugin")});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.out, ::testing::StartsWith("Service use = " + big + "\n"));
    ExpectFiveLinesEndingWith(result, "QEL_PLUGIN_RESPONSE_MESSAGE=");
  }
  {
    SCOPED_TRACE("a 100 KB unknown option is cut in the error line");
    ProgramRunner runner;
    const RunResult result = runner.Run({"-x" + big, "Svc", "Plg"});
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Lines(result.err).at(0),
              "QelRunPluginService error: Unknown option " + ("-x" + big).substr(0, 255) + ".");
  }
}

TEST(FaultTest, NonAsciiArgumentsComeBackAsGiven) {
  if (kWindowsProgram) GTEST_SKIP() << "the console's code page decides there";
  const std::string parameters = "Cl\xc3\xa9=\"\xc3\xa7\xc3\xa0 \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac\"";
  const std::string value = "\xc3\xa7\xc3\xa0 \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac";
  struct Case {
    std::string locale;
    std::string logged;  // the parameters as the log holds them: one byte per character
  } cases[] = {
      // Characters up to U+00FF are their own byte, the others "?".
      {"C.UTF-8", "Cl\xe9=\"\xe7\xe0 ? ??\""},
      // Bytes the locale cannot read stand for the characters of their value.
      {"C", parameters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ProgramRunner runner;
    runner.SetEnvironment("LC_ALL", c.locale);
    const RunResult result = ExpectEcho(runner, parameters, "Cl\xc3\xa9", "Cl\xc3\xa9=" + value);
    EXPECT_THAT(result.out, HasSubstr("\nService use parameters = " + parameters + "\n"));
    EXPECT_THAT(runner.LogLines(),
                ::testing::Contains(Debug("service need parameters [" + c.logged + "]")));
  }
}

// Bytes that are not UTF-8 (Latin-1 here) name the same file and come back
// unchanged, in a UTF-8 locale as in the C locale.
TEST(FaultTest, UndecodableArgumentBytesComeBackAsGiven) {
  if (kWindowsProgram) GTEST_SKIP() << "the arguments arrive wide there";
  const std::string plugin = "caf\xe9" + PluginFile("");
  struct Case {
    std::string locale;
    std::string logged;  // the parameters as the log holds them
  } cases[] = {{"C.UTF-8", "V=?? W=\xe9"}, {"C", "V=\xe9\xff W=\xc3\xa9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ProgramRunner runner;
    runner.SetEnvironment("LC_ALL", c.locale);
    runner.CopyIntoBin(TestPluginDir() + PluginFile("TestPlugin"));
    ASSERT_EQ(std::rename((runner.root() + "/bin/" + PluginFile("TestPlugin")).c_str(),
                          (runner.root() + "/bin/" + plugin).c_str()),
              0);
    const RunResult result =
        runner.Run({"Respond", plugin, "V=\xe9\xff W=\xc3\xa9", "VALUE"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.out, HasSubstr("Plugin use = ./" + plugin + "\n"));
    EXPECT_THAT(result.out, HasSubstr("Service use parameters = V=\xe9\xff W=\xc3\xa9\n"));
    EXPECT_THAT(runner.LogLines(),
                ::testing::Contains(Debug("service need parameters [" + c.logged + "]")));
    const RunResult echoed = runner.Run({"Echo", plugin, "V=\xe9\xff W=\xc3\xa9", "V"});
    ExpectFiveLinesEndingWith(echoed, "V=\xe9\xff");
  }
}

// A response value is printed in the console's encoding: what it lacks,
// and what is no character, is "?", never invalid bytes or a look-alike.
TEST(FaultTest, ResponseValueWithoutANativeFormPrintsQuestionMarks) {
  struct Case {
    std::string locale;
    std::string units;
    std::string printed;
  } cases[] = {
      // Beyond U+10FFFF, the largest 31-bit value, lone surrogates, an escape.
      {"C.UTF-8", "41,110000,7fffffff,d800,dc41,dce9,42", "VALUE=A????\xe9" "B"},
      {"C", "41,110000,7fffffff,d800,dc41,dce9,42", "VALUE=A????\xe9" "B"},
      // In the Western code page the test leg's Wine has: infinity,
      // fullwidth backslash and full stop, A with macron, U+1F480.
      {"", "41,221e,ff3c,ff0e,100,d83d,dc80,42", "VALUE=A?????B"},
  };
  for (const Case& c : cases) {
    if (kWindowsProgram != c.locale.empty()) continue;  // 16-bit units there
    SCOPED_TRACE(c.locale + ": " + c.units);
    ProgramRunner runner;
    if (!c.locale.empty()) runner.SetEnvironment("LC_ALL", c.locale);
    const RunResult result = runner.Run(
        {"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"), "UNITS=" + c.units, "VALUE"});
    ExpectFiveLinesEndingWith(result, c.printed);
  }
}

TEST(FaultTest, SamplePluginFindsFilesNamedInAnyBytes) {
  if (kWindowsProgram) GTEST_SKIP() << "the arguments arrive wide there";
  for (const std::string locale : {"C.UTF-8", "C"}) {
    for (const std::string name : {"caf\xc3\xa9.txt", "caf\xe9.txt", "\xe6\x97\xa5.txt"}) {
      SCOPED_TRACE(locale + ": " + name);
      ProgramRunner runner;
      runner.SetEnvironment("LC_ALL", locale);
      WriteFile(runner.root() + "/" + name, "12345");
      const RunResult result =
          runner.Run({"-w", SamplePluginDir(), "FileInfo", PluginFile("SamplePlugin"),
                      "Path=" + runner.root() + "/" + name, "SIZE"});
      EXPECT_EQ(result.exitStatus, 0);
      ExpectFiveLinesEndingWith(result, "SIZE=5");
    }
  }
}

TEST(FaultTest, ManyParameterItemsFillTheTable) {
  std::string parameters;
  for (int i = 1; i <= 200; ++i) {
    parameters += (i > 1 ? " K" : "K") + std::to_string(i) + "=v" + std::to_string(i);
  }
  // The five log settings take the first slots: 95 items fit.
  struct Case {
    std::string returns;
    std::string printed;
  } cases[] = {{"K1", "K1=v1"}, {"K95", "K95=v95"}, {"K96", "K96="}, {"K200", "K200="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.returns);
    ProgramRunner runner;
    ExpectEcho(runner, parameters, c.returns, c.printed);
    const std::string log = runner.ReadLog();
    EXPECT_THAT(log, HasSubstr("(DEBUG) service updates [200] parameters from [K1=v1 K2=v2"));
  }
}

TEST(FaultTest, UnmatchedQuoteEndsTheItemsWithAnEmptyValue) {
  const std::string parameters = "A=1 Note=\"open file";
  struct Case {
    std::string returns;
    std::string printed;
  } cases[] = {{"A", "A=1"}, {"Note", "Note="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.returns);
    ProgramRunner runner;
    ExpectEcho(runner, parameters, c.returns, c.printed);
    EXPECT_THAT(runner.LogLines(),
                ::testing::IsSupersetOf(
                    {Debug("updateParametersOnRequestService Failed to retrieve Note parameter "
                           "value in A=1 Note=\"open file - \" mismatched?"),
                     Debug("service updates [2] parameters from [A=1 Note=\"open file]")}));
  }
}

TEST(FaultTest, ResponseOfSeveralMegabytesArrivesWhole) {
  ProgramRunner runner;
  const size_t kBytes = 4 * 1024 * 1024;
  const RunResult result = runner.Run({"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"),
                                       "CODE=6 BYTES=" + std::to_string(kBytes), "VALUE"});
  EXPECT_EQ(result.exitStatus, 6);
  ExpectFiveLinesEndingWith(result, "VALUE=" + Pattern(kBytes));
}

TEST(FaultTest, NulInAResponseValueHidesNothingAfterIt) {
  // The response reads MESSAGE=<NUL>note@@@VALUE=after.
  ProgramRunner runner;
  const RunResult result =
      runner.Run({"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"),
                  "MESSAGE=note NUL=1 VALUE=after RESULT=5 CODE=5", "VALUE"});
  EXPECT_EQ(result.exitStatus, 5);
  ExpectFiveLinesEndingWith(result, "VALUE=after");
}

TEST(FaultTest, ResponseWithManyKeysKeepsTheFirstHundred) {
  // The response holds the code, then KEY1 to KEY150: the table keeps the
  // code and KEY1 to KEY99.
  struct Case {
    std::string returns;
    std::string printed;
  } cases[] = {{"KEY1", "KEY1=1"}, {"KEY99", "KEY99=99"}, {"KEY100", "KEY100="},
               {"KEY150", "KEY150="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.returns);
    ProgramRunner runner;
    const RunResult result = runner.Run(
        {"-w", TestPluginDir(), "Respond", PluginFile("TestPlugin"), "CODE=7 PAIRS=150", c.returns});
    EXPECT_EQ(result.exitStatus, 7);
    ExpectFiveLinesEndingWith(result, c.printed);
  }
}

TEST(FaultTest, ProgramStartedFromAnyPathUsesItsOwnFolder) {
  struct Case {
    std::string what;
    std::string rootName;  // of the installation's temporary folder
    bool throughSymlink;   // started through a link in another folder
  } cases[] = {
      {"through a symbolic link", "qel_e2e", true},
      {"from a path with blanks", "qel e2e with blanks", false},
      {"through a link in a folder with blanks", "qel e2e with blanks", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.throughSymlink && kWindowsProgram) continue;  // Wine starts no links
    ProgramRunner runner(c.rootName);
    runner.CopyIntoBin(TestPluginDir() + PluginFile("TestPlugin"));
    std::string linkFolder;
    if (c.throughSymlink) {
      char pattern[] = "/tmp/qel link XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      linkFolder = pattern;
      const std::string link = linkFolder + "/run plugin service";
      ASSERT_EQ(symlink(runner.program().c_str(), link.c_str()), 0);
      runner.StartThrough(link);
    }
    // The default plugin folder "./" is the program's own folder.
    const RunResult result = runner.Run(
        {"Respond", PluginFile("TestPlugin"), "CODE=0 VALUE=found", "VALUE"}, linkFolder);
    EXPECT_EQ(result.exitStatus, 0);
    ExpectFiveLinesEndingWith(result, "VALUE=found");
    const std::vector<std::string> log = runner.LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], EndLine("Respond", "./" + PluginFile("TestPlugin"), 0));
    EXPECT_THAT(log.back(), RunEndLine(0));
    if (!linkFolder.empty()) {
      EXPECT_EQ(std::system(("rm -rf '" + linkFolder + "'").c_str()), 0);
    }
  }
}

}  // namespace
}  // namespace qel_test
