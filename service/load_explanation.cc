#include "service/load_explanation.h"

#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace qel {
namespace service {

namespace {

// QelCheckPlugin writes at most 20 clauses of bounded length; past these
// bounds it is stopped and its explanation left out.
constexpr size_t kMaxExplanationBytes = 64 * 1024;
constexpr unsigned kExplanationMilliseconds = 10000;

#if defined(_WIN32)
constexpr char kCheckerName[] = "QelCheckPlugin.exe";
#else
constexpr char kCheckerName[] = "QelCheckPlugin";
#endif

}  // namespace

CString PrintableText(const CString& text) {
  // Through the bytes the text was decoded from: it reads as the paths of
  // QelCheckPlugin's clauses read, under any locale.
  return platform::FilePathText(platform::Printable(platform::FilePath(text)));
}

CString ExplainCallFailure(const CString& failure, const CString& pluginPath) {
  CString text = PrintableText(failure);
  const CString folder = platform::GetExecutableDirectory();
  if (folder.IsEmpty()) return text;
  const std::string checker = platform::JoinPath(platform::FilePath(folder), kCheckerName);
  std::string output;
  // In the program's folder, where the load began (a plugin may have
  // changed the working directory since): relative paths name what the
  // loader was given.
  if (!platform::RunForOutput(checker, {"-e", platform::FilePath(pluginPath)},
                              platform::FilePath(folder), kMaxExplanationBytes,
                              kExplanationMilliseconds, output)) {
    return text;
  }
  // One clause a line, printable UTF-8 as QelCheckPlugin writes it, decoded
  // as the program decodes the paths it is given: the plugin's path reads
  // the same in the clauses as before them.
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    // A Windows console program ends its lines with CR LF.
    const size_t stop = end > start && output[end - 1] == '\r' ? end - 1 : end;
    const std::string clause = output.substr(start, stop - start);
    if (!clause.empty()) text += L"; " + PrintableText(platform::FilePathText(clause));
    start = end + 1;
  }
  return text;
}

}  // namespace service
}  // namespace qel
