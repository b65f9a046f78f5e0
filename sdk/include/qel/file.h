// Files named by a CString.
#ifndef QEL_FILE_H_
#define QEL_FILE_H_

#include <qel/cstring.h>

#include <cstdio>

namespace qel {

// std::fopen of the file named `path`, with fopen's `mode` ("r", "a", "wb",
// ...): the open stream, to be closed with std::fclose, or null with errno
// set when the file does not open. A relative path starts from the working
// directory, which the program makes its own folder. On Windows the name
// reaches the system as the wide text it is (_wfopen): a character the ANSI
// code page lacks is never replaced by a look-alike (the fullwidth backslash
// U+FF3C by "\", which would name another folder). Elsewhere it is
// ToNativeText(path) (<qel/text.h>).
std::FILE* OpenFile(const CString& path, const char* mode);

}  // namespace qel

#endif  // QEL_FILE_H_
