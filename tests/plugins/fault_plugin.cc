// FaultPlugin: a plugin that ends the run the way the request's service
// name says, in the entry point named by STEP (RequestService without one):
//   Crash          writes to an address no process may write
//   Throw          lets a C++ exception out of the entry point
//   Abort          calls abort
//   Overflow       recurses until the stack is gone
//   WaitForSignal  creates the file READY names, then waits to be stopped
//   Exit           prints "FaultPlugin exits" unflushed, then calls exit
//                  with the code CODE
//   FloodStandardError  a thread writes to standard error without end; once
//                  standard error takes no more (a pipe nobody reads, full;
//                  on Windows at once), creates the file READY names, then
//                  waits to be stopped
// Any other service returns 0 and leaves the text alone.
#include <qel/plugin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#endif

#include "record.h"

namespace {

using qel_test::Parameter;

int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return Recurse(depth + 1) + frame[0];  // not a tail call: every frame stays
}

void WaitForSignal(const std::string& ready) {
  if (FILE* file = std::fopen(ready.c_str(), "w")) std::fclose(file);
  for (;;) {
#if defined(_WIN32)
    Sleep(50);
#else
    usleep(50 * 1000);
#endif
  }
}

#if defined(_WIN32)
DWORD WINAPI Flood(void*) {
#else
void* Flood(void*) {
#endif
  const char chunk[4096] = {'e'};
  while (std::fwrite(chunk, 1, sizeof(chunk), stderr) == sizeof(chunk)) {
  }
  return 0;
}

void FloodStandardError(const std::string& ready) {
#if defined(_WIN32)
  CloseHandle(CreateThread(nullptr, 0, Flood, nullptr, 0, nullptr));
#else
  pthread_t thread;
  pthread_create(&thread, nullptr, Flood, nullptr);
  struct pollfd error = {STDERR_FILENO, POLLOUT, 0};
  while (poll(&error, 1, 0) == 1) usleep(1000);
#endif
  WaitForSignal(ready);
}

void Fail(const CString& text, const std::string& step) {
  const CRequestInterface request(text);
  std::string wanted = Parameter(request, L"STEP");
  if (wanted.empty()) wanted = "RequestService";
  if (wanted != step) return;
  const CString& service = request.GetServiceName();
  if (service == L"Crash") {
    // Not address 0: Wine, run by root, may map the page there.
    int* volatile nowhere = reinterpret_cast<int*>(~static_cast<uintptr_t>(0) - 4095);
    *nowhere = 1;
  } else if (service == L"Throw") {
    throw std::runtime_error("FaultPlugin");
  } else if (service == L"Abort") {
    std::abort();
  } else if (service == L"Overflow") {
    Recurse(1);
  } else if (service == L"Exit") {
    std::printf("FaultPlugin exits\n");
    std::exit(std::atoi(Parameter(request, L"CODE").c_str()));
  } else if (service == L"WaitForSignal") {
    WaitForSignal(Parameter(request, L"READY"));
  } else if (service == L"FloodStandardError") {
    FloodStandardError(Parameter(request, L"READY"));
  }
}

}  // namespace

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString request) { Fail(request, "Initialize"); }

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  Fail(text, "RequestService");
  return 0;
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString response) { Fail(response, "Release"); }
