#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace qel {
namespace platform {
namespace {

// QelCheckPlugin.exe, built beside the tests: its usage text is the output.
std::string Helper() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1) + "QelCheckPlugin.exe";
}

// What the program gets from a helper, and what it does not wait for: more
// than its bound, or a helper that cannot start.
TEST(ChildProcessTest, OutputWithinItsBoundOrNothing) {
  std::string output = "left over";
  ASSERT_TRUE(RunForOutput(Helper(), {"-h"}, "", 4096, 60000, output));
  EXPECT_EQ(output.rfind("Usage: QelCheckPlugin", 0), 0u) << output;
  EXPECT_FALSE(RunForOutput(Helper(), {"-h"}, "", 3, 60000, output));
  EXPECT_EQ(output, "");
  EXPECT_FALSE(RunForOutput("C:\\nonexistent\\helper.exe", {}, "", 100, 60000, output));
  EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace platform
}  // namespace qel
