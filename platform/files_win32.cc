// The path texts of platform/files.h on Windows: paths are UTF-8 here and
// wide for the system, separated by "\" or "/". The file operations are
// file_reading_win32.cc's.
#include <windows.h>

#include <qel/text.h>

#include "platform/files.h"

namespace qel {
namespace platform {

const char kPathSeparators[] = "\\/";
const char kPreferredSeparator = '\\';

size_t RootNameLength(const std::string& path) {
  // A drive ("C:"); a share's "\\server\share" reads as folders from the root.
  const char drive = static_cast<char>(path.empty() ? 0 : path[0] | 0x20);
  return path.size() >= 2 && path[1] == ':' && drive >= 'a' && drive <= 'z' ? 2 : 0;
}

std::string FilePath(const CString& path) { return ToUtf8(path); }

CString FilePathText(const std::string& path) { return FromUtf8(path); }

std::string ExecutablePath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? FilePath(CString(path, static_cast<int>(length)))
                                         : std::string();
}

}  // namespace platform
}  // namespace qel
