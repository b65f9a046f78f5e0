// Conversions between wide text and the narrow text of the console, the
// command line and file names. Both follow the process's current locale
// (LC_CTYPE) and lose nothing that the locale cannot say: a byte that does not
// decode becomes the wide character of the same value, and a character that
// does not encode is written as that byte when it is below U+0100, else "?".
// So bytes that are not valid in the locale survive the round trip.
#ifndef QEL_PLATFORM_TEXT_H_
#define QEL_PLATFORM_TEXT_H_

#include <qel/cstring.h>

#include <cstddef>
#include <string>

namespace qel {

// Appends the decoding of `length` bytes of `text` to `out`.
void AppendDecoded(const char* text, size_t length, CString& out);

// Encodes `text` for the console; at most `max_bytes` bytes, cut only
// between whole characters.
std::string NarrowText(const wchar_t* text, size_t max_bytes = std::string::npos);
inline std::string NarrowText(const CString& text) { return NarrowText(text.GetString()); }

}  // namespace qel

#endif  // QEL_PLATFORM_TEXT_H_
