#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "library_file/loader.h"

namespace qel {
namespace library_file {
namespace {

// The loader's own account of its search, whatever the environment: the
// loader prints a line for each variable, so many of them once made the
// model fall back to a guess of /lib and /usr/lib without a word.
TEST(HostLoaderTest, TheLoadersOwnAccountWhateverTheEnvironment) {
  const Loader plain = HostLoader();
  EXPECT_EQ(plain.guessed, "");
  EXPECT_FALSE(plain.system_folders.empty());
  EXPECT_FALSE(plain.lib_token.empty());
  // The loader prints each variable's name: 14,000 names of 80 bytes make
  // more than a megabyte.
  constexpr int kVariables = 14000;
  const auto name = [](int i) {
    return "QEL_TEST_FILLER_" + std::string(58, 'x') + std::to_string(i);
  };
  for (int i = 0; i < kVariables; ++i) setenv(name(i).c_str(), "1", 1);
  const Loader crowded = HostLoader();
  for (int i = 0; i < kVariables; ++i) unsetenv(name(i).c_str());
  EXPECT_EQ(crowded.guessed, "");
  EXPECT_EQ(crowded.system_folders, plain.system_folders);
  EXPECT_EQ(crowded.lib_token, plain.lib_token);
  EXPECT_EQ(crowded.hwcaps_subfolders, plain.hwcaps_subfolders);
}

}  // namespace
}  // namespace library_file
}  // namespace qel
