#include <fcntl.h>
#include <unistd.h>

#include <clocale>

#include "app/program.h"
#include "guard/fault.h"
#include "platform/platform.h"
#include "platform/wide_arguments.h"

int main(int argc, char** argv) {
  // A caller may start us with standard streams closed; the log files would
  // then take their numbers and receive the console output. /dev/null holds
  // them instead, opened for reading only: a write fails as it would on the
  // closed descriptor, so output that reaches no one is never a success.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY) < 0) return 1;
  }
  // First the folder and the log set a report goes to, then the handlers
  // that report: from here to the exit, a fault or a stop request is
  // reported, and the run ends with one line saying how. The folder's bytes
  // are kept as they are in any locale.
  qel::EnterProgramFolder();
  qel::guard::InstallFaultReporting();
  // Arguments and console text follow the caller's character set, so UTF-8
  // arguments come back to the console as they were given.
  std::setlocale(LC_CTYPE, "");
  const qel::platform::WideArguments arguments(argc, argv);
  qel::guard::EndRun(qel::platform::ExitStatus(qel::RunProgram(argc, arguments.argv())));
}
