// Wide text from fuzz input. Every byte is the character of its own value,
// except two escapes that reach every other wchar_t value:
//   0xFE hi lo           a 16-bit code (surrogate halves included)
//   0xFF b0 b1 b2 b3     a 32-bit value, little-endian
// NUL never appears: the program's texts arrive as NUL-terminated strings.
#ifndef QEL_FUZZ_FUZZ_TEXT_H_
#define QEL_FUZZ_FUZZ_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qel_fuzz {

inline std::wstring WideText(const uint8_t* data, size_t size) {
  std::wstring text;
  for (size_t i = 0; i < size;) {
    uint32_t code = data[i++];
    if (code == 0xFE && i + 2 <= size) {
      code = static_cast<uint32_t>(data[i]) << 8 | data[i + 1];
      i += 2;
    } else if (code == 0xFF && i + 4 <= size) {
      code = static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
             static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24;
      i += 4;
    }
    if (code != 0) text += static_cast<wchar_t>(code);
  }
  return text;
}

// Stops the fuzzer with a report when an expectation fails.
#define QEL_FUZZ_CHECK(condition)                                                     \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (false)

}  // namespace qel_fuzz

#endif  // QEL_FUZZ_FUZZ_TEXT_H_
