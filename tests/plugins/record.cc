/*
 * Narrows wide text to ASCII one unit for one byte, so lengths carry over, and delivers it as a
 * string, a path in the caller's buffer or a line in a file.
 */
#include "record.h"

#include <qel/request_interface.h>

#include <cstdio>

namespace qel_test {

namespace {

// NUL becomes "?" too, so no converted path ends early.
char ToAscii(wchar_t ch) { return ch > 0 && ch < 0x80 ? static_cast<char>(ch) : '?'; }

}  // namespace

std::string Parameter(const CRequestInterface& request, const wchar_t* key) {
  CString value;
  request.GetParameter(key, value);
  std::string text;
  for (int i = 0; i < value.GetLength(); ++i) text += ToAscii(value.GetAt(i));
  return text;
}

bool FindRecordPath(const CString& text, char (&path)[4096]) {
  CString value;
  if (CRequestInterface(text).GetParameter(L"RECORD", value) != 0) return false;
  const int length = value.GetLength();
  // At most 4095 characters fit, as the terminator takes the last byte; on failure `path` stays
  // untouched.
  if (length == 0 || length >= static_cast<int>(sizeof(path))) return false;
  for (int i = 0; i < length; ++i) path[i] = ToAscii(value.GetAt(i));
  path[length] = '\0';
  return true;
}

void AppendRecord(const char* path, const char* label, const CString& text) {
  // Opened and closed on each call, so earlier records are kept and this one is flushed before the
  // plugin goes on.
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return;
  std::fputs(label, file);
  std::fputc(':', file);
  for (int i = 0; i < text.GetLength(); ++i) std::fputc(ToAscii(text.GetAt(i)), file);
  std::fputc('\n', file);
  std::fclose(file);
}

}  // namespace qel_test
