// Text as bytes: a wide CString to and from UTF-8, and to and from the
// native text that the console and the file system take (the encoding of
// the process's locale, LC_CTYPE).
//
// Nothing is lost on the way in. A byte that does not decode (invalid UTF-8,
// or a byte the multibyte locale cannot read) becomes the character
// U+DC00 + its value, U+DC80..U+DCFF, and every conversion to bytes turns
// such a character back into that same byte. So a file named in Latin-1 keeps
// its name through a CString under a UTF-8 locale:
//
//   FromNativeText("caf\xe9.txt")  ->  L"caf\xdce9.txt"  ->  "caf\xe9.txt"
//
// In a single-byte locale such as "C", a byte the locale does not define
// reads as the character of the same value (U+0080..U+00FF) and goes back out
// as that byte. A character the target cannot express at all becomes "?" in
// native text and U+FFFD in UTF-8: never a look-alike ("8" for the infinity
// sign), never another character's byte. So does a value that is no
// character (a surrogate outside U+DC80..U+DCFF, anything above U+10FFFF).
//
// Where wchar_t is 16 bits wide (Windows), characters above U+FFFF are
// surrogate pairs in the CString; a pair is one character, whose second half
// is no escape.
#ifndef QEL_TEXT_H_
#define QEL_TEXT_H_

#include <qel/cstring.h>

#include <string>
#include <string_view>

namespace qel {

// Locale-independent.
std::string ToUtf8(const CString& text);
CString FromUtf8(std::string_view bytes);

// The locale's encoding, as the console and the file system take it: the
// form of a file name to hand to fopen, stat or open.
std::string ToNativeText(const CString& text);
CString FromNativeText(std::string_view bytes);

}  // namespace qel

#endif  // QEL_TEXT_H_
