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
  CString printable;
  for (int i = 0; i < text.GetLength(); ++i) {
    const wchar_t ch = text.GetAt(i);
    if (ch < 0x20 || ch == 0x7f || (ch >= 0x80 && ch < 0xa0)) {
      wchar_t escape[5];
      static const wchar_t kDigits[] = L"0123456789abcdef";
      escape[0] = L'\\';
      escape[1] = L'x';
      escape[2] = kDigits[(ch >> 4) & 15];
      escape[3] = kDigits[ch & 15];
      escape[4] = L'\0';
      printable += escape;
    } else {
      printable.Append(&text.GetString()[i], 1);
    }
  }
  return printable;
}

CString ExplainCallFailure(const CString& failure, const CString& pluginPath) {
  CString text = PrintableText(failure);
  const CString folder = platform::GetExecutableDirectory();
  if (folder.IsEmpty()) return text;
  const std::string checker = platform::JoinPath(platform::FilePath(folder), kCheckerName);
  std::string output;
  if (!platform::RunForOutput(checker, {"-e", platform::FilePath(pluginPath)}, kMaxExplanationBytes,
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
