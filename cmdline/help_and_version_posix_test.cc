#include "cmdline/help_and_version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Only a command line that is one of the two questions is answered; any
// other, a question among other tokens included, is its parser's.
TEST(HelpAndVersionTest, OnlyAQuestionAskedAloneIsAnswered) {
  struct Case {
    std::vector<const wchar_t*> tokens;
    const char* answer;  // a pattern; null: not answered
  } cases[] = {
      {{L"--help"}, "usage text\n"},
      {{L"--version"}, "tool [0-9]+\\.[0-9]+\\.[0-9]+ \\([A-Za-z]* ?build, [^,]+, [^,]+\\)\n"},
      {{}, nullptr},
      {{L"--help", L"x"}, nullptr},
      {{L"x", L"--version"}, nullptr},
      {{L"-h"}, nullptr},
      {{L"--HELP"}, nullptr},
      {{L"--help="}, nullptr},
      {{L"--versions"}, nullptr},
      {{L"-version"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<const wchar_t*> argv = {L"/opt/qel/bin/tool"};
    argv.insert(argv.end(), c.tokens.begin(), c.tokens.end());
    SCOPED_TRACE(argv.size());
    int usageAsked = 0;
    CaptureStdout();
    const std::optional<bool> written =
        AnswerHelpOrVersion(static_cast<int>(argv.size()), argv.data(), "tool", [&] {
          ++usageAsked;
          return std::string("usage text\n");
        });
    const std::string out = GetCapturedStdout();
    if (c.answer == nullptr) {
      EXPECT_FALSE(written.has_value());
      EXPECT_EQ(out, "");
      EXPECT_EQ(usageAsked, 0);
    } else {
      EXPECT_EQ(written, std::optional<bool>(true));
      EXPECT_THAT(out, testing::MatchesRegex(c.answer));
    }
  }
}

}  // namespace
}  // namespace qel
