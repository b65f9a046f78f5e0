#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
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

// A process the helper starts may hold the pipe open long after the helper
// ends: the program waits for the helper, not for it, and the job ends it.
// The ceiling is generous (it would otherwise be waited for, 30 s).
TEST(ChildProcessTest, WhatTheHelperStartsDoesNotKeepTheProgramWaiting) {
  char system[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system, MAX_PATH);
  const std::string cmd = std::string(system, length) + "\\cmd.exe";
  const auto start = std::chrono::steady_clock::now();
  std::string output;
  EXPECT_TRUE(RunForOutput(cmd, {"/c", "echo partial& start /b timeout /t 30 /nobreak"}, "", 4096,
                           20000, output));
  EXPECT_EQ(output.rfind("partial", 0), 0u) << output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(ChildProcessTest, TheHelperRunsInTheFolderItIsGiven) {
  char system[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system, MAX_PATH);
  const std::string folder(system, length);
  std::string output;
  EXPECT_TRUE(RunForOutput(folder + "\\cmd.exe", {"/c", "cd"}, folder, 4096, 20000, output));
  EXPECT_EQ(output.rfind(folder, 0), 0u) << output;
}

}  // namespace
}  // namespace platform
}  // namespace qel
