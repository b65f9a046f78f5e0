// A POSIX main's argument vector in the form wmain gets it on Windows.
#ifndef QEL_PLATFORM_WIDE_ARGUMENTS_H_
#define QEL_PLATFORM_WIDE_ARGUMENTS_H_

#include <qel/cstring.h>

#include <vector>

namespace qel {
namespace platform {

// `argv` as wide texts (FromNativeText of each): `argv()` ends with a null
// pointer and points into the object, which must outlive its use.
class WideArguments {
 public:
  WideArguments(int argc, char** argv);
  const wchar_t* const* argv() const { return pointers_.data(); }

 private:
  std::vector<CString> texts_;
  std::vector<const wchar_t*> pointers_;
};

}  // namespace platform
}  // namespace qel

#endif  // QEL_PLATFORM_WIDE_ARGUMENTS_H_
