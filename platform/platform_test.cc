#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>

namespace {

constexpr bool kWindows =
#if defined(_WIN32)
    true;
#else
    false;
#endif

// Names no folder written before them can hold, and their folder part.
TEST(PathSyntaxTest, AbsoluteNamesAndTheirFolders) {
  struct Case {
    const wchar_t* name;
    bool absolute;          // on this platform
    const wchar_t* folder;  // its folder part
  } cases[] = {
      {L"P.so", false, L""},
      {L"plugins/P.so", false, L"plugins/"},
      {L"./P.so", false, L"./"},
      {L"", false, L""},
      {L"/opt/P.so", true, L"/opt/"},
      {L"/P.so", true, L"/"},
      // Windows forms: a drive and a root, a root, a share; on POSIX, names
      // like any other.
      {L"C:\\Plugins\\P.dll", kWindows, kWindows ? L"C:\\Plugins\\" : L""},
      {L"c:/Plugins/P.dll", kWindows, L"c:/Plugins/"},
      {L"\\Plugins\\P.dll", kWindows, kWindows ? L"\\Plugins\\" : L""},
      {L"\\\\server\\share\\P.dll", kWindows, kWindows ? L"\\\\server\\share\\" : L""},
      // A drive alone names a file relative to that drive's current folder.
      {L"C:P.dll", false, L""},
      {L"1:P.dll", false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));  // ASCII
    EXPECT_EQ(qel::platform::IsAbsolutePath(c.name), c.absolute);
    EXPECT_EQ(qel::platform::FolderPartLength(c.name), static_cast<int>(std::wcslen(c.folder)));
  }
}

TEST(ExitStatusTest, NoFailureReadsAsSuccess) {
  struct Case {
    int code;
    int posix;  // 8 bits
  } cases[] = {
      {0, 0},      {2, 2},     {255, 255}, {-1, 255},        {-3, 253},        {-255, 1},
      {256, 255},  {512, 255}, {300, 255}, {-256, 255},      {INT32_MAX, 255}, {INT32_MIN, 255},
  };
  for (const Case& c : cases) {
    // Windows keeps the whole 32-bit code.
    EXPECT_EQ(qel::platform::ExitStatus(c.code), kWindows ? c.code : c.posix) << c.code;
  }
}

}  // namespace
