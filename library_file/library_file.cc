#include "library_file/library_file.h"

#include <algorithm>
#include <set>

namespace qel {
namespace library_file {

namespace {

// Bounds for what a sane file holds; past them a file is taken as corrupt
// rather than read for ever.
constexpr uint64_t kMaxSymbols = 1u << 22;
constexpr uint64_t kMaxNeeded = 4096;
constexpr uint64_t kMaxProgramHeaders = 4096;
constexpr uint64_t kMaxSections = 4096;
constexpr size_t kMaxNameLength = 4096;

// Checked reads of little- or big-endian integers at file offsets.
class Bytes {
 public:
  Bytes(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

  size_t size() const { return bytes_.size(); }
  // Whether [offset, offset + length) lies within the file.
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  bool Read(uint64_t offset, int width, uint64_t& value) const {
    if (!Has(offset, static_cast<uint64_t>(width))) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
      const uint64_t byte = static_cast<unsigned char>(bytes_[offset + i]);
      value |= byte << (8 * (big_endian_ ? width - 1 - i : i));
    }
    return true;
  }
  uint64_t U(uint64_t offset, int width) const {  // 0 past the end: callers check Has first
    uint64_t value = 0;
    Read(offset, width, value);
    return value;
  }
  // The NUL-terminated text at `offset`, which must end before `limit`.
  bool Text(uint64_t offset, uint64_t limit, std::string& text) const {
    limit = std::min<uint64_t>(limit, bytes_.size());
    if (offset >= limit) return false;
    const size_t end = bytes_.find('\0', offset);
    if (end == std::string_view::npos || end >= limit || end - offset > kMaxNameLength) {
      return false;
    }
    text.assign(bytes_.data() + offset, end - offset);
    return true;
  }

 private:
  std::string_view bytes_;
  bool big_endian_;
};

// ---- ELF ----

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtDynamic = 2;
constexpr int64_t kDtNull = 0;
constexpr int64_t kDtNeeded = 1;
constexpr int64_t kDtHash = 4;
constexpr int64_t kDtStrtab = 5;
constexpr int64_t kDtSymtab = 6;
constexpr int64_t kDtStrsz = 10;
constexpr int64_t kDtRpath = 15;
constexpr int64_t kDtRunpath = 29;
constexpr int64_t kDtGnuHash = 0x6ffffef5;

struct Segment {
  uint64_t offset, vaddr, filesz;
};

// Splits a DT_RUNPATH or DT_RPATH value at its colons.
std::vector<std::string> SplitPath(const std::string& value) {
  std::vector<std::string> folders;
  size_t start = 0;
  for (;;) {
    const size_t colon = value.find(':', start);
    const std::string folder = value.substr(start, colon - start);
    if (!folder.empty()) folders.push_back(folder);
    if (colon == std::string::npos) return folders;
    start = colon + 1;
  }
}

class ElfReader {
 public:
  ElfReader(std::string_view bytes, bool big_endian, bool is64)
      : in_(bytes, big_endian), is64_(is64), word_(is64 ? 8 : 4) {}

  bool Read(LibraryFile& file, std::string& reason) {
    const int header_size = is64_ ? 64 : 52;
    if (!in_.Has(0, header_size)) return Fail(reason, "truncated: the ELF header is cut short");
    file.format = Format::kElf;
    file.bits = is64_ ? 64 : 32;
    file.machine = static_cast<uint32_t>(in_.U(18, 2));
    const uint64_t phoff = in_.U(is64_ ? 32 : 28, word_);
    const uint64_t phentsize = in_.U(is64_ ? 54 : 42, 2);
    const uint64_t phnum = in_.U(is64_ ? 56 : 44, 2);
    if (phnum == 0) {
      return Fail(reason, "not a loadable library: the ELF file has no program headers");
    }
    if (phnum > kMaxProgramHeaders || phentsize < static_cast<uint64_t>(is64_ ? 56 : 32) ||
        !in_.Has(phoff, phnum * phentsize)) {
      return Fail(reason, "truncated: the program headers run past the end of the file");
    }
    uint64_t dynamic_offset = 0, dynamic_size = 0;
    bool has_dynamic = false;
    for (uint64_t i = 0; i < phnum; ++i) {
      const uint64_t at = phoff + i * phentsize;
      const uint32_t type = static_cast<uint32_t>(in_.U(at, 4));
      const uint64_t offset = in_.U(at + (is64_ ? 8 : 4), word_);
      const uint64_t vaddr = in_.U(at + (is64_ ? 16 : 8), word_);
      const uint64_t filesz = in_.U(at + (is64_ ? 32 : 16), word_);
      if (type == kPtLoad) segments_.push_back({offset, vaddr, filesz});
      if (type == kPtDynamic && !has_dynamic) {
        has_dynamic = true;
        dynamic_offset = offset;
        dynamic_size = filesz;
      }
    }
    if (!has_dynamic) {
      return Fail(reason, "not a shared library: the ELF file has no dynamic section");
    }
    if (!in_.Has(dynamic_offset, dynamic_size)) {
      return Fail(reason, "truncated: the dynamic section runs past the end of the file");
    }
    return ReadDynamic(dynamic_offset, dynamic_size, file, reason);
  }

 private:
  static bool Fail(std::string& reason, const char* text) {
    reason = text;
    return false;
  }

  // The file offset of virtual address `vaddr`, within a loaded segment.
  bool ToOffset(uint64_t vaddr, uint64_t& offset) const {
    for (const Segment& segment : segments_) {
      if (vaddr >= segment.vaddr && vaddr - segment.vaddr < segment.filesz &&
          segment.offset < in_.size() && vaddr - segment.vaddr < in_.size() - segment.offset) {
        offset = segment.offset + (vaddr - segment.vaddr);
        return true;
      }
    }
    return false;
  }

  bool ReadDynamic(uint64_t start, uint64_t size, LibraryFile& file, std::string& reason) {
    const uint64_t entry_size = 2 * static_cast<uint64_t>(word_);
    std::vector<uint64_t> needed;
    uint64_t strtab = 0, strsz = 0, symtab = 0, hash = 0, gnu_hash = 0;
    bool has_strtab = false, has_symtab = false, has_hash = false, has_gnu_hash = false;
    bool has_runpath = false, has_rpath = false;
    uint64_t runpath = 0, rpath = 0;
    for (uint64_t at = start; at + entry_size <= start + size; at += entry_size) {
      uint64_t tag = in_.U(at, word_);
      if (!is64_) tag = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(tag)));
      const int64_t signed_tag = static_cast<int64_t>(tag);
      const uint64_t value = in_.U(at + word_, word_);
      if (signed_tag == kDtNull) break;
      switch (signed_tag) {
        case kDtNeeded:
          if (needed.size() >= kMaxNeeded) {
            return Fail(reason, "corrupt: too many needed libraries");
          }
          needed.push_back(value);
          break;
        case kDtStrtab:
          strtab = value;
          has_strtab = true;
          break;
        case kDtStrsz:
          strsz = value;
          break;
        case kDtSymtab:
          symtab = value;
          has_symtab = true;
          break;
        case kDtHash:
          hash = value;
          has_hash = true;
          break;
        case kDtGnuHash:
          gnu_hash = value;
          has_gnu_hash = true;
          break;
        case kDtRunpath:
          runpath = value;
          has_runpath = true;
          break;
        case kDtRpath:
          rpath = value;
          has_rpath = true;
          break;
        default:
          break;
      }
    }
    if (!has_strtab) {
      if (needed.empty() && !has_runpath && !has_rpath && !has_symtab) return true;
      return Fail(reason, "corrupt: the dynamic section has no string table");
    }
    if (!ToOffset(strtab, strtab_)) {
      return Fail(reason, "corrupt: the string table lies outside the file");
    }
    strtab_end_ = strsz > in_.size() - strtab_ ? in_.size() : strtab_ + strsz;
    for (const uint64_t name : needed) {
      std::string text;
      if (!String(name, text)) {
        return Fail(reason, "corrupt: a needed library's name lies outside the string table");
      }
      file.needed.push_back({text, false});
    }
    std::string text;
    if (has_runpath) {
      if (!String(runpath, text)) {
        return Fail(reason, "corrupt: the RUNPATH lies outside the string table");
      }
      file.runpath = SplitPath(text);
    }
    if (has_rpath) {
      if (!String(rpath, text)) {
        return Fail(reason, "corrupt: the RPATH lies outside the string table");
      }
      file.rpath = SplitPath(text);
    }
    if (!has_symtab) return true;
    uint64_t symbols = 0;
    if (has_gnu_hash) {
      if (!CountFromGnuHash(gnu_hash, symbols)) {
        return Fail(reason, "corrupt: the GNU hash table lies outside the file");
      }
    } else if (has_hash) {
      uint64_t at = 0;
      if (!ToOffset(hash, at) || !in_.Has(at, 8)) {
        return Fail(reason, "corrupt: the hash table lies outside the file");
      }
      symbols = in_.U(at + 4, 4);
    }
    return ReadSymbols(symtab, symbols, file, reason);
  }

  bool String(uint64_t index, std::string& text) const {
    return index < strtab_end_ - strtab_ && in_.Text(strtab_ + index, strtab_end_, text);
  }

  // The number of symbols a GNU hash table covers: one past the last index
  // of its longest bucket chain.
  bool CountFromGnuHash(uint64_t vaddr, uint64_t& count) const {
    uint64_t at = 0;
    if (!ToOffset(vaddr, at) || !in_.Has(at, 16)) return false;
    const uint64_t buckets = in_.U(at, 4);
    const uint64_t first = in_.U(at + 4, 4);
    const uint64_t bloom_words = in_.U(at + 8, 4);
    const uint64_t bucket_start = at + 16 + bloom_words * word_;
    if (!in_.Has(bucket_start, buckets * 4)) return false;
    uint64_t last = 0;
    for (uint64_t i = 0; i < buckets; ++i) last = std::max(last, in_.U(bucket_start + 4 * i, 4));
    if (last < first) {
      count = first;
      return true;
    }
    const uint64_t chains = bucket_start + buckets * 4;
    for (uint64_t index = last;; ++index) {
      if (index - first >= kMaxSymbols) return false;
      uint64_t word = 0;
      if (!in_.Read(chains + 4 * (index - first), 4, word)) return false;
      if (word & 1) {
        count = index + 1;
        return true;
      }
    }
  }

  bool ReadSymbols(uint64_t vaddr, uint64_t count, LibraryFile& file, std::string& reason) {
    const uint64_t entry = is64_ ? 24 : 16;
    uint64_t at = 0;
    if (count == 0) return true;
    if (count > kMaxSymbols || !ToOffset(vaddr, at) || !in_.Has(at, count * entry)) {
      return Fail(reason, "corrupt: the symbol table runs past the end of the file");
    }
    for (uint64_t i = 1; i < count; ++i) {  // symbol 0 is always the empty one
      const uint64_t symbol = at + i * entry;
      const uint64_t name = in_.U(symbol, 4);
      const uint64_t info = in_.U(symbol + (is64_ ? 4 : 12), 1);
      const uint64_t other = in_.U(symbol + (is64_ ? 5 : 13), 1);
      const uint64_t section = in_.U(symbol + (is64_ ? 6 : 14), 2);
      const uint64_t binding = info >> 4;
      const uint64_t visibility = other & 3;
      const bool global = binding == 1 || binding == 2 || binding == 10;  // GLOBAL, WEAK, UNIQUE
      if (section == 0 || !global || (visibility != 0 && visibility != 3)) continue;
      std::string text;
      if (!String(name, text)) {
        return Fail(reason, "corrupt: a symbol's name lies outside the string table");
      }
      if (!text.empty()) file.exports.push_back(text);
    }
    return true;
  }

  Bytes in_;
  bool is64_;
  int word_;
  std::vector<Segment> segments_;
  uint64_t strtab_ = 0;
  uint64_t strtab_end_ = 0;
};

bool ReadElf(std::string_view bytes, LibraryFile& file, std::string& reason) {
  if (bytes.size() < 16) {
    reason = "truncated: the ELF header is cut short";
    return false;
  }
  const int elf_class = static_cast<unsigned char>(bytes[4]);
  const int data = static_cast<unsigned char>(bytes[5]);
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2)) {
    reason = "corrupt: the ELF header names no known class or byte order";
    return false;
  }
  return ElfReader(bytes, data == 2, elf_class == 2).Read(file, reason);
}

// ---- PE ----

struct Section {
  uint64_t vaddr, raw_size, raw_offset;
};

class PeReader {
 public:
  explicit PeReader(std::string_view bytes) : in_(bytes, false) {}

  bool Read(LibraryFile& file, std::string& reason) {
    uint64_t pe = 0;
    if (!in_.Read(0x3c, 4, pe)) return Fail(reason, "truncated: the DOS header is cut short");
    if (!in_.Has(pe, 24) || in_.U(pe, 4) != 0x00004550) {
      return Fail(reason, "not a library: a DOS program without a PE header");
    }
    const uint64_t coff = pe + 4;
    file.format = Format::kPe;
    file.machine = static_cast<uint32_t>(in_.U(coff, 2));
    const uint64_t sections = in_.U(coff + 2, 2);
    const uint64_t optional_size = in_.U(coff + 16, 2);
    const uint64_t optional = coff + 20;
    if (!in_.Has(optional, 2)) return Fail(reason, "truncated: the optional header is cut short");
    const uint64_t magic = in_.U(optional, 2);
    if (magic != 0x10b && magic != 0x20b) {
      return Fail(reason, "corrupt: the optional header is neither PE32 nor PE32+");
    }
    const bool plus = magic == 0x20b;
    file.bits = plus ? 64 : 32;
    const uint64_t directories_at = optional + (plus ? 112 : 96);
    const uint64_t count_at = optional + (plus ? 108 : 92);
    if (optional_size < (plus ? 112u : 96u) || !in_.Has(optional, optional_size)) {
      return Fail(reason, "truncated: the optional header is cut short");
    }
    image_base_ = plus ? in_.U(optional + 24, 8) : in_.U(optional + 28, 4);
    const uint64_t directories =
        std::min<uint64_t>(in_.U(count_at, 4), (optional_size - (directories_at - optional)) / 8);
    const uint64_t section_table = optional + optional_size;
    if (sections > kMaxSections || !in_.Has(section_table, sections * 40)) {
      return Fail(reason, "truncated: the section table runs past the end of the file");
    }
    for (uint64_t i = 0; i < sections; ++i) {
      const uint64_t at = section_table + i * 40;
      sections_.push_back({in_.U(at + 12, 4), in_.U(at + 16, 4), in_.U(at + 20, 4)});
    }
    const auto directory = [&](uint64_t index) {
      return index < directories ? in_.U(directories_at + index * 8, 4) : 0;
    };
    return ReadExports(directory(0), file, reason) && ReadImports(directory(1), file, reason) &&
           ReadDelayImports(directory(13), file, reason);
  }

 private:
  static bool Fail(std::string& reason, const char* text) {
    reason = text;
    return false;
  }

  // The file offset of `rva`, within a section's bytes in the file.
  bool ToOffset(uint64_t rva, uint64_t& offset) const {
    for (const Section& section : sections_) {
      if (rva >= section.vaddr && rva - section.vaddr < section.raw_size &&
          section.raw_offset < in_.size() &&
          rva - section.vaddr < in_.size() - section.raw_offset) {
        offset = section.raw_offset + (rva - section.vaddr);
        return true;
      }
    }
    return false;
  }

  bool Name(uint64_t rva, std::string& name) const {
    uint64_t at = 0;
    return ToOffset(rva, at) && in_.Text(at, in_.size(), name);
  }

  bool ReadExports(uint64_t rva, LibraryFile& file, std::string& reason) {
    if (rva == 0) return true;
    uint64_t at = 0;
    if (!ToOffset(rva, at) || !in_.Has(at, 40)) {
      return Fail(reason, "corrupt: the export directory lies outside the file");
    }
    const uint64_t names = in_.U(at + 24, 4);
    uint64_t table = 0;
    if (names == 0) return true;
    if (names > kMaxSymbols || !ToOffset(in_.U(at + 32, 4), table) || !in_.Has(table, names * 4)) {
      return Fail(reason, "corrupt: the export name table runs past the end of the file");
    }
    for (uint64_t i = 0; i < names; ++i) {
      std::string name;
      if (!Name(in_.U(table + 4 * i, 4), name)) {
        return Fail(reason, "corrupt: an exported name lies outside the file");
      }
      file.exports.push_back(name);
    }
    return true;
  }

  // Descriptors of `size` bytes from `rva` up to the all-zero one; the DLL
  // name's address is at `name_field`.
  bool ReadDescriptors(uint64_t rva, uint64_t size, uint64_t name_field, bool delay_loaded,
                       LibraryFile& file, std::string& reason) {
    if (rva == 0) return true;
    uint64_t at = 0;
    if (!ToOffset(rva, at)) {
      return Fail(reason, "corrupt: the import directory lies outside the file");
    }
    for (uint64_t count = 0;; ++count, at += size) {
      if (count >= kMaxNeeded) return Fail(reason, "corrupt: too many imported DLLs");
      if (!in_.Has(at, size)) {
        return Fail(reason, "truncated: the import directory runs past the end of the file");
      }
      bool empty = true;
      for (uint64_t i = 0; i < size && empty; ++i) empty = in_.U(at + i, 1) == 0;
      if (empty) return true;
      uint64_t name_rva = in_.U(at + name_field, 4);
      // Delay-load descriptors of old linkers hold addresses, not RVAs.
      if (delay_loaded && (in_.U(at, 4) & 1) == 0 && name_rva >= image_base_) {
        name_rva -= image_base_;
      }
      std::string name;
      if (!Name(name_rva, name)) {
        return Fail(reason, "corrupt: an imported DLL's name lies outside the file");
      }
      file.needed.push_back({name, delay_loaded});
    }
  }

  bool ReadImports(uint64_t rva, LibraryFile& file, std::string& reason) {
    return ReadDescriptors(rva, 20, 12, false, file, reason);
  }
  bool ReadDelayImports(uint64_t rva, LibraryFile& file, std::string& reason) {
    return ReadDescriptors(rva, 32, 4, true, file, reason);
  }

  Bytes in_;
  uint64_t image_base_ = 0;
  std::vector<Section> sections_;
};

}  // namespace

std::string FormatName(Format format, int bits) {
  if (format == Format::kElf) return "ELF";
  return bits == 64 ? "PE32+" : "PE32";
}

std::string DescribeMachine(Format format, int bits, uint32_t machine) {
  std::string name;
  if (format == Format::kElf) {
    switch (machine) {
      case kElfX86:
        name = "x86";
        break;
      case kElfX86_64:
        name = "x86-64";
        break;
      case 40:
        name = "ARM";
        break;
      case kElfAArch64:
        name = "AArch64";
        break;
      case 8:
        name = "MIPS";
        break;
      case 20:
        name = "PowerPC";
        break;
      case 21:
        name = "PowerPC64";
        break;
      case 22:
        name = "S/390";
        break;
      case 243:
        name = "RISC-V";
        break;
      default:
        break;
    }
  } else {
    switch (machine) {
      case kPeX86:
        name = "x86";
        break;
      case kPeX86_64:
        name = "x86-64";
        break;
      case 0x1c0:
      case 0x1c4:
        name = "ARM";
        break;
      case kPeArm64:
        name = "ARM64";
        break;
      default:
        break;
    }
  }
  if (name.empty()) name = "machine " + std::to_string(machine);
  return std::to_string(bits) + "-bit (" + name + ")";
}

bool ReadLibraryFile(std::string_view bytes, LibraryFile& file, std::string& reason) {
  file = LibraryFile();
  if (bytes.substr(0, 4) == "\177ELF") return ReadElf(bytes, file, reason);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "MZ") return PeReader(bytes).Read(file, reason);
  reason = bytes.empty() ? "not a library: the file is empty"
                         : "not a library: neither an ELF nor a PE file";
  return false;
}

}  // namespace library_file
}  // namespace qel
