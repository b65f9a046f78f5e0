#include <qel/file.h>

#include <stdio.h>

namespace qel {

std::FILE* OpenFile(const CString& path, const char* mode) {
  // The mode is ASCII, which every code page reads alike.
  const CString wideMode(mode);
  return _wfopen(path.GetString(), wideMode.GetString());
}

}  // namespace qel
