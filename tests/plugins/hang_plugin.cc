// HangPlugin: never returns from the step that the environment variable
// QEL_TEST_HANG_STEP names: Load (a constructor; DllMain on Windows),
// Initialize, RequestService, Release or Unload (a destructor; DllMain on
// Windows). It sleeps there, as a plugin blocked on a call that never
// returns. Without the variable it does nothing and returns 0.
#include <qel/plugin.h>

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

void HangIn(const char* step) {
  const char* wanted = std::getenv("QEL_TEST_HANG_STEP");
  if (wanted == nullptr || std::strcmp(wanted, step) != 0) return;
  for (;;) {
#if defined(_WIN32)
    Sleep(1000);
#else
    sleep(1);
#endif
  }
}

}  // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) HangIn("Load");
  if (reason == DLL_PROCESS_DETACH) HangIn("Unload");
  return TRUE;
}
#else
__attribute__((constructor)) void OnLoad() { HangIn("Load"); }
__attribute__((destructor)) void OnUnload() { HangIn("Unload"); }
#endif

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) { HangIn("Initialize"); }

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString&) {
  HangIn("RequestService");
  return 0;
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) { HangIn("Release"); }
