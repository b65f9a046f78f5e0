// The path texts of platform/files.h on POSIX: paths are the system's
// bytes, separated by "/". The file operations are file_reading_posix.cc's.
#include "platform/files.h"

#include <limits.h>
#include <unistd.h>

#include "sdk/text_internal.h"

namespace qel {
namespace platform {

const char kPathSeparators[] = "/";
const char kPreferredSeparator = '/';

size_t RootNameLength(const std::string&) { return 0; }

std::string FilePath(const CString& path) { return NarrowText(path); }

CString FilePathText(const std::string& path) {
  CString text;
  AppendDecoded(path.data(), path.size(), text);
  return text;
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace platform
}  // namespace qel
