// The operator's limit on a plugin's time, from the environment variable
// QEL_RUN_TIME_LIMIT: whole seconds, none when unset or empty. The limit
// covers the plugin from just before its library is loaded to after it is
// unloaded; when it runs out, the run is reported as a fault is and the
// process ends at once with status 124, nothing more of the plugin called
// or waited for. Each platform implements the waiting in a file of its own
// (time_limit_posix.cc, time_limit_win32.cc); time_limit.cc holds what they
// share.
#ifndef QEL_GUARD_TIME_LIMIT_H_
#define QEL_GUARD_TIME_LIMIT_H_

#include <qel/cstring.h>

#include <memory>

namespace qel {
namespace guard {

inline constexpr wchar_t kTimeLimitVariable[] = L"QEL_RUN_TIME_LIMIT";
// The largest limit: one week.
inline constexpr unsigned kMaxTimeLimitSeconds = 604800;
// The exit status of a run stopped by its limit: the common "timed out".
inline constexpr int kTimeLimitExitStatus = 124;

// The variable's value; empty when it is not set.
CString TimeLimitVariable();

// Reads `text` into `seconds`: 0 (no limit) for the empty text, the number
// for a plain decimal number from 1 to kMaxTimeLimitSeconds. False, leaving
// `seconds` alone, for anything else: a sign, a blank, a fraction, 0, a
// number too large.
bool ParseTimeLimit(const CString& text, unsigned* seconds);

// The limit of every plugin call to come, in seconds; 0 for none. Set by the
// program before any plugin is called.
void SetPluginTimeLimit(unsigned seconds);

// Keeps the limit while it exists: made just before a plugin's library is
// loaded, destroyed after it is unloaded, on the calling thread; or until
// EndPluginTimeLimit. Without a limit it starts nothing. When its waiting
// thread cannot be started, the run goes on without the limit, said on
// standard error.
class PluginTimeLimit {
 public:
  PluginTimeLimit();
  ~PluginTimeLimit();
  PluginTimeLimit(const PluginTimeLimit&) = delete;
  PluginTimeLimit& operator=(const PluginTimeLimit&) = delete;

  struct Waiter;  // each platform's own

 private:
  std::unique_ptr<Waiter> waiter_;  // none without a limit
};

// Ends the limit in force, if any: the plugin has finished, and is unloaded.
// Called on the program's thread before the run is marked as outside the
// plugin, so that a plugin that finished is never reported as one that did
// not; once it returns, the limit reports nothing.
void EndPluginTimeLimit();

namespace time_limit_internal {

// The limit SetPluginTimeLimit set.
unsigned PluginTimeLimitSeconds();

// Says on standard error that the limit is not in force, and why.
void ReportNotKept(const char* reason);

}  // namespace time_limit_internal

}  // namespace guard
}  // namespace qel

#endif  // QEL_GUARD_TIME_LIMIT_H_
