/*
 * Exercises CCommandLineParser through its public calls with two kinds of parser: the one
 * MakeCommandLineParser builds for the program, and small ones declared inside a test for single
 * rules. ParseTokens and UsageOf capture standard error around one call, so a comparison of the
 * whole text also covers line ends and trailing spaces. A parser keeps what it stored from one
 * Parse to the next, so tests that loop over command lines build a new parser for each.
 */
#include "cmdline/command_line_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "tests/expected_usage.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// After a successful Parse `stderrText` is expected to be empty; after a failed one it holds the
// error line followed by the usage text.
struct ParseResult {
  bool ok;
  std::string stderrText;
};

// Parses `tokens` after the program path `argv0`, capturing standard error.
ParseResult ParseTokens(CCommandLineParser& parser, const std::vector<std::wstring>& tokens,
                        const std::wstring& argv0 = L"C:\\Tools\\QelRunPluginService.exe") {
  // These pointers refer to the strings of `argv0` and `tokens`, which live until this function
  // returns. Parse copies what it stores, so the parser can be read afterwards.
  std::vector<const wchar_t*> argv{argv0.c_str()};
  for (const std::wstring& token : tokens) argv.push_back(token.c_str());
  // Mirrors the null that ends the argument vector of main. It is not part of the count passed
  // below: two tokens give an argc of 3.
  argv.push_back(nullptr);
  CaptureStderr();
  const bool ok = parser.Parse(static_cast<int>(tokens.size() + 1), argv.data());
  return {ok, GetCapturedStderr()};
}

std::string UsageOf(const CCommandLineParser& parser) {
  CaptureStderr();
  parser.PrintUsage();
  return GetCapturedStderr();
}

// The framework creates a new fixture object for each test, so `parser` starts with no values
// stored. Both prefixes are passed explicitly, which lets the cases use "-" and "/" on every
// platform.
class ProgramCommandLineTest : public testing::Test {
 protected:
  ProgramCommandLineTest() : parser(qel::MakeCommandLineParser(L"-/")) {
  }
  CCommandLineParser parser;
};

TEST_F(ProgramCommandLineTest, UsageTextListsTheDeclarations) {
  EXPECT_EQ(UsageOf(parser), kExpectedProgramUsage);
}

// With "/-" the first prefix is not the dash, so the two places can be told apart: the usage line
// takes the first prefix, while the option list prints a fixed dash.
TEST(CommandLineParserTest, UsageLineShowsFirstPrefixButOptionListShowsDash) {
  CCommandLineParser parser(L"tool", L"(c)", L"/-");
  CCommandLineOption output(L'o', L"output");
  output.AddArgument(L"file", L"output file", L"");
  parser.AddOption(output);
  EXPECT_EQ(UsageOf(parser),
            "Usage: tool [/o file]\n"
            "\n"
            "Options:\n"
            "\t-o\t  output\n"
            "\t file\t= output file\n"
            "\n"
            "(c)\n");
}

TEST(CommandLineParserTest, OptionsAreListedByLetterCodeUpperCaseFirst) {
  CCommandLineParser parser(L"tool", L"(c)", L"-");
  parser.AddFlag(L'a', L"");
  parser.AddFlag(L'B', L"");
  parser.AddFlag(L'c', L"");
  // The letter codes are 66 for B, 97 for a and 99 for c. The first line has 27 characters: 11 for
  // "Usage: tool", 5 for each of the three options and 1 for the line end.
  EXPECT_EQ(UsageOf(parser).substr(0, 27), "Usage: tool [-B] [-a] [-c]\n");
}

// One command line with the expected state of both options and of each value, so a token that
// lands in the wrong argument is noticed as well as one that is lost.
struct AcceptedCase {
  std::vector<std::wstring> tokens;
  bool help;
  bool workingDirSet;
  std::wstring workingDir;
  std::wstring service;
  std::wstring plugin;
  std::wstring parameters;
  std::wstring returns;
};

TEST_F(ProgramCommandLineTest, AcceptedCommandLinesStoreTheirValues) {
  // These two are the defaults of `parameters` and `returns`, expected wherever a case supplies no
  // token for them.
  const std::wstring kNone = L"NONE";
  const std::wstring kMessage = L"QEL_PLUGIN_RESPONSE_MESSAGE";
  // In the case that starts with -w and ends with a=1, the option takes dir as its only value;
  // Svc, Plg and a=1 then fill the first three positional arguments and `returns` keeps its
  // default.
  const std::vector<AcceptedCase> cases = {
      {{L"Svc", L"Plg"}, false, false, L"./", L"Svc", L"Plg", kNone, kMessage},
      {{L"Svc", L"Plg", L"-w", L"C:\\work"}, false, true, L"C:\\work", L"Svc", L"Plg", kNone, kMessage},
      {{L"-w", L"C:\\work", L"Svc", L"Plg"}, false, true, L"C:\\work", L"Svc", L"Plg", kNone, kMessage},
      // Tokens beyond an option's value arguments are positional.
      {{L"-w", L"dir", L"Svc", L"Plg", L"a=1"}, false, true, L"dir", L"Svc", L"Plg", L"a=1", kMessage},
      {{L"Svc", L"Plg", L"a=1", L"KEY"}, false, false, L"./", L"Svc", L"Plg", L"a=1", L"KEY"},
      // "/" is a prefix too, and only the letter after the prefix counts.
      {{L"/h", L"Svc", L"Plg"}, true, false, L"./", L"Svc", L"Plg", kNone, kMessage},
      {{L"-help", L"Svc", L"Plg"}, true, false, L"./", L"Svc", L"Plg", kNone, kMessage},
      {{L"/wdir", L"C:\\work", L"Svc", L"Plg"}, false, true, L"C:\\work", L"Svc", L"Plg", kNone, kMessage},
      // An optional value stops at the next option token.
      {{L"Svc", L"Plg", L"-w", L"-h"}, true, true, L"./", L"Svc", L"Plg", kNone, kMessage},
      // A repeated option overwrites only the values it supplies.
      {{L"-w", L"first", L"Svc", L"Plg", L"-w"}, false, true, L"first", L"Svc", L"Plg", kNone, kMessage},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const AcceptedCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    // Hides the fixture's parser. With a shared one, the help mark set by "/h" would still be set
    // in the "/wdir" case, which expects it clear.
    CCommandLineParser parser = qel::MakeCommandLineParser(L"-/");
    const ParseResult result = ParseTokens(parser, c.tokens);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.stderrText, "");
    EXPECT_EQ(parser.GetOption(L'h').IsSet(), c.help);
    EXPECT_EQ(parser.GetOption(L'w').IsSet(), c.workingDirSet);
    EXPECT_EQ(parser.GetOption(L'w').GetArgumentValue(L"workingdir"), c.workingDir);
    EXPECT_EQ(parser.GetArgumentValue(L"ServiceNameToCall"), c.service);
    EXPECT_EQ(parser.GetArgumentValue(L"PluginNameToCall"), c.plugin);
    EXPECT_EQ(parser.GetArgumentValue(L"parameters"), c.parameters);
    EXPECT_EQ(parser.GetArgumentValue(L"returns"), c.returns);
  }
}

// `errorLine` starts after the program name, with the space that separates the two.
struct RejectedCase {
  std::vector<std::wstring> tokens;
  std::string errorLine;
};

TEST_F(ProgramCommandLineTest, RejectedCommandLinesPrintErrorLineAndUsage) {
  // The token is 300 characters long. The cut keeps the dash and 254 of the 299 x characters, 255
  // bytes in all.
  const std::wstring longToken = L"-" + std::wstring(299, L'x');
  // Help gets no special treatment from Parse: "-h" alone is a known option, yet the line is still
  // rejected because the two required positional arguments are missing.
  const std::vector<RejectedCase> cases = {
      {{}, " error: Too few arguments."},
      {{L"-h"}, " error: Too few arguments."},
      {{L"Svc"}, " error: Too few arguments."},
      {{L"-x", L"Svc", L"Plg"}, " error: Unknown option -x."},
      {{L"-H", L"Svc", L"Plg"}, " error: Unknown option -H."},
      {{L"-", L"Svc", L"Plg"}, " error: Unknown option -."},
      // An empty token is named by the argument it would fill.
      {{L"", L"Svc", L"Plg"}, " error: Empty argument ServiceNameToCall."},
      {{L"HostInfo", L""}, " error: Empty argument PluginNameToCall."},
      {{L"Svc", L"Plg", L""}, " error: Empty argument parameters."},
      {{L"Svc", L"Plg", L"NONE", L""}, " error: Empty argument returns."},
      {{L"-w", L"", L"Svc", L"Plg"}, " error: Empty argument workingdir."},
      {{L"Svc", L"Plg", L"p", L"r", L""}, " error: Too much arguments. "},
      // A value never begins with a prefix: /tmp is an option token.
      {{L"Svc", L"Plg", L"-w", L"/tmp"}, " error: Unknown option /tmp."},
      {{L"Svc", L"-Plg"}, " error: Unknown option -Plg."},
      {{L"Svc", L"Plg", L"p", L"r", L"extra"}, " error: Too much arguments. "},
      // The first error ends the walk.
      {{L"-x", L"-y"}, " error: Unknown option -x."},
      // A printed text is cut at 255 bytes.
      {{longToken}, " error: Unknown option -" + std::string(254, 'x') + "."},
  };
  for (const RejectedCase& c : cases) {
    CCommandLineParser parser = qel::MakeCommandLineParser(L"-/");
    SCOPED_TRACE(c.errorLine);
    const ParseResult result = ParseTokens(parser, c.tokens);
    EXPECT_FALSE(result.ok);
    // ParseTokens passes a full path as argv[0], but the declared program name is not empty, so
    // Parse keeps that name and the path does not appear.
    EXPECT_EQ(result.stderrText, "QelRunPluginService" + c.errorLine + "\n" + kExpectedProgramUsage);
    // Kept, as written, for the program's log.
    EXPECT_EQ(parser.GetErrorLine(), "QelRunPluginService" + c.errorLine);
  }
}

// The option is marked and Svc is stored during the walk. The final check then finds one
// positional token where two are required, and nothing is rolled back.
TEST_F(ProgramCommandLineTest, ValuesStoredBeforeAnErrorStay) {
  EXPECT_FALSE(ParseTokens(parser, {L"-h", L"Svc"}).ok);
  EXPECT_TRUE(parser.GetOption(L'h').IsSet());
  EXPECT_EQ(parser.GetArgumentValue(L"ServiceNameToCall"), L"Svc");
}

// The command line replaces the defaults of `parameters`, `returns` and `workingdir`, so a parsed
// value that reached the usage text would break the comparison.
TEST_F(ProgramCommandLineTest, UsageAfterParseShowsDefaultsNotValues) {
  ASSERT_TRUE(ParseTokens(parser, {L"Svc", L"Plg", L"a=1", L"KEY", L"-w", L"dir"}).ok);
  EXPECT_EQ(UsageOf(parser), kExpectedProgramUsage);
}

// Parse has accepted the command line first, as it would have when a caller goes on to check the
// values itself.
TEST_F(ProgramCommandLineTest, RejectReportsLikeAParseError) {
  ASSERT_TRUE(ParseTokens(parser, {L"Svc", L"Plg"}).ok);
  CaptureStderr();
  EXPECT_FALSE(parser.Reject(L"Separator @@@ in service name A@@@B"));
  EXPECT_EQ(GetCapturedStderr(),
            "QelRunPluginService error: Separator @@@ in service name A@@@B\n" +
                std::string(kExpectedProgramUsage));
  // Cut at 255 bytes like every printed text.
  CaptureStderr();
  parser.Reject(std::wstring(300, L'x'));
  const std::string line = GetCapturedStderr();
  // Only the message is cut. The program name and " error: " add 27 bytes, so the whole line has
  // 282.
  EXPECT_EQ(line.substr(0, line.find('\n')), "QelRunPluginService error: " + std::string(255, 'x'));
  EXPECT_EQ(parser.GetErrorLine(), line.substr(0, line.find('\n')));
}

TEST_F(ProgramCommandLineTest, NoErrorLineBeforeARejection) {
  ASSERT_TRUE(ParseTokens(parser, {L"Svc", L"Plg"}).ok);
  EXPECT_EQ(parser.GetErrorLine(), "");
}

// Names and letters must match in case: "workingDir" misses "workingdir" and W misses w. The
// option returned for W has no value arguments, so even a name that is valid for w gives the
// fallback.
TEST_F(ProgramCommandLineTest, UndeclaredNamesAndLettersGiveFallbacks) {
  ASSERT_TRUE(ParseTokens(parser, {L"Svc", L"Plg"}).ok);
  EXPECT_EQ(parser.GetArgumentValue(L"nothing"), L"<UnKnOwN>");
  EXPECT_EQ(parser.GetArgumentValue(L"servicenametocall"), L"<UnKnOwN>");
  EXPECT_EQ(parser.GetOption(L'w').GetArgumentValue(L"workingDir"), L"<UnKnOwN>");
  const CCommandLineOption& missing = parser.GetOption(L'W');
  EXPECT_FALSE(missing.IsSet());
  EXPECT_EQ(missing.GetArgumentValue(L"workingdir"), L"<UnKnOwN>");
}

TEST(CommandLineParserTest, RequiredOptionValueMissing) {
  // The value can be missing in two ways: the command line ends, or another option token stands in
  // its place. In the second case Parse returns the error before it looks at -v.
  for (const std::vector<std::wstring>& tokens :
       {std::vector<std::wstring>{L"-o"}, std::vector<std::wstring>{L"-o", L"-v"}}) {
    CCommandLineParser parser(L"tool", L"(c)", L"-");
    CCommandLineOption output(L'o', L"output");
    output.AddArgument(L"file", L"output file", L"");
    parser.AddOption(output);
    parser.AddFlag(L'v', L"verbose");
    const ParseResult result = ParseTokens(parser, tokens);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.stderrText.substr(0, result.stderrText.find('\n')),
              "tool error: Too few arguments for option -o.");
  }
}

// The tokens an error line echoes pass through the program's display; the
// values Parse stores do not.
TEST(CommandLineParserTest, ErrorLinesShowTokensAsTheProgramAsks) {
  struct Case {
    std::vector<std::wstring> tokens;
    const char* errorLine;
  } cases[] = {
      {{L"--pin=1234"}, "tool error: Unknown option <--pin=1234>."},
      {{L"-o"}, "tool error: Too few arguments for option <-o>."},
      {{L"-v", L"--pin=1234"}, "tool error: Unknown option <--pin=1234>."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorLine);
    CCommandLineParser parser(L"tool", L"(c)", L"-");
    CCommandLineOption output(L'o', L"output");
    output.AddArgument(L"file", L"output file", L"");
    parser.AddOption(output);
    parser.AddFlag(L'v', L"verbose");
    // A lambda without captures converts to the plain function pointer that SetTokenShown takes;
    // one with captures would not compile.
    parser.SetTokenShown([](const std::wstring& token) { return L"<" + token + L">"; });
    const ParseResult result = ParseTokens(parser, c.tokens);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.stderrText.substr(0, result.stderrText.find('\n')), c.errorLine);
    EXPECT_EQ(parser.GetErrorLine(), c.errorLine);
  }
  CCommandLineParser parser(L"tool", L"(c)", L"-");
  parser.AddArgument(L"input", L"input file", L"");
  // Parse assigns the token itself, not its displayed form, so the stars must not turn up in the
  // stored value.
  parser.SetTokenShown([](const std::wstring&) { return std::wstring(L"***"); });
  ASSERT_TRUE(ParseTokens(parser, {L"Pin=1234"}).ok);
  EXPECT_EQ(parser.GetArgumentValue(L"input"), L"Pin=1234");
}

// With no positional arguments declared, the first such token already meets the limit of zero. The
// space after the full stop in the expected line belongs to the message.
TEST(CommandLineParserTest, AnyPositionalTokenIsTooMuchWithoutPositionalArguments) {
  CCommandLineParser parser(L"tool", L"(c)", L"-");
  parser.AddFlag(L'v', L"verbose");
  const ParseResult result = ParseTokens(parser, {L"-v", L"extra"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.stderrText,
            "tool error: Too much arguments. \n"
            "Usage: tool [-v]\n\nOptions:\n\t-v\t  verbose\n\n(c)\n");
}

// One token arrives and one argument is required, so the count is satisfied even though the token
// went to `first`. The required `second` then reads back as its empty default.
TEST(CommandLineParserTest, FinalCheckCountsTokensNotWhichArgumentsGotThem) {
  CCommandLineParser parser(L"tool", L"(c)", L"-");
  parser.AddArgument(L"first", L"optional first", L"one");
  parser.AddArgument(L"second", L"required second", L"");
  EXPECT_TRUE(ParseTokens(parser, {L"token"}).ok);
  EXPECT_EQ(parser.GetArgumentValue(L"first"), L"token");
  EXPECT_EQ(parser.GetArgumentValue(L"second"), L"");
}

TEST(CommandLineParserTest, EmptyProgramNameBecomesArgv0) {
  CCommandLineParser parser(L"", L"(c)", L"-");
  parser.AddArgument(L"input", L"input file", L"");
  // The name is still empty here, so two spaces follow "Usage:", one from that label and one
  // placed before each argument word.
  EXPECT_EQ(UsageOf(parser), "Usage:  input\n\nArguments:\n\tinput\t= input file\n\n(c)\n");
  const ParseResult result = ParseTokens(parser, {}, L"./bin/tool");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.stderrText.substr(0, result.stderrText.find('\n')),
            "./bin/tool error: Too few arguments.");
  // Parse took over argv[0] before it failed, and the name stays. The line has 24 characters: 7
  // for the label, 10 for the path, 6 for the argument with its space and 1 for the line end.
  EXPECT_EQ(UsageOf(parser).substr(0, 24), "Usage: ./bin/tool input\n");
}

// A count of zero means even argv[0] must not be used as a name. The loop over tokens does not
// run, the final check fails with 0 of 1, and the error line starts with a space because no name
// precedes it.
TEST(CommandLineParserTest, EmptyArgumentVectorLeavesProgramNameEmpty) {
  CCommandLineParser parser(L"", L"(c)", L"-");
  parser.AddArgument(L"input", L"input file", L"");
  const wchar_t* const argv[] = {nullptr};
  CaptureStderr();
  EXPECT_FALSE(parser.Parse(0, argv));
  EXPECT_EQ(GetCapturedStderr(),
            " error: Too few arguments.\n"
            "Usage:  input\n\nArguments:\n\tinput\t= input file\n\n(c)\n");
}

TEST(CommandLineParserTest, FirstDeclarationOfALetterWinsAndArgumentNamesMayRepeat) {
  CCommandLineParser parser(L"tool", L"(c)", L"-");
  parser.AddFlag(L'v', L"verbose");
  parser.AddFlag(L'v', L"version");
  CCommandLineOption verboseLevel(L'v', L"level");
  verboseLevel.AddArgument(L"level", L"how much", L"1");
  // Dropped as a whole, its value argument included, because v is already declared; the usage line
  // therefore shows "[-v]" without a level.
  parser.AddOption(verboseLevel);
  parser.AddArgument(L"file", L"first file", L"");
  parser.AddArgument(L"file", L"second file", L"");
  EXPECT_EQ(UsageOf(parser),
            "Usage: tool [-v] file file\n"
            "\n"
            "Options:\n"
            "\t-v\t  verbose\n"
            "\n"
            "Arguments:\n"
            "\tfile\t= first file\n"
            "\tfile\t= second file\n"
            "\n"
            "(c)\n");
  ASSERT_TRUE(ParseTokens(parser, {L"a", L"b"}).ok);
  // Both arguments were filled, a into the first and b into the second, but a lookup by name stops
  // at the first match.
  EXPECT_EQ(parser.GetArgumentValue(L"file"), L"a");
}

}  // namespace
