// The program as operators meet it: command line, usage text, exit codes,
// standard output and the program log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/e2e/run_end_line.h"
#include "tests/expected_usage.h"

namespace qel_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Builds the log's first line, where a blank follows the program and each argument. The line
// therefore ends in a blank even without arguments, and an empty argument shows as two blanks in a
// row.
std::string CallLine(const ProgramRunner& runner, const std::vector<std::string>& arguments) {
  std::string line = "[qelRunPlugin]  (DEBUG) Call " + runner.argv0() + " ";
  for (const std::string& argument : arguments) line += argument + " ";
  return line;
}

// With two names after it, -h is a request for help: status 0 and the usage text on standard
// error. Alone it counts as too few arguments, as a case of the rejection test below expects.
TEST(ProgramTest, HelpWithTwoArgumentsPrintsUsageOnly) {
  ProgramRunner runner;
  const std::vector<std::string> arguments = {"-h", "Svc", "Plg"};
  const RunResult result = runner.Run(arguments);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kExpectedProgramUsage);
  EXPECT_THAT(runner.LogLines(),
              ElementsAre(CallLine(runner, arguments), "[qelRunPlugin]  (DEBUG) Display usage",
                          RunEndLine(0)));
}

// A POSIX tool's two questions, each asked alone: the answer on standard
// output, status 0, and no log, which the asker may not be able to write.
// Anywhere else on the command line they are unknown options.
TEST(ProgramTest, HelpAndVersionAloneAreAnsweredOnStandardOutput) {
  if (QEL_E2E_WINDOWS_BITS != 0) GTEST_SKIP() << "--help and --version are POSIX habits";
  ProgramRunner runner;
  const RunResult help = runner.Run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out, kExpectedProgramUsage);
  EXPECT_EQ(help.err, "");
  const RunResult version = runner.Run({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_THAT(version.out, MatchesRegex("QelRunPluginService [0-9]+\\.[0-9]+\\.[0-9]+ "
                                        "\\([A-Za-z]* ?build, [^,]+, [^,]+\\)\n"));
  EXPECT_EQ(version.err, "");
  // A log that does not exist reads as empty. This check has to come before the run with --help
  // after two names, because rejected command lines do write a log.
  EXPECT_EQ(runner.ReadLog(), "");

  // Writes to /dev/full fail with ENOSPC, whose system text ends the expected message. Standard
  // error still goes to a file, so the message can be read.
  const RunResult full = runner.RunWithOutput(ProgramRunner::Output::kFullDevice, {"--version"});
  EXPECT_EQ(full.exitStatus, 74);
  EXPECT_EQ(full.err, "QelRunPluginService: standard output cannot be written: No space left on "
                      "device\n");

  const RunResult notAlone = runner.Run({"Svc", "Plg", "--help"});
  EXPECT_EQ(notAlone.exitStatus, 255);
  EXPECT_EQ(notAlone.out, "");
  EXPECT_EQ(notAlone.err, "QelRunPluginService error: Unknown option --help.\n" +
                              std::string(kExpectedProgramUsage));
}

// QelCheckPlugin, beside the program, answers the two questions as the
// program does, and its usage text names them.
TEST(ProgramTest, CheckerAnswersHelpAndVersionAsTheProgramDoes) {
  if (QEL_E2E_WINDOWS_BITS != 0) GTEST_SKIP() << "--help and --version are POSIX habits";
  ProgramRunner runner;
  const std::string checker = QEL_E2E_CHECKER;
  runner.CopyIntoBin(checker);
  // From here on the runs start the checker instead of the program, since StartThrough stays in
  // force for this runner. The copy must be in bin/ before the first of them.
  runner.StartThrough(runner.root() + "/bin/" + checker.substr(checker.rfind('/') + 1));
  // Unlike the program, the checker takes -h alone and prints its usage on standard output; that
  // text is the reference --help is compared with below.
  const RunResult usage = runner.Run({"-h"});
  EXPECT_THAT(usage.out, HasSubstr("\n  --help         this help, given alone\n"
                                   "  --version      the version and build, given alone\n"));
  const RunResult help = runner.Run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out, usage.out);
  EXPECT_EQ(help.err, "");
  const RunResult version = runner.Run({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_THAT(version.out, MatchesRegex("QelCheckPlugin [0-9]+\\.[0-9]+\\.[0-9]+ "
                                        "\\([A-Za-z]* ?build, [^,]+, [^,]+\\)\n"));
  EXPECT_EQ(version.err, "");

  const RunResult full = runner.RunWithOutput(ProgramRunner::Output::kFullDevice, {"--help"});
  EXPECT_EQ(full.exitStatus, 3);  // as for a report it cannot write
  EXPECT_EQ(full.err, "QelCheckPlugin: standard output cannot be written: No space left on "
                      "device\n");
  // Not alone, it is an unknown option.
  const RunResult notAlone = runner.Run({"A.so", "--version"});
  // The checker has its own status for a bad command line, 2, where the program gives 255. Only
  // the error line is compared here; what else stands on standard error is left open.
  EXPECT_EQ(notAlone.exitStatus, 2);
  EXPECT_THAT(notAlone.err, HasSubstr("QelCheckPlugin: error: unknown option --version.\n"));
}

// Checks that a rejected command line reports the same reason on standard error and in the log.
// The program's -1 arrives as 255 because an exit status keeps the low 8 bits. The cases with @
// concern joining texts by @@@: "Echo@" followed by the separator reads "Echo@@@@", where a search
// from the left finds @@@ straight after "Echo" and the name would lose its @.
TEST(ProgramTest, RejectedCommandLineGivesErrorLineUsageAndMinusOne) {
  struct Case {
    std::vector<std::string> arguments;
    // The first line expected on standard error, without its line end; null marks a command line
    // that is accepted. Blanks count, as in "Too much arguments. " with one at its end.
    const char* errorLine;
  } cases[] = {
      {{}, "QelRunPluginService error: Too few arguments."},
      {{"-h"}, "QelRunPluginService error: Too few arguments."},
      {{"Svc"}, "QelRunPluginService error: Too few arguments."},
      {{"-x", "Svc", "Plg"}, "QelRunPluginService error: Unknown option -x."},
      {{"Svc", "Plg", "-"}, "QelRunPluginService error: Unknown option -."},
      // An empty argument is named, wherever it stands.
      {{""}, "QelRunPluginService error: Empty argument ServiceNameToCall."},
      {{"", "SamplePlugin.so"}, "QelRunPluginService error: Empty argument ServiceNameToCall."},
      {{"HostInfo", ""}, "QelRunPluginService error: Empty argument PluginNameToCall."},
      {{"-w", "", "Svc", "Plg"}, "QelRunPluginService error: Empty argument workingdir."},
      // A text the request would carry changed: nothing is loaded.
      {{"Echo@@@Y=1", "Plg"},
       "QelRunPluginService error: Service name holds the separator @@@: Echo@@@Y=1"},
      {{"Echo@", "Plg"},
       "QelRunPluginService error: Service name ends in @ before the separator: Echo@"},
      {{"Echo", "Plg", "A@@@B=1"},
       "QelRunPluginService error: Parameter name holds the separator @@@: A@@@B"},
      {{"Echo", "Plg", "Mode=full @A=1"},
       "QelRunPluginService error: Parameter name starts with @ after the separator: @A"},
      {{"Echo", "Plg", "A=x@ B=1"},
       "QelRunPluginService error: Value of parameter A ends in @ before the separator: x@"},
      {{"a", "b", "c", "d", "e"}, "QelRunPluginService error: Too much arguments. "},
      {{"Svc", "Plg", "-w"}, nullptr},  // optional value: accepted, runs the service
  };
  for (const Case& c : cases) {
    // An accepted command line has no error text to compare, so it is not run here.
    if (c.errorLine == nullptr) continue;
    SCOPED_TRACE(c.errorLine);
    // A fresh installation for each case keeps the lines of one run out of the log the next one is
    // compared with.
    ProgramRunner runner;
    const RunResult result = runner.Run(c.arguments);
    EXPECT_EQ(result.exitStatus, 255);  // -1
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(c.errorLine) + "\n" + kExpectedProgramUsage);
    // The log alone tells why: the same error line, then Parse Failed.
    EXPECT_THAT(runner.LogLines(),
                ElementsAre(CallLine(runner, c.arguments),
                            "[qelRunPlugin]  (ERR) " + std::string(c.errorLine),
                            "[qelRunPlugin]  (ERR) Parse Failed", RunEndLine(kRejectedRunStatus)));
  }
}

// A value holding the separator would add pairs of its own to the request:
// here, log settings that send the sample plugin's log into another folder
// and empty a file there. The run stops before anything is loaded.
TEST(ProgramTest, ForgedRequestPairsAreRejectedBeforeLoading) {
  ProgramRunner runner;
  // Lies inside the installation, so the runner's destructor removes it too.
  const std::string other = runner.root() + "/other/";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  // Named the way log file 1 of a set is, a number, "_" and the log's name, so that the forged
  // name victim.txt would lead to this very file.
  const std::string victim = other + "1_victim.txt";
  // The file is written in a block of its own, which closes the stream and puts the bytes on disk
  // before the program starts.
  const std::string content(13512, 'v');
  { std::ofstream(victim, std::ios::binary) << content; }
  // One argument carries parameter A, whose value "x" is followed by four forged pairs: folder,
  // file name, size and number of log files. The folder is in the program's spelling, or a Windows
  // program could not reach it.
  const std::string parameters =
      "A=x@@@QEL_PLUGIN_LOGPATHNAME_PARAMETER=" + ProgramPath(other) +
      "@@@QEL_PLUGIN_LOGFILENAME_PARAMETER=victim.txt@@@QEL_PLUGIN_LOGSIZE_PARAMETER=1"
      "@@@QEL_PLUGIN_NBLOGFILE_PARAMETER=2";
  // Apart from the forged value the command line names a real folder and plugin, so the rejection
  // can be put down to that value.
  const std::vector<std::string> arguments = {"-w", SamplePluginDir(), "Echo",
                                              PluginFile("SamplePlugin"), parameters};
  const RunResult result = runner.Run(arguments);
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.out, "");
  // substr(2) drops "A=", as the message quotes the value alone, from "x@@@" to the end.
  const std::string errorLine =
      "QelRunPluginService error: Value of parameter A holds the separator @@@: " +
      parameters.substr(2);
  EXPECT_EQ(result.err, errorLine + "\n" + kExpectedProgramUsage);
  EXPECT_THAT(runner.LogLines(),
              ElementsAre(CallLine(runner, arguments), "[qelRunPlugin]  (ERR) " + errorLine,
                          "[qelRunPlugin]  (ERR) Parse Failed", RunEndLine(kRejectedRunStatus)));
  // Comparing the whole content reveals a file that was emptied, shortened or added to.
  std::ifstream file(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), content);
}

TEST(ProgramTest, LogLinesHaveTheExactFormat) {
  ProgramRunner runner;
  runner.Run({});
  // Uses ReadLog, not LogLines, since time stamps and line ends are what is tested. The pattern
  // must match the whole log, so an extra line fails it. CR LF is expected on each platform, and
  // the Call line ends in a blank because there are no arguments.
  EXPECT_THAT(runner.ReadLog(), MatchesRegex("[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:"
                                             "[0-9]{2}  \\[qelRunPlugin\\]  \\(DEBUG\\) Call "
                                             "[^\r\n]*QelRunPluginService[^\r\n]* \r\n"
                                             "[0-9/]{8} [0-9:]{8}  \\[qelRunPlugin\\]  "
                                             "\\(ERR\\) QelRunPluginService error: Too few "
                                             "arguments\\.\r\n"
                                             "[0-9/]{8} [0-9:]{8}  \\[qelRunPlugin\\]  "
                                             "\\(ERR\\) Parse Failed\r\n"
                                             "[0-9/]{8} [0-9:]{8}  \\[qelRunPlugin\\]  "
                                             "\\(ERR\\) Run ended with status -?[0-9]+ after "
                                             "[0-9]+ ms \\(pid [0-9]+\\)\r\n"));
}

TEST(ProgramTest, LogsBesideTheExecutableFromAnyFolder) {
  ProgramRunner runner;
  // Started from "/", the program must still log in its installation: ReadLog looks under the
  // runner's root, so a log placed relative to the working folder would be missed and read as
  // empty.
  const RunResult result = runner.Run({"-h", "a", "b"}, "/");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(runner.ReadLog(), HasSubstr("Display usage\r\n"));
}

TEST(ProgramTest, NeverWaitsForInputThatIsNotATerminal) {
  for (ProgramRunner::Input input : {ProgramRunner::Input::kOpenPipe,
                                     ProgramRunner::Input::kClosed}) {
    ProgramRunner runner;
    // If the program read from the open pipe it would hang until the runner kills it after about a
    // minute, and the status would be 1009 instead of 255.
    const RunResult result = runner.RunWithInput(input, {"-x"});
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.out, "");  // no pause prompt either
    EXPECT_THAT(runner.LogLines(),
                ElementsAre(CallLine(runner, {"-x"}),
                            "[qelRunPlugin]  (ERR) QelRunPluginService error: Unknown option -x.",
                            "[qelRunPlugin]  (ERR) Parse Failed", RunEndLine(kRejectedRunStatus)));
  }
}

// Reads the terminal's output until `text` has appeared; false when the
// program ends (or a minute passes) first.
bool ReadUntil(int terminal, const std::string& text, std::string& screen) {
  for (int polls = 0; screen.find(text) == std::string::npos; ++polls) {
    struct pollfd ready = {terminal, POLLIN, 0};
    // 600 rounds of at most 100 ms make the minute. Rounds with data end sooner, so the limit
    // counts rounds and not exact time.
    if (polls == 600 || poll(&ready, 1, 100) < 0) return false;
    char bytes[256];
    // Without data size is 0 and the next round polls again. Once the program has ended, a read
    // from the terminal fails on Linux, and the negative size ends the wait.
    const ssize_t size = (ready.revents & POLLIN) ? read(terminal, bytes, sizeof(bytes)) : 0;
    if (size < 0) return false;
    screen.append(bytes, static_cast<size_t>(size));
  }
  return true;
}

TEST(ProgramTest, PausesForOneKeyOnATerminalAndRestoresIt) {
  if (QEL_E2E_WINDOWS_BITS != 0) GTEST_SKIP() << "Wine's console is not a POSIX terminal";
  ProgramRunner runner;
  int terminal = -1;
  // The runner's own methods connect the streams to files, pipes or devices, so the terminal is
  // made here: forkpty gives the child a new one as standard input, output and error, and this
  // process its other end.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(runner.program().c_str(), runner.program().c_str(), "-x", static_cast<char*>(nullptr));
    // Reached only if execl fails. The child must leave at once, or it would go on as a second
    // copy of the test process.
    _exit(127);
  }
  std::string screen;
  // The prompt has to be seen before the mode is read, since it shows that the program has got as
  // far as waiting. This relies on the program changing the mode before it prints the prompt.
  ASSERT_TRUE(ReadUntil(terminal, "Press any key to continue . . . ", screen)) << screen;
  struct termios mode;
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  EXPECT_EQ(mode.c_lflag & ICANON, 0u);  // waiting for a key, not a line
  // One byte with no line end: a terminal in line mode would hold it back, and the program would
  // go on waiting.
  ASSERT_EQ(write(terminal, "k", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 255);
  // The settings belong to the terminal, not to the program, so they can be read after its end, as
  // long as this descriptor is open. Line mode and echo must both be back, or the operator's shell
  // would be left without them.
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  EXPECT_NE(mode.c_lflag & ICANON, 0u);
  EXPECT_NE(mode.c_lflag & ECHO, 0u);
  close(terminal);
}

}  // namespace
}  // namespace qel_test
