// Texts the program prints as lines of standard output: the four values a
// run uses and the fifth line's name and value.
#ifndef QEL_SERVICE_OUTPUT_LINE_TEXT_H_
#define QEL_SERVICE_OUTPUT_LINE_TEXT_H_

#include <qel/cstring.h>

#include <string>

namespace qel {

// The native text of `text` (qel::ToNativeText) with "?" in place of what
// would break the line or drive the caller's terminal: the C0 controls (CR,
// LF and ESC among them), DEL, and the C1 controls. A character U+0080 to
// U+009F, or a byte 0x80 to 0x9F that travels as itself (one the locale
// cannot read, or any byte under the C locale), is kept only where its bytes
// lie inside a UTF-8 character from U+00A0 up: so UTF-8 text read under the
// C locale goes out whole, and no lone 8-bit control does. Sets `*replaced`
// when it replaced anything.
std::string OutputLineText(const CString& text, bool* replaced = nullptr);

}  // namespace qel

#endif  // QEL_SERVICE_OUTPUT_LINE_TEXT_H_
