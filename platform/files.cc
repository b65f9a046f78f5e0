// Paths taken apart and joined, with the platform's separators and root
// names (files_posix.cc, files_win32.cc).
#include "platform/files.h"

#include <cstring>

namespace qel {
namespace platform {

namespace {

bool IsSeparator(char ch) { return ch != '\0' && std::strchr(kPathSeparators, ch) != nullptr; }

// Where the path below the root ("/", "C:\", "C:") begins.
size_t RelativeStart(const std::string& path) {
  size_t start = RootNameLength(path);
  while (start < path.size() && IsSeparator(path[start])) ++start;
  return start;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || (!name.empty() && (IsSeparator(name[0]) || RootNameLength(name) > 0))) {
    return name;
  }
  if (IsSeparator(folder.back()) || RootNameLength(folder) == folder.size()) return folder + name;
  return folder + kPreferredSeparator + name;
}

std::string ParentPath(const std::string& path) {
  const size_t relative = RelativeStart(path);
  size_t end = path.size();
  while (end > relative && !IsSeparator(path[end - 1])) --end;
  while (end > relative && IsSeparator(path[end - 1])) --end;
  // Below the root: the root, with one separator ("/" for "//a").
  if (end == relative && end < path.size()) {
    const size_t root = RootNameLength(path);
    return path.substr(0, relative > root ? root + 1 : root);
  }
  return path.substr(0, end);
}

std::string FileName(const std::string& path) {
  const size_t relative = RelativeStart(path);
  size_t start = path.size();
  while (start > relative && !IsSeparator(path[start - 1])) --start;
  return path.substr(start);
}

}  // namespace platform
}  // namespace qel
