#include "service/plugin_name_hint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/temp_folder.h"

namespace {

std::wstring Text(const CString& text) { return std::wstring(text.GetString(), text.GetLength()); }

constexpr bool kWindows =
#if defined(_WIN32)
    true;
#else
    false;
#endif

// A folder holding the file P.so and the folder sub/.
class AbsolutePluginNameHintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder_.path() + "P.so") << "not a library";
    ASSERT_TRUE(std::filesystem::create_directory(folder_.path() + "sub"));
  }

  qel_test::TempFolder folder_{"qel_name_hint_"};
  // The folder, absolute, ending in "/" (ASCII: the system's temporary folder).
  const std::wstring folder = std::wstring(folder_.path().begin(), folder_.path().end());
};

TEST_F(AbsolutePluginNameHintTest, NamesTheFolderToGiveWithW) {
  const std::wstring name = folder + L"P.so";
  EXPECT_EQ(Text(AbsolutePluginNameHint(L"./", name.c_str())),
            L"the plugin name " + name +
                L" is an absolute path, but the plugin path is the -w value ./ followed by the "
                L"name: give the folder with -w (-w " +
                folder + L" P.so)");
}

// The hint comes only where it helps: the joined path names nothing, and the
// name alone names a file, which -w with its folder would reach.
TEST_F(AbsolutePluginNameHintTest, OnlyWhenTheJoinedPathIsMissingAndTheNameIsAFile) {
  std::wstring backslashed = folder;
  for (wchar_t& ch : backslashed) {
    if (ch == L'/') ch = L'\\';
  }
  struct Case {
    const char* what;
    std::wstring workingDirectory;
    std::wstring name;
    bool hint;
    std::wstring given;  // what the hint gives to -w, before the file name
  } cases[] = {
      {"joined to ./", L"./", folder + L"P.so", true, folder},
      {"joined to another folder", folder + L"sub/", folder + L"P.so", true, folder},
      // //tmp/... names the file itself; on Windows /C:\... names nothing.
      {"joined to /", L"/", folder + L"P.so", kWindows, folder},
      {"joined to nothing", L"", folder + L"P.so", false, L""},
      {"no such file", L"./", folder + L"Q.so", false, L""},
      {"a folder", L"./", folder + L"sub", false, L""},
      {"a folder with its separator: no plugin name", L"./", folder + L"sub/", false, L""},
      {"a relative name", L"./", L"P.so", false, L""},
      {"a drive alone", L"./", L"C:P.so", false, L""},
      // A Windows path; on POSIX, a relative name.
      {"backslashes", L".\\", backslashed + L"P.so", kWindows, backslashed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring hint =
        Text(AbsolutePluginNameHint(c.workingDirectory.c_str(), c.name.c_str()));
    EXPECT_EQ(!hint.empty(), c.hint) << std::string(hint.begin(), hint.end());
    if (c.hint) {
      EXPECT_NE(hint.find(L"(-w " + c.given + L" P.so)"), std::wstring::npos)
          << std::string(hint.begin(), hint.end());
    }
  }
}

}  // namespace
