/*
 * Writes plugin images built in memory into a temporary folder, runs CheckPlugin on each path and
 * compares the verdict and parts of the text report. Both tests ask HostLoader what the running
 * build is and derive an image that differs from it, in file format in the first test and in word
 * size in the second, so the images depend on the host. Expected texts are matched as substrings,
 * so report lines not named here may change freely.
 */
#include "check_plugin/check_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "library_file/test_images.h"
#include "library_file/diagnosis.h"
#include "tests/temp_folder.h"

namespace qel {
namespace {

using ::testing::HasSubstr;

// Libraries of the other platform's format, as a plugin author cross-builds
// them: checked for the program's build there, by their entry points and
// the libraries beside them.
TEST(CheckPluginTest, LibraryOfTheOtherPlatformIsCheckedForItsOwnBuild) {
  qel_test::TempFolder folder("check_plugin");
  const bool host_elf = library_file::HostLoader().format == library_file::Format::kElf;
  // Builds the format the host does not use: a 32-bit PE image on an ELF host, an ELF image on any
  // other.
  const auto other = [&](std::vector<std::string> exports, std::vector<std::string> needed) {
    if (host_elf) {
      qel_test::PeLayout layout;
      layout.plus = false;
      layout.machine = 0x14c;
      layout.exports = std::move(exports);
      layout.imports = std::move(needed);
      layout.delay_imports = {};
      return qel_test::PeImage(layout);
    }
    qel_test::ElfLayout layout;
    layout.exports = std::move(exports);
    layout.needed = std::move(needed);
    return qel_test::ElfImage(layout);
  };
  const std::string system_library = host_elf ? "KERNEL32.dll" : "libc.so.6";
  struct Case {
    std::string file;
    std::string bytes;
    bool usable;
    std::string report;
  } cases[] = {
      {"Good", other({"Initialize", "Release", "RequestService"}, {system_library}), true,
       "  checked for QelRunPluginService on "},
      // A DLL's decorated name; for an ELF library, a non-default version.
      {"Decorated", other({"Initialize@4", "Release@4", "RequestService@4"}, {}), false,
       host_elf ? "  entry point Initialize: only the decorated name Initialize@4"
                : "  entry point Initialize: only under the non-default version Initialize@4"},
      {"NoRelease", other({"Initialize", "RequestService"}, {}), false,
       "  entry point Release: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // CheckPlugin reads it. Binary mode keeps Windows from rewriting line feed bytes inside the
    // image.
    std::ofstream(folder.path() + c.file, std::ios::binary) << c.bytes;
    std::string report;
    EXPECT_EQ(CheckPlugin(CString(folder.path().c_str()) + CString(c.file.c_str()), report),
              c.usable)
        << report;
    EXPECT_THAT(report, HasSubstr(c.report));
    EXPECT_THAT(report, HasSubstr(c.usable ? "  result: usable\n"
                                           : "  result: QelRunPluginService cannot use it\n"));
  }
}

// A library of this platform's format but another word size cannot be used.
TEST(CheckPluginTest, OtherWordSizeOfThisFormatIsNotUsable) {
  qel_test::TempFolder folder("check_plugin");
  const library_file::Loader host = library_file::HostLoader();
  std::string bytes;
  if (host.format == library_file::Format::kElf) {
    qel_test::ElfLayout layout;
    // Word size and machine change together: a 64-bit host gets a 32-bit image with machine 3, a
    // 32-bit host a 64-bit image with machine 62.
    layout.is64 = host.bits != 64;
    layout.machine = host.bits == 64 ? 3 : 62;
    layout.needed = {};
    bytes = qel_test::ElfImage(layout);
  } else {
    qel_test::PeLayout layout;
    layout.plus = host.bits != 64;
    layout.machine = host.bits == 64 ? 0x14c : 0x8664;
    layout.imports = {};
    layout.delay_imports = {};
    bytes = qel_test::PeImage(layout);
  }
  std::ofstream(folder.path() + "Other", std::ios::binary) << bytes;
  std::string report;
  EXPECT_FALSE(CheckPlugin(CString(folder.path().c_str()) + L"Other", report));
  EXPECT_THAT(report, HasSubstr("  this build loads it: no, it is a " +
                                std::string(host.bits == 64 ? "32-bit" : "64-bit")));
}

}  // namespace
}  // namespace qel
