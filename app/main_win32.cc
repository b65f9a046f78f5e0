#include <clocale>

#include "app/program.h"
#include "guard/fault.h"
#include "platform/platform.h"

// The wide entry point (linked with -municode): the arguments arrive as the
// caller typed them, whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  // First the folder and the log set a report goes to, then the handlers:
  // unattended runs never wait on a dialog; faults and stop requests are
  // reported from here to the exit, and the run ends with one line saying
  // how.
  qel::EnterProgramFolder();
  qel::guard::InstallFaultReporting();
  // Console text and the working-directory path follow the user's code page.
  std::setlocale(LC_CTYPE, "");
  qel::guard::EndRun(qel::platform::ExitStatus(qel::RunProgram(argc, argv)));
}
