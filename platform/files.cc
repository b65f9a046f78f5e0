// Paths taken apart and joined, with the platform's separators and root
// names (files_posix.cc, files_win32.cc).
#include "platform/files.h"

#include <cstdint>
#include <cstring>
#include <string_view>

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
// is a C1 control.
size_t PrintableCharacter(std::string_view bytes, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(bytes[at]);
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  if (code < 0xa0 || code == 0x2028 || code == 0x2029 || (code >= 0x202a && code <= 0x202e) ||
      (code >= 0x2066 && code <= 0x2069)) {
    return 0;  // C1 controls, line separators, bidirectional overrides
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
