#include <clocale>

#include "app/program.h"

// The wide entry point (linked with -municode): the arguments arrive as the
// caller typed them, whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  // Console text and the working-directory path follow the user's code page.
  std::setlocale(LC_CTYPE, "");
  return qel::RunProgram(argc, argv);
}
