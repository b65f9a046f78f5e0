#include "guard/fault.h"

#include <atomic>
#include <cstring>
#include <string>

#include "sdk/log/log_set.h"
#include "sdk/text_internal.h"

namespace qel {
namespace guard {
namespace fault_internal {

std::string LogBytes(const CString& text) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.GetLength()));
  for (int i = 0; i < text.GetLength(); ++i) bytes += LogByte(text.GetAt(i));
  return bytes;
}

namespace {

void TwoDigits(unsigned value, char* out) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// Appends `text` (up to its NUL) at `out + *size`, keeping the size at most
// `capacity`.
void Append(char* out, size_t* size, size_t capacity, const char* text) {
  while (*text != '\0' && *size < capacity) out[(*size)++] = *text++;
}

// The longer start of a standard-error report: a fault's. A time limit's
// line holds fewer words around the plugin's path.
constexpr char kConsoleStart[] = "QelRunPluginService: run ended by ";

// The words before "plugin [...]", in PluginStep order.
constexpr const char* kStepWords[] = {" outside the ",      " while loading ",
                                      " in Initialize of ", " in RequestService of ",
                                      " in Release of ",    " while unloading "};

constexpr size_t Length(const char* text) { return std::char_traits<char>::length(text); }

constexpr size_t LongestStepWords() {
  size_t longest = 0;
  for (const char* words : kStepWords) longest = Length(words) > longest ? Length(words) : longest;
  return longest;
}

// What the standard-error line holds of the plugin's path with any cause
// and step, besides "plugin [", "]" and the line end.
constexpr size_t kConsolePluginBytes = sizeof(ReportLines::console) - Length(kConsoleStart) -
                                       kMaxCauseBytes - LongestStepWords() - Length("plugin [") -
                                       Length("]") - Length("\n");

// What follows the cause: " in RequestService of plugin [./X.so]", or
// " outside the plugin" when there is none.
void AppendWhere(char* out, size_t* size, size_t capacity, PluginStep step, const char* plugin) {
  if (step == PluginStep::kOutside && *plugin == '\0') {
    Append(out, size, capacity, " outside the plugin");
    return;
  }
  Append(out, size, capacity, kStepWords[static_cast<int>(step)]);
  Append(out, size, capacity, "plugin [");
  Append(out, size, capacity, plugin);
  Append(out, size, capacity, "]");
}

// Stored by the program's thread, read by handlers and the time limit on any
// thread.
std::atomic<int> g_step{static_cast<int>(PluginStep::kOutside)};
static_assert(std::atomic<int>::is_always_lock_free, "the step must be safe in a handler");

}  // namespace

void CopyText(const std::string& text, char* out, size_t capacity) {
  const size_t size = text.size() < capacity ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), size);
  out[size] = '\0';
}

void FormatStamp(int64_t localSeconds, char* out) {
  // Days to a civil date in the proleptic Gregorian calendar, in eras of
  // 400 years (146,097 days) counted from 0000-03-01.
  int64_t days = localSeconds / 86400;
  int64_t seconds = localSeconds % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const unsigned month =
      static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  year %= 100;
  if (year < 0) year += 100;

  TwoDigits(static_cast<unsigned>(year), out);
  out[2] = '/';
  TwoDigits(month, out + 3);
  out[5] = '/';
  TwoDigits(day, out + 6);
  out[8] = ' ';
  TwoDigits(static_cast<unsigned>(seconds / 3600), out + 9);
  out[11] = ':';
  TwoDigits(static_cast<unsigned>(seconds / 60 % 60), out + 12);
  out[14] = ':';
  TwoDigits(static_cast<unsigned>(seconds % 60), out + 15);
  out[17] = ' ';
  out[18] = ' ';
}

std::string ConsolePluginText(const CString& pluginPath) {
  return NarrowText(pluginPath.GetString(), kConsolePluginBytes);
}

PluginStep CurrentStep() { return static_cast<PluginStep>(g_step.load()); }

namespace {

// Room for a line's text before its line end.
constexpr size_t kLogBody = sizeof(ReportLines::log) - 2;
constexpr size_t kConsoleBody = sizeof(ReportLines::console) - 1;

// Starts a log line: the stamp, "[logName]  (tag) " and "Run ".
void StartLogLine(int64_t localSeconds, const char* logName, const char* tag, ReportLines* lines) {
  FormatStamp(localSeconds, lines->log);
  lines->logSize = 19;
  Append(lines->log, &lines->logSize, kLogBody, "[");
  Append(lines->log, &lines->logSize, kLogBody, logName);
  Append(lines->log, &lines->logSize, kLogBody, "]  (");
  Append(lines->log, &lines->logSize, kLogBody, tag);
  Append(lines->log, &lines->logSize, kLogBody, ") Run ");
}

// Fills `lines` with one message: the log line is an ERR line (StartLogLine)
// and the message; the standard-error line "QelRunPluginService: run " and
// the message. `appendMessage(out, size, capacity, plugin)` appends the
// message to one line, with the plugin's path as that line spells it.
template <typename AppendMessage>
void ComposeLines(int64_t localSeconds, const char* logName, const char* plugin,
                  const char* consolePlugin, AppendMessage appendMessage, ReportLines* lines) {
  StartLogLine(localSeconds, logName, "ERR", lines);
  appendMessage(lines->log, &lines->logSize, kLogBody, plugin);
  Append(lines->log, &lines->logSize, sizeof(lines->log), "\r\n");

  lines->consoleSize = 0;
  Append(lines->console, &lines->consoleSize, kConsoleBody, "QelRunPluginService: run ");
  appendMessage(lines->console, &lines->consoleSize, kConsoleBody, consolePlugin);
  Append(lines->console, &lines->consoleSize, sizeof(lines->console), "\n");
}

// Appends `value` in decimal, with a "-" for a negative one.
void AppendDecimal(char* out, size_t* size, size_t capacity, uint64_t value,
                   bool negative = false) {
  char digits[24];
  char* first = digits + sizeof(digits) - 1;
  *first = '\0';
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative) *--first = '-';
  Append(out, size, capacity, first);
}

}  // namespace

void ComposeReport(int64_t localSeconds, const char* logName, const char* cause, PluginStep step,
                   const char* plugin, const char* consolePlugin, ReportLines* lines) {
  ComposeLines(
      localSeconds, logName, plugin, consolePlugin,
      [&](char* out, size_t* size, size_t capacity, const char* path) {
        Append(out, size, capacity, "ended by ");
        Append(out, size, capacity, cause);
        AppendWhere(out, size, capacity, step, path);
      },
      lines);
}

void ComposeTimeLimitReport(int64_t localSeconds, const char* logName, unsigned seconds,
                            PluginStep step, const char* plugin, const char* consolePlugin,
                            ReportLines* lines) {
  // What follows the limit, in PluginStep order.
  static const char* const kStepWords[] = {"",
                                           " (while loading)",
                                           " (in Initialize)",
                                           " (in RequestService)",
                                           " (in Release)",
                                           " (while unloading)"};
  ComposeLines(
      localSeconds, logName, plugin, consolePlugin,
      [&](char* out, size_t* size, size_t capacity, const char* path) {
        Append(out, size, capacity, "stopped: plugin [");
        Append(out, size, capacity, path);
        Append(out, size, capacity, "] did not finish within ");
        AppendDecimal(out, size, capacity, seconds);
        Append(out, size, capacity, " s");
        Append(out, size, capacity, kStepWords[static_cast<int>(step)]);
      },
      lines);
}

void ComposeEndLine(int64_t localSeconds, const char* logName, int status, uint64_t milliseconds,
                    uint64_t processId, ReportLines* lines) {
  StartLogLine(localSeconds, logName, status == 0 ? "DEBUG" : "ERR", lines);
  Append(lines->log, &lines->logSize, kLogBody, "ended with status ");
  // Widened: the magnitude of INT_MIN does not fit an int.
  const int64_t wide = status;
  const uint64_t magnitude = static_cast<uint64_t>(wide < 0 ? -wide : wide);
  AppendDecimal(lines->log, &lines->logSize, kLogBody, magnitude, status < 0);
  Append(lines->log, &lines->logSize, kLogBody, " after ");
  AppendDecimal(lines->log, &lines->logSize, kLogBody, milliseconds);
  Append(lines->log, &lines->logSize, kLogBody, " ms (pid ");
  AppendDecimal(lines->log, &lines->logSize, kLogBody, processId);
  Append(lines->log, &lines->logSize, kLogBody, ")");
  Append(lines->log, &lines->logSize, sizeof(lines->log), "\r\n");
  lines->consoleSize = 0;
}

namespace {

// The run's end: 0 while unclaimed, then the claiming thread's id in the
// high half and its ending in the low one, in one word, so that the thread
// reads back its own ending however soon a signal interrupts it.
std::atomic<uint64_t> g_runEnd{0};
// Lines the program's loggers are writing now, and whether this thread is
// writing one (ProgramLineGate).
std::atomic<int> g_linesInFlight{0};
thread_local bool t_writingLine = false;
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the claim must be safe in a handler");

}  // namespace

EndClaim RunEndClaim(uint32_t thread) {
  const uint64_t claim = g_runEnd.load();
  if (claim == 0) return EndClaim::kNone;
  return static_cast<uint32_t>(claim >> 32) == thread ? EndClaim::kThisThread
                                                      : EndClaim::kAnotherThread;
}

bool ClaimRunEnd(uint32_t thread, uint32_t ending) {
  uint64_t unclaimed = 0;
  if (!g_runEnd.compare_exchange_strong(unclaimed, (uint64_t{thread} << 32) | ending)) return false;
  // A line another thread of the program is writing goes out first: the
  // run's last line comes after it, never before. A line this thread was
  // writing when a signal came never ends. Waited for 100 ms at most.
  const int own = t_writingLine ? 1 : 0;
  for (int waited = 0; g_linesInFlight.load() > own && waited < 100; ++waited) {
    PauseOneMillisecond();
  }
  return true;
}

bool ProgramLineGate(bool entering) {
  if (!entering) {
    t_writingLine = false;
    g_linesInFlight.fetch_sub(1);
    return true;
  }
  g_linesInFlight.fetch_add(1);
  // Once the run's end is claimed, the program writes no other line.
  if (g_runEnd.load() != 0) {
    g_linesInFlight.fetch_sub(1);
    return false;
  }
  t_writingLine = true;
  return true;
}

uint32_t ClaimedEnding() { return static_cast<uint32_t>(g_runEnd.load()); }

}  // namespace fault_internal

namespace {

// What the texts are prepared from; only SetFaultLogSet and SetPluginStep,
// on the program's thread, touch them.
struct FaultState {
  fault_internal::ReportLogSet logSet;
  CString logName;
  std::string logNameBytes;  // as the log writes it
  CString pluginPath;
  std::string plugin;         // as the log writes it: one byte per character
  std::string consolePlugin;  // in the console's encoding, as on standard error
};

FaultState& State() {
  static FaultState state;
  return state;
}

void Publish(const FaultState& state) {
  fault_internal::Publish(state.logSet, state.logNameBytes, state.plugin, state.consolePlugin);
}

}  // namespace

void SetFaultLogSet(const CString& directory, const CString& fileName, unsigned fileCount,
                    unsigned fileNumber, const CString& logName) {
  FaultState& state = State();
  fault_internal::ReportLogSet& logSet = state.logSet;
  // The run calls this with one set at each step, where its file may have
  // moved on: the texts are made and published again only when they change.
  if (logSet.fileCount == fileCount && logSet.fileNumber == fileNumber &&
      logSet.directory == directory && logSet.fileName == fileName && state.logName == logName) {
    return;
  }
  // The directory is made absolute once per set, so that a plugin that
  // moves the working directory later moves neither the report nor its end.
  if (fileCount != 0 && (logSet.fixedDirectory.IsEmpty() || logSet.directory != directory ||
                         logSet.fileName != fileName)) {
    logSet.fixedDirectory = log_set::AbsoluteDirectory(directory, false);
    logSet.lockPath = log_set::LogSetLockPath(logSet.fixedDirectory, fileName);
  }
  logSet.directory = directory;
  logSet.fileName = fileName;
  logSet.fileCount = fileCount;
  logSet.fileNumber = fileNumber;
  state.logName = logName;
  state.logNameBytes = fault_internal::LogBytes(logName);
  Publish(state);
}

void SetPluginStep(PluginStep step, const CString& pluginPath) {
  LeaveIfNotTheRun();
  FaultState& state = State();
  // A run calls one plugin through several steps: its texts are made once,
  // and a step is one store.
  if (pluginPath != state.pluginPath) {
    state.pluginPath = pluginPath;
    state.plugin = fault_internal::LogBytes(pluginPath);
    state.consolePlugin = fault_internal::ConsolePluginText(pluginPath);
    Publish(state);
  }
  const PluginStep previous = fault_internal::CurrentStep();
  fault_internal::g_step = static_cast<int>(step);
  // After the unload: a signal the plugin blocked comes now, outside it.
  if (step == PluginStep::kOutside && previous != PluginStep::kOutside) {
    fault_internal::RestoreProgramHandlers();
  }
}

}  // namespace guard
}  // namespace qel
