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

struct ElfLayout {
  bool is64 = true;
  bool big_endian = false;
  uint16_t machine = 62;  // x86-64
  // Defined symbols; "name@@V" under the default version V, "name@V" under
  // the hidden version V (each V becomes a version definition).
  std::vector<std::string> exports = {"Initialize", "RequestService", "Release"};
  // Undefined symbols; "name@V@lib" needs version V of the library lib.
  std::vector<std::string> undefined;
  std::vector<std::string> weak_undefined;
  std::vector<std::string> needed = {"libdep.so"};
  std::string runpath;                   // DT_RUNPATH, none when empty
  std::string rpath;                     // DT_RPATH, none when empty
  std::string soname;                    // DT_SONAME, none when empty
  uint64_t flags1 = 0;                   // DT_FLAGS_1
  uint16_t type = 3;                     // ET_DYN
  bool gnu_hash = false;                 // a GNU hash table instead of DT_HASH
  std::vector<std::string> filters;      // DT_FILTER
  std::vector<std::string> auxiliaries;  // DT_AUXILIARY
  uint64_t strsz = 0;                    // DT_STRSZ as claimed; 0: the table's size
};

// An ELF shared object: one PT_LOAD over the whole file at address 0, a
// PT_DYNAMIC, a string table, a symbol table with its version tables, and a
// hash table.
inline std::string ElfImage(const ElfLayout& layout) {
  Image image(layout.big_endian);
  const int word = layout.is64 ? 8 : 4;
  const size_t header = layout.is64 ? 64 : 52;
  const size_t phentsize = layout.is64 ? 56 : 32;
  const size_t phoff = header;
  // Strings.
  std::string strings(1, '\0');
  const auto add_string = [&](const std::string& text) {
    const size_t found = text.empty() ? std::string::npos : strings.find(text + '\0');
    if (found != std::string::npos && found > 0 && strings[found - 1] == '\0') return found;
    const size_t at = strings.size();
    strings += text + '\0';
    return at;
  };
  struct Sym {
    size_t name;
    bool defined, weak;
    uint16_t versym;
  };
  std::vector<std::string> defined_versions;  // index 2 on
  struct Need {
    std::string version, library;
    uint16_t index;
  };
  std::vector<Need> needs;
  uint16_t next_index = 2;
  std::vector<Sym> symbols;
  for (const std::string& full : layout.exports) {
    const size_t at = full.find('@');
    uint16_t versym = 1;
    if (at != std::string::npos) {
      const bool hidden = full.compare(at, 2, "@@") != 0;
      const std::string version = full.substr(at + (hidden ? 1 : 2));
      size_t index = 0;
      while (index < defined_versions.size() && defined_versions[index] != version) ++index;
      if (index == defined_versions.size()) defined_versions.push_back(version);
      versym = static_cast<uint16_t>((index + 2) | (hidden ? 0x8000 : 0));
    }
    symbols.push_back({add_string(full.substr(0, at)), true, false, versym});
  }
  next_index = static_cast<uint16_t>(defined_versions.size() + 2);
  const auto add_undefined = [&](const std::string& full, bool weak) {
    const size_t at = full.find('@');
    uint16_t versym = at == std::string::npos ? 1 : 0;
    if (at != std::string::npos) {
      const size_t second = full.find('@', at + 1);
      const Need need{full.substr(at + 1, second - at - 1), full.substr(second + 1), next_index++};
      needs.push_back(need);
      versym = need.index;
    }
    symbols.push_back({add_string(full.substr(0, at)), false, weak, versym});
  };
  for (const auto& name : layout.undefined) add_undefined(name, false);
  for (const auto& name : layout.weak_undefined) add_undefined(name, true);
  std::vector<size_t> needed_at, filter_at, auxiliary_at;
  for (const auto& name : layout.needed) needed_at.push_back(add_string(name));
  for (const auto& name : layout.filters) filter_at.push_back(add_string(name));
  for (const auto& name : layout.auxiliaries) auxiliary_at.push_back(add_string(name));
  const size_t runpath_at = layout.runpath.empty() ? 0 : add_string(layout.runpath);
  const size_t rpath_at = layout.rpath.empty() ? 0 : add_string(layout.rpath);
  const size_t soname_at = layout.soname.empty() ? 0 : add_string(layout.soname);
  std::vector<size_t> version_at, need_version_at, need_library_at;
  for (const auto& version : defined_versions) version_at.push_back(add_string(version));
  for (const auto& need : needs) {
    need_version_at.push_back(add_string(need.version));
    need_library_at.push_back(add_string(need.library));
  }
  const auto align = [](size_t at) { return (at + 15) & ~size_t{15}; };
  const size_t strtab = 0x200;
  for (size_t i = 0; i < strings.size(); ++i) {
    image.Put(strtab + i, static_cast<unsigned char>(strings[i]), 1);
  }
  const size_t symsize = layout.is64 ? 24 : 16;
  const size_t count = symbols.size() + 1;  // symbol 0 is the empty one
  const size_t symtab = align(strtab + strings.size());
  for (size_t i = 1; i < count; ++i) {
    const size_t at = symtab + i * symsize;
    const Sym& symbol = symbols[i - 1];
    image.Put(at, symbol.name, 4);
    image.Put(at + (layout.is64 ? 4 : 12), ((symbol.weak ? 2 : 1) << 4) | 2, 1);  // FUNC
    image.Put(at + (layout.is64 ? 6 : 14), symbol.defined ? 7 : 0, 2);
  }
  const size_t versym = align(symtab + count * symsize);
  const bool versioned = !defined_versions.empty() || !needs.empty();
  for (size_t i = 1; i < count; ++i) image.Put(versym + 2 * i, symbols[i - 1].versym, 2);
  // Version definitions: the base one (1), then each version.
  const size_t verdef = align(versym + 2 * count);
  size_t at = verdef;
  if (!defined_versions.empty()) {
    for (size_t i = 0; i <= defined_versions.size(); ++i) {
      image.Put(at, 1, 2);
      image.Put(at + 2, i == 0 ? 1 : 0, 2);
      image.Put(at + 4, i + 1, 2);
      image.Put(at + 6, 1, 2);
      image.Put(at + 12, 20, 4);
      image.Put(at + 16, i == defined_versions.size() ? 0 : 28, 4);
      image.Put(at + 20, i == 0 ? soname_at : version_at[i - 1], 4);
      at += 28;
    }
  }
  const size_t verneed = align(at);
  at = verneed;
  for (size_t i = 0; i < needs.size(); ++i) {
    image.Put(at, 1, 2);
    image.Put(at + 2, 1, 2);
    image.Put(at + 4, need_library_at[i], 4);
    image.Put(at + 8, 16, 4);
    image.Put(at + 12, i + 1 == needs.size() ? 0 : 32, 4);
    image.Put(at + 16 + 6, needs[i].index, 2);
    image.Put(at + 16 + 8, need_version_at[i], 4);
    at += 32;
  }
  const size_t hash = align(at + 8);
  if (layout.gnu_hash) {
    // One bucket naming symbol 1, one bloom word, the chain ending at the last.
    image.Put(hash, 1, 4);
    image.Put(hash + 4, 1, 4);
    image.Put(hash + 8, 1, 4);
    image.Put(hash + 12, 0, 4);
    const size_t buckets = hash + 16 + word;
    image.Put(buckets, 1, 4);
    for (size_t i = 1; i < count; ++i) {
      image.Put(buckets + 4 + 4 * (i - 1), i + 1 == count ? 1 : 0, 4);
    }
  } else {
    image.Put(hash, 1, 4);
    image.Put(hash + 4, count, 4);
  }
  // Dynamic section.
  const size_t dynamic = align(hash + 16 + word + 4 * count);
  at = dynamic;
  const auto entry = [&](int64_t tag, uint64_t value) {
    image.Put(at, static_cast<uint64_t>(tag), word);
    image.Put(at + word, value, word);
    at += 2 * word;
  };
  for (size_t offset : needed_at) entry(1, offset);
  for (size_t offset : filter_at) entry(0x7fffffff, offset);
  for (size_t offset : auxiliary_at) entry(0x7ffffffd, offset);
  if (!layout.soname.empty()) entry(14, soname_at);
  if (!layout.runpath.empty()) entry(29, runpath_at);
  if (!layout.rpath.empty()) entry(15, rpath_at);
  if (layout.flags1 != 0) entry(0x6ffffffb, layout.flags1);
  entry(5, strtab);
  entry(10, layout.strsz != 0 ? layout.strsz : strings.size());
  entry(6, symtab);
  entry(layout.gnu_hash ? 0x6ffffef5 : 4, hash);
  if (versioned) entry(0x6ffffff0, versym);
  if (!defined_versions.empty()) {
    entry(0x6ffffffc, verdef);
    entry(0x6ffffffd, defined_versions.size() + 1);
  }
  if (!needs.empty()) {
    entry(0x6ffffffe, verneed);
    entry(0x6fffffff, needs.size());
  }
  entry(0, 0);
  const size_t size = at;
  // Header and program headers.
  image.PutText(0,
                "\x7f"
                "ELF");
  image.Put(4, layout.is64 ? 2 : 1, 1);
  image.Put(5, layout.big_endian ? 2 : 1, 1);
  image.Put(6, 1, 1);
  image.Put(16, layout.type, 2);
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

struct PeLayout {
  bool plus = true;  // PE32+
  uint16_t machine = 0x8664;
  // Exported names, with ordinals from 1 on; "Name=DLL.Function" forwards.
  std::vector<std::string> exports = {"Initialize", "Release", "RequestService"};
  std::vector<std::string> imports = {"libdep.dll", "KERNEL32.dll"};
  // What the first of `imports` gives: names, or "#n" for ordinal n.
  std::vector<std::string> imported_functions;
  std::vector<std::string> delay_imports = {"later.dll"};
};

// A PE DLL with one section at RVA 0x1000, file offset 0x400, holding the
// export directory (its tables, forwarders at 0x600), the import and the
// delay-load import descriptors, and names from 0x800 on.
inline std::string PeImage(const PeLayout& layout) {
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
  size_t names = 0x800;
  const auto add_name = [&](const std::string& text) {
    image.PutText(raw + names, text);
    const size_t at = rva + names;
    names += text.size() + 1;
    return at;
  };
  const size_t exports = 0x0, functions = 0x40, name_table = 0x80, ordinals = 0xc0;
  const size_t imports = 0x100, delays = 0x200, lookup = 0x300;
  size_t forwarders = 0x600;
  image.Put(directories, rva + exports, 4);
  image.Put(directories + 4, 0x700, 4);  // the directory's range holds the forwarders
  image.Put(raw + exports + 16, 1, 4);   // ordinal base
  image.Put(raw + exports + 20, layout.exports.size(), 4);
  image.Put(raw + exports + 24, layout.exports.size(), 4);
  image.Put(raw + exports + 28, rva + functions, 4);
  image.Put(raw + exports + 32, rva + name_table, 4);
  image.Put(raw + exports + 36, rva + ordinals, 4);
  for (size_t i = 0; i < layout.exports.size(); ++i) {
    const std::string& entry = layout.exports[i];
    const size_t equals = entry.find('=');
    image.Put(raw + name_table + 4 * i, add_name(entry.substr(0, equals)), 4);
    image.Put(raw + ordinals + 2 * i, i, 2);
    if (equals == std::string::npos) {
      image.Put(raw + functions + 4 * i, rva + 0xe00 + i, 4);
    } else {
      image.PutText(raw + forwarders, entry.substr(equals + 1));
      image.Put(raw + functions + 4 * i, rva + forwarders, 4);
      forwarders += entry.size() - equals;
    }
  }
  image.Put(directories + 8, rva + imports, 4);
  for (size_t i = 0; i < layout.imports.size(); ++i) {
    if (i == 0 && !layout.imported_functions.empty()) {
      image.Put(raw + imports, rva + lookup, 4);
      const int width = layout.plus ? 8 : 4;
      for (size_t j = 0; j < layout.imported_functions.size(); ++j) {
        const std::string& function = layout.imported_functions[j];
        const uint64_t thunk =
            function[0] == '#'
                ? (uint64_t{1} << (layout.plus ? 63 : 31)) | std::stoul(function.substr(1))
                : add_name("  " + function);  // a hint, then the name
        image.Put(raw + lookup + width * j, thunk, width);
      }
    }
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
