#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ExitStatusTest, NoFailureReadsAsSuccess) {
  struct Case {
    int code;
    int posix;  // 8 bits
  } cases[] = {
      {0, 0},      {2, 2},     {255, 255}, {-1, 255},        {-3, 253},        {-255, 1},
      {256, 255},  {512, 255}, {300, 255}, {-256, 255},      {INT32_MAX, 255}, {INT32_MIN, 255},
  };
  constexpr bool kWindows =
#if defined(_WIN32)
      true;
#else
      false;
#endif
  for (const Case& c : cases) {
    // Windows keeps the whole 32-bit code.
    EXPECT_EQ(qel::platform::ExitStatus(c.code), kWindows ? c.code : c.posix) << c.code;
  }
}

}  // namespace
