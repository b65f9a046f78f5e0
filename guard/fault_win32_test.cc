#include <gtest/gtest.h>
#include <windows.h>

#include <csignal>
#include <cstdlib>

#include "guard/fault.h"

namespace {

using qel::guard::PluginStep;

LONG WINAPI PluginFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
void PluginHandler(int) {}

// What a plugin set and left behind when it was unloaded, its exception
// filter and its C runtime signal handlers, is the program's again once the
// run is back outside the plugin: a handler left behind would run code that
// is gone. In a process of its own, which the handlers would otherwise keep.
TEST(FaultReportingTest, ProgramHandlersComeBackAfterTheUnload) {
  EXPECT_EXIT(
      {
        qel::guard::InstallFaultReporting();
        const LPTOP_LEVEL_EXCEPTION_FILTER programFilter = SetUnhandledExceptionFilter(nullptr);
        SetUnhandledExceptionFilter(programFilter);
        const auto programAbort = std::signal(SIGABRT, SIG_DFL);
        std::signal(SIGABRT, programAbort);
        qel::guard::SetPluginStep(PluginStep::kRequestService, L"./Plugin.dll");
        SetUnhandledExceptionFilter(PluginFilter);
        std::signal(SIGABRT, PluginHandler);
        std::signal(SIGINT, PluginHandler);
        qel::guard::SetPluginStep(PluginStep::kUnloading, L"./Plugin.dll");
        qel::guard::SetPluginStep(PluginStep::kOutside, L"./Plugin.dll");
        const bool restored = SetUnhandledExceptionFilter(nullptr) == programFilter &&
                              std::signal(SIGABRT, SIG_DFL) == programAbort &&
                              std::signal(SIGINT, SIG_DFL) == SIG_DFL;
        // Not exit(): the program's handlers would report it.
        std::_Exit(restored ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
