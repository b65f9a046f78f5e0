#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "guard/fault.h"
#include "sdk/text_internal.h"
#include "guard/time_limit.h"

namespace qel {
namespace guard {

// A thread that waits for the plugin's end or for the limit, whichever
// comes first. A thread of its own, rather than a signal, so that nothing a
// plugin does with its signals (alarm(), a handler, a mask) touches it.
struct PluginTimeLimit::Waiter {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t finishedSignal;
  bool finished = false;
  unsigned seconds = 0;
  struct timespec deadline = {};  // on the monotonic clock
  pthread_t thread;
};

namespace {

// The limit in force; only the program's thread touches it.
PluginTimeLimit::Waiter* g_inForce = nullptr;

void* Wait(void* argument) {
  PluginTimeLimit::Waiter& waiter = *static_cast<PluginTimeLimit::Waiter*>(argument);
  pthread_mutex_lock(&waiter.mutex);
  while (!waiter.finished) {
    if (pthread_cond_timedwait(&waiter.finishedSignal, &waiter.mutex, &waiter.deadline) ==
            ETIMEDOUT &&
        !waiter.finished) {
      // Wherever the plugin is stuck: the report takes no lock. The mutex
      // stays held, so the program's thread cannot end the limit under it.
      EndOnTimeLimit(waiter.seconds);
    }
  }
  pthread_mutex_unlock(&waiter.mutex);
  return nullptr;
}

}  // namespace

CString TimeLimitVariable() {
  const char* value = std::getenv(NarrowText(kTimeLimitVariable).c_str());
  CString text;
  if (value != nullptr) AppendDecoded(value, std::strlen(value), text);
  return text;
}

PluginTimeLimit::PluginTimeLimit() {
  const unsigned seconds = time_limit_internal::PluginTimeLimitSeconds();
  if (seconds == 0) return;
  auto waiter = std::make_unique<Waiter>();
  waiter->seconds = seconds;
  // The monotonic clock: setting the system's clock neither shortens nor
  // stretches the limit.
  clock_gettime(CLOCK_MONOTONIC, &waiter->deadline);
  waiter->deadline.tv_sec += seconds;
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&waiter->finishedSignal, &attributes);
  pthread_condattr_destroy(&attributes);
  // The thread takes no signal: a stop request or a fault is handled on the
  // program's thread, as without a limit.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int error = pthread_create(&waiter->thread, nullptr, Wait, waiter.get());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) {
    pthread_cond_destroy(&waiter->finishedSignal);
    time_limit_internal::ReportNotKept(std::strerror(error));
    return;
  }
  waiter_ = std::move(waiter);
  g_inForce = waiter_.get();
}

PluginTimeLimit::~PluginTimeLimit() {
  if (!waiter_) return;
  if (g_inForce == waiter_.get()) EndPluginTimeLimit();
  pthread_cond_destroy(&waiter_->finishedSignal);
}

void EndPluginTimeLimit() {
  // A process the plugin forked has a copy of the limit without its thread.
  LeaveIfNotTheRun();
  PluginTimeLimit::Waiter* const waiter = g_inForce;
  if (waiter == nullptr) return;
  g_inForce = nullptr;
  pthread_mutex_lock(&waiter->mutex);
  waiter->finished = true;
  pthread_cond_signal(&waiter->finishedSignal);
  pthread_mutex_unlock(&waiter->mutex);
  pthread_join(waiter->thread, nullptr);
}

}  // namespace guard
}  // namespace qel
