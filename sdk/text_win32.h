// The Windows form of native text: the ANSI code page of the C runtime's
// locale. The code page is a parameter here, so that tests can try any.
#ifndef QEL_SDK_TEXT_WIN32_H_
#define QEL_SDK_TEXT_WIN32_H_

#include <cstddef>
#include <string>

namespace qel {
namespace text_internal {

// EncodeText in code page `codePage`; 0 is the C locale's, which writes
// U+0000..U+00FF as the bytes of their values. A character the code page
// lacks becomes "?", never a look-alike ("8" for the infinity sign, "\" for
// a fullwidth backslash).
std::string EncodeInCodePage(unsigned codePage, const wchar_t* text, size_t length,
                             size_t max_bytes);

}  // namespace text_internal
}  // namespace qel

#endif  // QEL_SDK_TEXT_WIN32_H_
