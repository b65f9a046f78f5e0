#include "service/plugin_name_hint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Text(const CString& text) { return std::wstring(text.GetString(), text.GetLength()); }

constexpr bool kWindows =
#if defined(_WIN32)
    true;
#else
    false;
#endif

TEST(AbsolutePluginNameHintTest, NamesTheFolderToGiveWithW) {
  EXPECT_EQ(Text(AbsolutePluginNameHint(L"./", L"/opt/plugins/P.so")),
            L"the plugin name /opt/plugins/P.so is an absolute path, but the plugin path is the "
            L"-w value ./ followed by the name: give the folder with -w (-w /opt/plugins/ P.so)");
  EXPECT_EQ(Text(AbsolutePluginNameHint(L"/srv/", L"/P.so")),
            L"the plugin name /P.so is an absolute path, but the plugin path is the -w value /srv/ "
            L"followed by the name: give the folder with -w (-w / P.so)");
}

TEST(AbsolutePluginNameHintTest, OnlyForAbsoluteNames) {
  struct Case {
    const wchar_t* name;
    bool absolute;          // on this platform
    const wchar_t* folder;  // what the hint gives to -w
  } cases[] = {
      {L"P.so", false, L""},
      {L"plugins/P.so", false, L""},
      {L"./P.so", false, L""},
      {L"", false, L""},
      {L"/opt/P.so", true, L"/opt/"},
      // Windows forms: a drive, a root, a share; on POSIX, names like any other.
      {L"C:\\Plugins\\P.dll", kWindows, L"C:\\Plugins\\"},
      {L"c:/Plugins/P.dll", kWindows, L"c:/Plugins/"},
      {L"C:P.dll", kWindows, L"C:"},
      {L"\\Plugins\\P.dll", kWindows, L"\\Plugins\\"},
      {L"\\\\server\\share\\P.dll", kWindows, L"\\\\server\\share\\"},
      {L"1:P.dll", false, L""},
  };
  for (const Case& c : cases) {
    const std::wstring hint = Text(AbsolutePluginNameHint(L"./", c.name));
    EXPECT_EQ(!hint.empty(), c.absolute) << std::string(hint.begin(), hint.end());
    if (c.absolute) {
      EXPECT_NE(hint.find(std::wstring(L"(-w ") + c.folder + L" "), std::wstring::npos)
          << std::string(hint.begin(), hint.end());
    }
  }
}

}  // namespace
