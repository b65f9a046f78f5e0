#include <windows.h>

#include <cstdlib>

#include "guard/fault.h"
#include "guard/time_limit.h"

namespace qel {
namespace guard {

// A thread that waits for the plugin's end or for the limit, whichever
// comes first.
struct PluginTimeLimit::Waiter {
  HANDLE started = nullptr;
  HANDLE finished = nullptr;
  HANDLE thread = nullptr;
  unsigned seconds = 0;
};

namespace {

// The limit in force; only the program's thread touches it.
PluginTimeLimit::Waiter* g_inForce = nullptr;

DWORD WINAPI Wait(void* argument) {
  PluginTimeLimit::Waiter& waiter = *static_cast<PluginTimeLimit::Waiter*>(argument);
  SetEvent(waiter.started);
  if (WaitForSingleObject(waiter.finished, waiter.seconds * 1000) == WAIT_TIMEOUT) {
    // Wherever the plugin is stuck, its DllMain holding the loader lock
    // included: the report and the end take no lock of the loader's, and
    // the end runs no DllMain and shows no dialog. The program's thread,
    // ending the limit meanwhile, waits for this thread, and so for the end.
    EndOnTimeLimit(waiter.seconds);
  }
  return 0;
}

void CloseAll(const PluginTimeLimit::Waiter& waiter) {
  for (HANDLE handle : {waiter.started, waiter.finished, waiter.thread}) {
    if (handle != nullptr) CloseHandle(handle);
  }
}

}  // namespace

CString TimeLimitVariable() {
  const wchar_t* value = _wgetenv(kTimeLimitVariable);
  return value != nullptr ? CString(value) : CString();
}

PluginTimeLimit::PluginTimeLimit() {
  const unsigned seconds = time_limit_internal::PluginTimeLimitSeconds();
  if (seconds == 0) return;
  auto waiter = std::make_unique<Waiter>();
  waiter->seconds = seconds;
  waiter->started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  waiter->finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (waiter->started != nullptr && waiter->finished != nullptr) {
    waiter->thread = CreateThread(nullptr, 0, Wait, waiter.get(), 0, nullptr);
  }
  if (waiter->thread == nullptr) {
    CloseAll(*waiter);
    time_limit_internal::ReportNotKept("no thread to keep it");
    return;
  }
  // A new thread attaches to the loaded libraries under the loader's lock:
  // it must be waiting before the plugin's DllMain may hold that lock.
  WaitForSingleObject(waiter->started, INFINITE);
  waiter_ = std::move(waiter);
  g_inForce = waiter_.get();
}

PluginTimeLimit::~PluginTimeLimit() {
  if (!waiter_) return;
  if (g_inForce == waiter_.get()) EndPluginTimeLimit();
  CloseAll(*waiter_);
}

void EndPluginTimeLimit() {
  PluginTimeLimit::Waiter* const waiter = g_inForce;
  if (waiter == nullptr) return;
  g_inForce = nullptr;
  SetEvent(waiter->finished);
  WaitForSingleObject(waiter->thread, INFINITE);
}

}  // namespace guard
}  // namespace qel
