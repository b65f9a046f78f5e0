// LeftBehindPlugin: when loaded, changes the working directory to "/" and
// installs a SIGCHLD handler of its own, both outliving the library; it
// lacks Release, so the program unloads it and explains why it cannot call
// it.
#include <qel/plugin.h>
#include <signal.h>
#include <unistd.h>

namespace {

void OnChild(int) {}

struct LeftBehind {
  LeftBehind() {
    signal(SIGCHLD, OnChild);
    if (chdir("/") != 0) _exit(3);
  }
} left_behind;

}  // namespace

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString&) { return 0; }
