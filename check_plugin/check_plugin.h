// QelCheckPlugin: reads plugin libraries without running them and reports,
// per plugin, whether QelRunPluginService can use it: the file's format and
// word size, whether this build loads it, the three entry points and every
// library it needs, with where it was found.
#ifndef QEL_CHECK_PLUGIN_CHECK_PLUGIN_H_
#define QEL_CHECK_PLUGIN_CHECK_PLUGIN_H_

#include <qel/cstring.h>

#include <cstddef>
#include <string>

namespace qel {

// Exit statuses of QelCheckPlugin.
inline constexpr int kCheckUsable = 0;     // every plugin loads and has its entry points
inline constexpr int kCheckNotUsable = 1;  // at least one would not load or lacks one
inline constexpr int kCheckBadCommandLine = 2;
inline constexpr int kCheckOutputFailed = 3;  // the report or the answer could not be written

// Clauses of -e, the explanation the program adds to its failure text, at
// most.
inline constexpr size_t kMaxExplanationClauses = 20;

// Runs QelCheckPlugin with argv[0] the program's path: the report on
// standard output, command-line errors and usage on standard error (usage
// on standard output for -h, and on POSIX for --help; --version too). With
// -e PluginPath it prints instead, one a line, the clauses that explain why
// the program could not use the plugin at that path (taken as it stands):
// what QelRunPluginService adds to its failure text. Every byte of a file or
// path that is not printable text is written as \xNN. Returns its exit
// status.
int RunCheckPlugin(int argc, const wchar_t* const* argv);

// The report on one plugin, `path` as the program would load it (relative
// to the working directory); true when the program could call it.
bool CheckPlugin(const CString& path, std::string& report);

}  // namespace qel

#endif  // QEL_CHECK_PLUGIN_CHECK_PLUGIN_H_
