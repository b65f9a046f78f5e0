// What a library file says about itself, read from its bytes without loading
// it, so no code of it runs: ELF shared objects (32 and 64-bit, either byte
// order) and Windows DLLs (PE32 and PE32+), whatever platform reads them.
//
// The reader trusts nothing in the file: every offset, size and count is
// checked against the file's size, and a file that breaks its format is
// answered with a reason instead of a partial or out-of-bounds read. It reads
// only the parts it needs (headers, the dynamic section, the symbol, version,
// export and import tables), each once, through a ByteSource; what it keeps
// is bounded by the bytes it read, whatever the file claims: of the string
// table only the names used are read.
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

// Bytes read at offsets. Implementations count what they read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // `length` bytes at `offset` into `out`; false unless all lie within.
  virtual bool Read(uint64_t offset, size_t length, char* out) = 0;
};

// Bytes held in memory (tests, the fuzzers).
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, size_t length, char* out) override;

 private:
  std::string_view bytes_;
};

// A symbol of an ELF dynamic symbol table, its name an offset into the
// file's `strings`.
struct Symbol {
  uint32_t name = 0;
  uint32_t length = 0;   // of the name
  uint16_t version = 0;  // the version index (DT_VERSYM) without its hidden bit
  bool hidden = false;   // a non-default version ("name@V", not "name@@V")
  bool defined = false;  // defined here rather than needed from elsewhere
  bool weak = false;
};

// A version an ELF object needs (DT_VERNEED): `version` from the library
// named `file`; offsets into `strings`.
struct VersionNeed {
  uint32_t file = 0;
  uint32_t version = 0;
  uint16_t index = 0;   // the index its symbols carry
  bool weak = false;    // VER_FLG_WEAK: its absence is not an error
  bool hidden = false;  // its symbols take no unversioned definition
};

// A function a DLL imports: by name, or by ordinal when `name` is empty.
struct Import {
  std::string name;
  uint32_t ordinal = 0;
};

// How an ELF object names a library it loads: DT_NEEDED; DT_FILTER, a
// filtee it cannot load without; DT_AUXILIARY, one it loads if it can.
enum class NeedKind { kNeeded, kFilter, kAuxiliary };

// A library another one needs: an ELF DT_NEEDED entry (or filtee) or a DLL
// of the PE import directory; a delay-loaded DLL is loaded only at its first
// call.
struct NeededLibrary {
  std::string name;
  bool delay_loaded = false;
  NeedKind kind = NeedKind::kNeeded;
  std::vector<Import> imports;  // PE: what is imported from it
};

// A PE export: its ordinal, its name (empty for ordinal-only), and for a
// forwarder the "DLL.Function" or "DLL.#ordinal" it forwards to.
struct Export {
  uint32_t ordinal = 0;
  std::string name;
  std::string forwarder;
};

struct LibraryFile {
  Format format = Format::kElf;
  int bits = 0;          // the word size: 32 or 64; 0 when the header did not say
  uint32_t machine = 0;  // ELF e_machine or PE Machine

  // ELF: the header fields the loader checks before it maps a file.
  bool elf_magic = false;  // the file begins as an ELF file does
  uint8_t elf_class = 0;   // EI_CLASS as written: 1 for 32-bit, 2 for 64-bit
  bool big_endian = false;
  uint8_t ident_version = 0, osabi = 0, abi_version = 0;
  bool ident_padding = false;  // a byte of e_ident past EI_ABIVERSION is not zero
  uint16_t type = 0;           // ET_DYN, ET_EXEC, ...
  uint32_t version = 0;
  uint16_t phentsize = 0;
  bool pie = false;         // DF_1_PIE: an executable, though of type ET_DYN
  bool nodeflib = false;    // DF_1_NODEFLIB: the system's folders are not searched for it
  std::string interpreter;  // PT_INTERP: the loader an executable names
  std::string soname;

  std::vector<NeededLibrary> needed;
  // ELF: DT_RUNPATH and DT_RPATH as written ("$ORIGIN" and empty entries
  // included), and whether the file has them.
  bool has_runpath = false, has_rpath = false;
  std::string runpath, rpath;

  // ELF: the names the symbols and versions below use, copied from the
  // dynamic string table (each NUL-terminated; offset 0 is no name); the
  // dynamic symbols that take part in dynamic linking, the version names by
  // index, the base version's index, and the versions needed.
  std::string strings;
  std::vector<Symbol> symbols;
  bool has_versions = false;            // a DT_VERSYM table
  std::vector<uint32_t> version_names;  // by index; offsets into `strings`
  uint16_t base_version = 0;            // VER_FLG_BASE: the file's own name, no version
  std::vector<VersionNeed> version_needs;

  // PE: the exports, with the ordinal base.
  std::vector<Export> exports;

  std::string_view Text(uint32_t offset) const;
  std::string_view Name(const Symbol& symbol) const {
    return std::string_view(strings).substr(symbol.name, symbol.length);
  }
  // Calls `visit` with each name under which the loader finds a symbol by
  // name alone: ELF defined symbols of a default version; PE exported names.
  template <typename Visit>
  void VisitExportedNames(Visit visit) const {
    for (const Export& entry : exports) {
      if (!entry.name.empty()) visit(std::string_view(entry.name));
    }
    for (const Symbol& symbol : symbols) {
      if (symbol.defined && symbol.name != 0 && !symbol.hidden) visit(Name(symbol));
    }
  }
  // The same names, copied.
  std::vector<std::string> ExportedNames() const;
  // The bytes this holds, near enough: what a reader of many files counts.
  uint64_t KeptBytes() const;
};

// The word size and machine as people say them: "64-bit (x86-64)".
std::string DescribeMachine(Format format, int bits, uint32_t machine);
// "ELF" or "PE32"/"PE32+".
std::string FormatName(Format format, int bits);

// Reads the library file `source` holds. False, with `reason` set (for
// instance "not a library: neither an ELF nor a PE file", "truncated: the
// section table runs past the end of the file"), when it cannot be read;
// `file` then keeps what the header named (bits is 0 when it named nothing).
bool ReadLibraryFile(ByteSource& source, LibraryFile& file, std::string& reason);
// The same over bytes in memory.
bool ReadLibraryFile(std::string_view bytes, LibraryFile& file, std::string& reason);

}  // namespace library_file
}  // namespace qel

#endif  // QEL_LIBRARY_FILE_LIBRARY_FILE_H_
