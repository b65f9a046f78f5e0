// What a library file says about itself, read from its bytes without loading
// it, so no code of it runs: ELF shared objects (32 and 64-bit, either byte
// order) and Windows DLLs (PE32 and PE32+), whatever platform reads them.
//
// The reader trusts nothing in the file: every offset, size and count is
// checked against the bytes at hand, and a file that breaks its format is
// answered with a reason instead of a partial or out-of-bounds read.
#ifndef QEL_LIBRARY_FILE_LIBRARY_FILE_H_
#define QEL_LIBRARY_FILE_LIBRARY_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {
namespace library_file {

enum class Format { kElf, kPe };

// The machine codes this program names (ELF e_machine, PE Machine).
inline constexpr uint32_t kElfX86 = 3;
inline constexpr uint32_t kElfX86_64 = 62;
inline constexpr uint32_t kElfAArch64 = 183;
inline constexpr uint32_t kPeX86 = 0x14c;
inline constexpr uint32_t kPeX86_64 = 0x8664;
inline constexpr uint32_t kPeArm64 = 0xaa64;

// A library another one needs: an ELF DT_NEEDED entry or a DLL of the PE
// import directory; a delay-loaded DLL is loaded only at its first call.
struct NeededLibrary {
  std::string name;
  bool delay_loaded = false;
};

struct LibraryFile {
  Format format = Format::kElf;
  int bits = 0;                      // the word size: 32 or 64
  uint32_t machine = 0;              // ELF e_machine or PE Machine
  std::vector<std::string> exports;  // the names of its exported symbols
  std::vector<NeededLibrary> needed;
  // ELF only: the folders of DT_RUNPATH and DT_RPATH, as written
  // ("$ORIGIN" included).
  std::vector<std::string> runpath;
  std::vector<std::string> rpath;
};

// The word size and machine as people say them: "64-bit (x86-64)".
std::string DescribeMachine(Format format, int bits, uint32_t machine);
// "ELF" or "PE32"/"PE32+".
std::string FormatName(Format format, int bits);

// Reads the library file held in `bytes`. False, with `reason` set (for
// instance "not a library: neither an ELF nor a PE file", "truncated: the
// section table runs past the end of the file"), when it cannot be read;
// `file` then keeps the format, word size and machine when the header
// named them (bits is 0 when it did not).
bool ReadLibraryFile(std::string_view bytes, LibraryFile& file, std::string& reason);

}  // namespace library_file
}  // namespace qel

#endif  // QEL_LIBRARY_FILE_LIBRARY_FILE_H_
