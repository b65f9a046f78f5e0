// Paths taken apart and joined, with the platform's separators and root
// names (files_posix.cc, files_win32.cc).
#include "platform/files.h"

#include <cstring>
#include <string_view>

#include "sdk/text_internal.h"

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

// The length of the UTF-8 character at `at`, 0 when none starts there or it
// is a C1 control, a line separator or a bidirectional override.
size_t PrintableCharacter(std::string_view bytes, size_t at) {
  char32_t code = 0;
  const size_t length = Utf8CharacterLength(bytes, at, &code);
  if (code < 0xa0 || code == 0x2028 || code == 0x2029 || (code >= 0x202a && code <= 0x202e) ||
      (code >= 0x2066 && code <= 0x2069)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string Printable(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const unsigned char byte = static_cast<unsigned char>(bytes[at]);
    if (byte >= 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
      ++at;
      continue;
    }
    const size_t length = byte >= 0x80 ? PrintableCharacter(bytes, at) : 0;
    if (length > 0) {
      text.append(bytes.data() + at, length);
      at += length;
      continue;
    }
    text += "\\x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
    ++at;
  }
  return text;
}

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
