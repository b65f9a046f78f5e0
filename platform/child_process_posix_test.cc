#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace qel {
namespace platform {
namespace {

// What the program gets from a helper, and what it does not wait for: more
// than its bound, longer than its time, a helper that cannot start or that
// is stopped by a signal.
TEST(ChildProcessTest, OutputWithinItsBoundAndTimeOrNothing) {
  struct Case {
    std::string script;
    size_t max_bytes;
    unsigned milliseconds;
    bool ended;
    std::string output;
  } cases[] = {
      {"printf 'one\\ntwo\\n'", 100, 60000, true, "one\ntwo\n"},
      {"printf 'x%.0s' $(seq 1 100)", 100, 60000, true, std::string(100, 'x')},
      {"printf 'x%.0s' $(seq 1 101)", 100, 60000, false, ""},
      {"yes", 4096, 60000, false, ""},
      {"printf partial; exec sleep 30", 100, 300, false, ""},
      {"printf partial; kill -9 $$", 100, 60000, false, ""},
      {"cat", 100, 60000, true, ""},         // standard input is the null device
      {"echo x >&2", 100, 60000, true, ""},  // standard error too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string output = "left over";
    EXPECT_EQ(RunForOutput("/bin/sh", {"-c", c.script}, "", c.max_bytes, c.milliseconds, output),
              c.ended);
    EXPECT_EQ(output, c.output);
  }
  std::string output;
  EXPECT_FALSE(RunForOutput("/nonexistent/helper", {}, "", 100, 60000, output));
  EXPECT_EQ(output, "");
}

// A helper that closes its output but goes on running gets its time and no
// more; the ceiling is generous (it would otherwise be waited for, 40 s).
TEST(ChildProcessTest, AHelperThatClosesItsOutputGetsOnlyItsTime) {
  const auto start = std::chrono::steady_clock::now();
  std::string output;
  EXPECT_FALSE(RunForOutput("/bin/sh", {"-c", "echo partial; exec >&-; exec sleep 40"}, "", 100,
                            300, output));
  EXPECT_EQ(output, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ChildProcessTest, TheHelperRunsInTheFolderItIsGiven) {
  std::string output;
  EXPECT_TRUE(RunForOutput("/bin/sh", {"-c", "pwd"}, "/", 100, 60000, output));
  EXPECT_EQ(output, "/\n");
}

}  // namespace
}  // namespace platform
}  // namespace qel
