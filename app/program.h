// The program: from the wide argument vector to the exit code.
#ifndef QEL_APP_PROGRAM_H_
#define QEL_APP_PROGRAM_H_

#include "cmdline/command_line_parser.h"

namespace qel {

// The program's command-line parser with all its declarations.
// `optionPrefixes`: the characters that introduce an option.
CCommandLineParser MakeCommandLineParser(const wchar_t* optionPrefixes);

// Makes the executable's folder the working directory, so that relative
// paths (the log's "..\log\", the plugin folder "./") are taken from it
// whatever folder the caller is in, and the program's log set the one a
// report of the run's end goes to: the first thing a run does, before the
// handlers that may report are installed.
void EnterProgramFolder();

// Runs QelRunPluginService with argv[0] the program's path as typed, in the
// folder EnterProgramFolder entered. Returns
// -1 for a rejected command line (a service name or parameters text that the
// request would carry changed, and a bad QEL_RUN_TIME_LIMIT, included), 0 for
// help, else what DispatchService returns.
int RunProgram(int argc, const wchar_t* const* argv);

// Results of the service road that are not the service's own.
inline constexpr int kPluginNotCalled = 127;  // the library did not load, or lacks an entry point
inline constexpr int kOutputFailed = 74;      // the five lines could not be written

// The service road, once the command line is accepted: echoes the run values,
// runs the service and returns its return code; kPluginNotCalled when the
// plugin was never called, and kOutputFailed instead of 0 when the output
// could not be written.
int DispatchService(const CCommandLineParser& parser);

}  // namespace qel

#endif  // QEL_APP_PROGRAM_H_
