// Small library images made byte by byte, for the reader's tests and the
// fuzzer's seeds: an ELF shared object and a PE DLL with a few exports and
// needed libraries, in every word size and byte order the reader takes.
#ifndef QEL_LIBRARY_FILE_TEST_IMAGES_H_
#define QEL_LIBRARY_FILE_TEST_IMAGES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qel_test {

// Bytes written at offsets, little- or big-endian, growing as needed.
class Image {
 public:
  explicit Image(bool big_endian = false) : big_endian_(big_endian) {}
  void Put(size_t offset, uint64_t value, int width) {
    if (bytes_.size() < offset + width) bytes_.resize(offset + width, '\0');
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (big_endian_ ? width - 1 - i : i);
      bytes_[offset + i] = static_cast<char>((value >> shift) & 0xff);
    }
  }
  void PutText(size_t offset, const std::string& text) {
    if (bytes_.size() < offset + text.size() + 1) bytes_.resize(offset + text.size() + 1, '\0');
    bytes_.replace(offset, text.size(), text);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool big_endian_;
};

struct ElfImageSpec {
  bool is64 = true;
  bool big_endian = false;
  uint16_t machine = 62;  // x86-64
  std::vector<std::string> exports = {"Initialize", "RequestService", "Release"};
  std::vector<std::string> needed = {"libdep.so"};
  std::string runpath;    // DT_RUNPATH, none when empty
  bool gnu_hash = false;  // a GNU hash table instead of DT_HASH
};

// An ELF shared object: one PT_LOAD over the whole file at address 0, a
// PT_DYNAMIC, a string table, a symbol table with `exports` and a hash table.
inline std::string ElfImage(const ElfImageSpec& layout) {
  Image image(layout.big_endian);
  const int word = layout.is64 ? 8 : 4;
  const size_t header = layout.is64 ? 64 : 52;
  const size_t phentsize = layout.is64 ? 56 : 32;
  const size_t phoff = header;
  const size_t strtab = 0x200, symtab = 0x400, hash = 0x800, dynamic = 0x900;
  // Strings.
  std::string strings(1, '\0');
  const auto add_string = [&](const std::string& text) {
    const size_t at = strings.size();
    strings += text + '\0';
    return at;
  };
  std::vector<size_t> needed_at, export_at;
  for (const auto& name : layout.needed) needed_at.push_back(add_string(name));
  for (const auto& name : layout.exports) export_at.push_back(add_string(name));
  const size_t runpath_at = layout.runpath.empty() ? 0 : add_string(layout.runpath);
  for (size_t i = 0; i < strings.size(); ++i) {
    image.Put(strtab + i, static_cast<unsigned char>(strings[i]), 1);
  }
  // Symbols: 0 is the empty one.
  const size_t symsize = layout.is64 ? 24 : 16;
  const size_t symbols = layout.exports.size() + 1;
  for (size_t i = 1; i < symbols; ++i) {
    const size_t at = symtab + i * symsize;
    image.Put(at, export_at[i - 1], 4);
    image.Put(at + (layout.is64 ? 4 : 12), (1 << 4) | 2, 1);  // GLOBAL FUNC
    image.Put(at + (layout.is64 ? 6 : 14), 7, 2);             // a section
  }
  if (layout.gnu_hash) {
    // One bucket naming symbol 1, one bloom word, the chain ending at the last.
    image.Put(hash, 1, 4);
    image.Put(hash + 4, 1, 4);
    image.Put(hash + 8, 1, 4);
    image.Put(hash + 12, 0, 4);
    const size_t buckets = hash + 16 + word;
    image.Put(buckets, 1, 4);
    for (size_t i = 1; i < symbols; ++i) {
      image.Put(buckets + 4 + 4 * (i - 1), i + 1 == symbols ? 1 : 0, 4);
    }
  } else {
    image.Put(hash, 1, 4);
    image.Put(hash + 4, symbols, 4);
  }
  // Dynamic section.
  size_t at = dynamic;
  const auto entry = [&](int64_t tag, uint64_t value) {
    image.Put(at, static_cast<uint64_t>(tag), word);
    image.Put(at + word, value, word);
    at += 2 * word;
  };
  for (size_t offset : needed_at) entry(1, offset);
  if (!layout.runpath.empty()) entry(29, runpath_at);
  entry(5, strtab);
  entry(10, strings.size());
  entry(6, symtab);
  entry(layout.gnu_hash ? 0x6ffffef5 : 4, hash);
  entry(0, 0);
  const size_t size = at;
  // Header and program headers.
  image.PutText(0,
                "\x7f"
                "ELF");
  image.Put(4, layout.is64 ? 2 : 1, 1);
  image.Put(5, layout.big_endian ? 2 : 1, 1);
  image.Put(6, 1, 1);
  image.Put(16, 3, 2);  // ET_DYN
  image.Put(18, layout.machine, 2);
  image.Put(20, 1, 4);
  image.Put(layout.is64 ? 32 : 28, phoff, word);
  image.Put(layout.is64 ? 52 : 40, header, 2);
  image.Put(layout.is64 ? 54 : 42, phentsize, 2);
  image.Put(layout.is64 ? 56 : 44, 2, 2);
  const auto program_header = [&](size_t at, uint32_t type, uint64_t offset, uint64_t filesz) {
    image.Put(at, type, 4);
    image.Put(at + (layout.is64 ? 8 : 4), offset, word);
    image.Put(at + (layout.is64 ? 16 : 8), offset, word);  // vaddr = offset
    image.Put(at + (layout.is64 ? 32 : 16), filesz, word);
    image.Put(at + (layout.is64 ? 40 : 20), filesz, word);
  };
  program_header(phoff, 1, 0, size);
  program_header(phoff + phentsize, 2, dynamic, size - dynamic);
  return image.bytes();
}

struct PeImageSpec {
  bool plus = true;  // PE32+
  uint16_t machine = 0x8664;
  std::vector<std::string> exports = {"Initialize", "Release", "RequestService"};
  std::vector<std::string> imports = {"libdep.dll", "KERNEL32.dll"};
  std::vector<std::string> delay_imports = {"later.dll"};
};

// A PE DLL with one section at RVA 0x1000, file offset 0x400, holding the
// export directory, the import and the delay-load import descriptors.
inline std::string PeImage(const PeImageSpec& layout) {
  Image image;
  const size_t pe = 0x80, optional = pe + 24;
  const size_t optional_size = layout.plus ? 240 : 224;
  const size_t sections = optional + optional_size;
  const size_t raw = 0x400, rva = 0x1000;
  image.PutText(0, "MZ");
  image.Put(0x3c, pe, 4);
  image.PutText(pe, "PE");
  image.Put(pe + 4, layout.machine, 2);
  image.Put(pe + 6, 1, 2);
  image.Put(pe + 20, optional_size, 2);
  image.Put(pe + 22, 0x2102, 2);  // executable, 32-bit words, DLL
  image.Put(optional, layout.plus ? 0x20b : 0x10b, 2);
  image.Put(optional + (layout.plus ? 108 : 92), 16, 4);
  const size_t directories = optional + (layout.plus ? 112 : 96);
  image.PutText(sections, ".rdata");
  image.Put(sections + 8, 0x1000, 4);
  image.Put(sections + 12, rva, 4);
  image.Put(sections + 16, 0x1000, 4);
  image.Put(sections + 20, raw, 4);
  // Section contents: names from 0x800 on.
  size_t names = 0x800;
  const auto add_name = [&](const std::string& text) {
    image.PutText(raw + names, text);
    const size_t at = rva + names;
    names += text.size() + 1;
    return at;
  };
  const size_t exports = 0x0, name_table = 0x40, imports = 0x100, delays = 0x200;
  image.Put(directories, rva + exports, 4);
  image.Put(directories + 4, 40, 4);
  image.Put(raw + exports + 24, layout.exports.size(), 4);
  image.Put(raw + exports + 32, rva + name_table, 4);
  for (size_t i = 0; i < layout.exports.size(); ++i) {
    image.Put(raw + name_table + 4 * i, add_name(layout.exports[i]), 4);
  }
  image.Put(directories + 8, rva + imports, 4);
  for (size_t i = 0; i < layout.imports.size(); ++i) {
    image.Put(raw + imports + 20 * i + 12, add_name(layout.imports[i]), 4);
    image.Put(raw + imports + 20 * i + 16, rva + 0xf00, 4);
  }
  image.Put(directories + 13 * 8, rva + delays, 4);
  for (size_t i = 0; i < layout.delay_imports.size(); ++i) {
    image.Put(raw + delays + 32 * i, 1, 4);  // RVA-based
    image.Put(raw + delays + 32 * i + 4, add_name(layout.delay_imports[i]), 4);
  }
  image.Put(raw + 0xfff, 0, 1);  // the section's whole raw size
  return image.bytes();
}

}  // namespace qel_test

#endif  // QEL_LIBRARY_FILE_TEST_IMAGES_H_
