#include "service/load_explanation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/files.h"

namespace qel {
namespace service {
namespace {

// What is not printable reads as platform::Printable writes the bytes of a
// path, whatever the locale that decoded them: one spelling of a name in
// every part of a line.
TEST(LoadExplanationTest, PrintableTextEscapesAsPathsAreEscaped) {
  struct Case {
    std::string bytes, printable;
  } cases[] = {
      {"plain/path.so", "plain/path.so"},
      {"caf\xc3\xa9/path.so", "caf\xc3\xa9/path.so"},
      {"esc\x1b[7mdir", "esc\\x1b[7mdir"},
      {"line\nbreak\r", "line\\x0abreak\\x0d"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b", "c1\\xc2\\x9b"},
      {"right\xe2\x80\xaeto left", "right\\xe2\\x80\\xaeto left"},
      {"line\xe2\x80\xa8separator", "line\\xe2\\x80\\xa8separator"},
      {"no character \xff", "no character \\xff"},
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    if (std::setlocale(LC_CTYPE, locale) == nullptr) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.printable);
      EXPECT_EQ(platform::FilePath(PrintableText(platform::FilePathText(c.bytes))), c.printable);
    }
  }
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace service
}  // namespace qel
