/*
 * Opens files through fopen, using the path's native narrow text.
 */
#include <qel/file.h>
#include <qel/text.h>

namespace qel {

std::FILE* OpenFile(const CString& path, const char* mode) {
  return std::fopen(ToNativeText(path).c_str(), mode);
}

}  // namespace qel
