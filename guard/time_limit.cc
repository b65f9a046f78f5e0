#include "guard/time_limit.h"

#include <cstdio>

namespace qel {
namespace guard {

namespace {

unsigned g_seconds = 0;

}  // namespace

bool ParseTimeLimit(const CString& text, unsigned* seconds) {
  unsigned value = 0;
  for (int i = 0; i < text.GetLength(); ++i) {
    const wchar_t ch = text.GetAt(i);
    if (ch < L'0' || ch > L'9') return false;
    value = value * 10 + static_cast<unsigned>(ch - L'0');
    // Stopping here keeps the value from overflowing on any number of digits.
    if (value > kMaxTimeLimitSeconds) return false;
  }
  if (!text.IsEmpty() && value == 0) return false;
  *seconds = value;
  return true;
}

void SetPluginTimeLimit(unsigned seconds) { g_seconds = seconds; }

namespace time_limit_internal {

unsigned PluginTimeLimitSeconds() { return g_seconds; }

void ReportNotKept(const char* reason) {
  std::fprintf(stderr, "QelRunPluginService: the time limit cannot be kept: %s\n", reason);
}

}  // namespace time_limit_internal

}  // namespace guard
}  // namespace qel
