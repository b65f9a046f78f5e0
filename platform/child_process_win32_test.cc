#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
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

std::string ThisProgram() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, length);
}

// Helpers for the tests below, run by them as programs of their own.
TEST(ChildProcessHelper, DISABLED_StartsAProcessThatHoldsItsOutput) {
  char system[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system, MAX_PATH);
  std::string command = "\"" + std::string(system, length) + "\\ping.exe\" -n 31 127.0.0.1";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("partial\n");
}

TEST(ChildProcessHelper, DISABLED_PrintsItsFolder) {
  char folder[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(MAX_PATH, folder);
  std::printf("folder=%.*s\n", static_cast<int>(length), folder);
}

std::string RunHelper(const std::string& name, const std::string& folder, bool& ended) {
  std::string output;
  const std::vector<std::string> arguments = {"--gtest_also_run_disabled_tests",
                                              "--gtest_filter=ChildProcessHelper." + name};
  ended = RunForOutput(ThisProgram(), arguments, folder, 64 * 1024, 20000, output);
  return output;
}

// A process the helper starts may hold the pipe open long after the helper
// ends: the program waits for the helper, not for it, and the job ends it.
// The ceiling is generous (it would otherwise be waited for, 30 s).
TEST(ChildProcessTest, WhatTheHelperStartsDoesNotKeepTheProgramWaiting) {
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  const std::string output = RunHelper("DISABLED_StartsAProcessThatHoldsItsOutput", "", ended);
  EXPECT_TRUE(ended);
  EXPECT_NE(output.find("partial"), std::string::npos) << output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(ChildProcessTest, TheHelperRunsInTheFolderItIsGiven) {
  char system[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system, MAX_PATH);
  const std::string folder(system, length);
  bool ended = false;
  const std::string output = RunHelper("DISABLED_PrintsItsFolder", folder, ended);
  EXPECT_TRUE(ended);
  EXPECT_NE(output.find("folder=" + folder + "\r\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace platform
}  // namespace qel
