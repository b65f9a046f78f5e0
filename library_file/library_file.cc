/*
 * Reads an ELF or PE file into a LibraryFile from its bytes, without loading it: which libraries
 * it needs and which symbols it offers or imports. ReadLibraryFile picks the format by the first
 * bytes and hands over to ReadElf, which checks the identification bytes and runs an ElfReader, or
 * to a PeReader. Both fetch integers and texts through a Reader, and first collect the segments or
 * sections, since the tables point at each other by memory address and ToOffset needs those to
 * find the bytes. A failed read returns false with a sentence in `reason`, and the LibraryFile
 * keeps what was filled in until then.
 */
#include "library_file/library_file.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qel {
namespace library_file {

namespace {

// Bounds for what a sane file holds; past them a file is taken as corrupt
// rather than read for ever. They bound the memory kept, too.
constexpr uint64_t kMaxSymbols = 1u << 22;
// ELF counts needed libraries and filtees together. PE counts each import directory by itself, and
// the all-zero descriptor at the end takes a place too, so one directory can name 4095 DLLs.
constexpr uint64_t kMaxNeeded = 4096;
constexpr uint64_t kMaxProgramHeaders = 4096;
// Entries past this bound are ignored without an error, and so are versions past kMaxVersions; the
// other bounds make the read fail.
constexpr uint64_t kMaxDynamicEntries = 1u << 16;
constexpr uint64_t kMaxSections = 4096;
constexpr uint64_t kMaxStringTable = uint64_t{64} << 20;
// A version index has 15 bits once the hidden bit is masked off, so 32768 covers the whole range.
constexpr uint64_t kMaxVersions = 1u << 15;
// Counted over all the DLLs of a directory, with the zero entry that ends each lookup table.
constexpr uint64_t kMaxImports = 1u << 20;
constexpr uint64_t kMaxNameBytes = uint64_t{32} << 20;  // PE names, all told
constexpr size_t kMaxNameLength = 4096;
// RUNPATH and RPATH: the loader has no bound; past this one a library is not
// followed (the longest seen in the wild are a few KB).
constexpr size_t kMaxSearchPathLength = 64 * 1024;

// Checked reads of little- or big-endian integers and texts at file offsets,
// through a cache of a few blocks, so that small reads near each other cost
// one read of the source.
class Reader {
 public:
  // Holds a reference to the source, which must outlive the reader.
  Reader(ByteSource& source, bool big_endian) : source_(source), big_endian_(big_endian) {}

  uint64_t size() const { return source_.size(); }
  // Whether [offset, offset + length) lies within the file.
  bool Has(uint64_t offset, uint64_t length) const {
    // Compares by subtraction because a sum could wrap: in a file of 100 bytes, offset 90 leaves
    // 10, so a length near 2^64 is refused rather than wrapping round to a small end.
    return offset <= size() && length <= size() - offset;
  }
  // Copies block by block: 8 bytes at offset 16380 are 4 from the end of block 0 and 4 from the
  // start of block 1. When a later block cannot be read, `out` already holds the earlier part.
  bool Bytes(uint64_t offset, size_t length, char* out) {
    if (!Has(offset, length)) return false;
    while (length > 0) {
      const uint64_t block = offset / kBlock;
      const std::string* bytes = Block(block);
      if (bytes == nullptr) return false;
      const size_t at = static_cast<size_t>(offset - block * kBlock);
      // Has was checked above, so `at` lies inside the block and at least one byte is copied on
      // each round; that is what ends the loop.
      const size_t count = std::min(length, bytes->size() - at);
      std::memcpy(out, bytes->data() + at, count);
      out += count;
      offset += count;
      length -= count;
    }
    return true;
  }
  // The offset of the first NUL in [offset, end), or `end` when there is
  // none; false when the bytes cannot be read.
  bool FindNul(uint64_t offset, uint64_t end, uint64_t& nul) {
    // There is no check against the file's size here, so `end` must not lie past it; the callers
    // pass bounds no greater than strtab_end_, which is clipped to the file.
    while (offset < end) {
      const uint64_t block = offset / kBlock;
      const std::string* bytes = Block(block);
      if (bytes == nullptr) return false;
      const size_t at = static_cast<size_t>(offset - block * kBlock);
      const size_t count =
          static_cast<size_t>(std::min<uint64_t>(bytes->size() - at, end - offset));
      const void* found = std::memchr(bytes->data() + at, '\0', count);
      if (found != nullptr) {
        nul = offset + static_cast<size_t>(static_cast<const char*>(found) - (bytes->data() + at));
        return true;
      }
      offset += count;
    }
    nul = end;
    return true;
  }
  // Appends the `length` bytes at `offset` to `out`.
  bool Append(uint64_t offset, uint64_t length, std::string& out) {
    // Grows `out` before the bytes are checked, so the caller must have bounded `length`; after a
    // failure `out` keeps its new size.
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(length));
    return length == 0 || Bytes(offset, static_cast<size_t>(length), &out[start]);
  }
  // Takes a width of up to 8 bytes. The bytes 01 02 give 0x0102 in big-endian order and 0x0201 in
  // little-endian. On failure `value` is left as it was, which is how U comes to return 0.
  bool Read(uint64_t offset, int width, uint64_t& value) {
    unsigned char bytes[8];
    if (!Bytes(offset, static_cast<size_t>(width), reinterpret_cast<char*>(bytes))) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
      value |= uint64_t{bytes[i]} << (8 * (big_endian_ ? width - 1 - i : i));
    }
    return true;
  }
  uint64_t U(uint64_t offset, int width) {  // 0 past the end: callers check Has first
    uint64_t value = 0;
    Read(offset, width, value);
    return value;
  }
  // The NUL-terminated text at `offset`, at most kMaxNameLength bytes.
  bool Text(uint64_t offset, std::string& text) {
    // Goes byte by byte because the end is not known; the block cache keeps that cheap. A text of
    // exactly kMaxNameLength bytes still passes, as its NUL is looked at before the length.
    // Without a NUL before the end of the file it fails, with the bytes so far left in `text`.
    text.clear();
    char ch;
    while (Bytes(offset + text.size(), 1, &ch)) {
      if (ch == '\0') return true;
      if (text.size() == kMaxNameLength) return false;
      text += ch;
    }
    return false;
  }

 private:
  static constexpr uint64_t kBlock = 16384;
  // With blocks of 16 KiB, the cache holds at most 128 KiB.
  static constexpr size_t kBlocks = 8;

  // Returns the block from the cache or reads it in. The pointer holds only until the next call,
  // which may erase or move the entries. The block must start inside the file, or the size below
  // would wrap.
  const std::string* Block(uint64_t block) {
    for (const auto& [number, bytes] : blocks_) {
      if (number == block) return &bytes;
    }
    // Drops the block that was read in first, even if it was used a moment ago.
    if (blocks_.size() == kBlocks) blocks_.erase(blocks_.begin());
    const uint64_t start = block * kBlock;
    // The last block is shorter: a file of 20000 bytes has a block 1 of 3616 bytes.
    std::string bytes(static_cast<size_t>(std::min(kBlock, size() - start)), '\0');
    // A block that fails is not put in the cache, so the next call asks the source again.
    if (!source_.Read(start, bytes.size(), &bytes[0])) return nullptr;
    blocks_.emplace_back(block, std::move(bytes));
    return &blocks_.back().second;
  }

  ByteSource& source_;
  bool big_endian_;
  std::vector<std::pair<uint64_t, std::string>> blocks_;
};

// Returns false so that a caller can set the reason and leave in one statement.
bool Fail(std::string& reason, const char* text) {
  reason = text;
  return false;
}

// ---- ELF ----

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtDynamic = 2;
constexpr uint32_t kPtInterp = 3;
// Tags are signed in the ELF format, hence the signed type; ReadDynamic widens 32-bit tags to
// match.
constexpr int64_t kDtNull = 0;
constexpr int64_t kDtNeeded = 1;
constexpr int64_t kDtHash = 4;
constexpr int64_t kDtStrtab = 5;
constexpr int64_t kDtSymtab = 6;
constexpr int64_t kDtStrsz = 10;
constexpr int64_t kDtSoname = 14;
constexpr int64_t kDtRpath = 15;
constexpr int64_t kDtRunpath = 29;
constexpr int64_t kDtAuxiliary = 0x7ffffffd;
constexpr int64_t kDtFilter = 0x7fffffff;
constexpr int64_t kDtGnuHash = 0x6ffffef5;
constexpr int64_t kDtVersym = 0x6ffffff0;
constexpr int64_t kDtFlags1 = 0x6ffffffb;
constexpr int64_t kDtVerdef = 0x6ffffffc;
constexpr int64_t kDtVerdefnum = 0x6ffffffd;
constexpr int64_t kDtVerneed = 0x6ffffffe;
constexpr int64_t kDtVerneednum = 0x6fffffff;
// The DF_1 values are bits of the DT_FLAGS_1 value, not tags.
constexpr uint64_t kDf1Nodeflib = 0x800;
constexpr uint64_t kDf1Pie = 0x08000000;
constexpr uint64_t kVerFlgBase = 1;

// A loadable segment: the `filesz` bytes at `offset` in the file appear at `vaddr` in memory. The
// size in memory is not kept, since what exceeds `filesz` has no bytes in the file to read.
struct Segment {
  uint64_t offset, vaddr, filesz;
};

// Reads one ELF file, once: segments_ is only ever added to. The order is fixed by what each step
// needs: segments before ToOffset, the string table's bounds before any name, symbols and versions
// before KeepNames, which replaces their offsets.
class ElfReader {
 public:
  ElfReader(ByteSource& source, bool big_endian, bool is64)
      : in_(source, big_endian), is64_(is64), word_(is64 ? 8 : 4), big_endian_(big_endian) {}

  // Finds the dynamic section through the program headers, as a loader does, and not through the
  // section headers, so a library stripped of those reads the same.
  bool Read(LibraryFile& file, std::string& reason) {
    const int header_size = is64_ ? 64 : 52;
    if (!in_.Has(0, header_size)) return Fail(reason, "truncated: the ELF header is cut short");
    file.format = Format::kElf;
    file.bits = is64_ ? 64 : 32;
    file.type = static_cast<uint16_t>(in_.U(16, 2));
    file.machine = static_cast<uint32_t>(in_.U(18, 2));
    file.version = static_cast<uint32_t>(in_.U(20, 4));
    // The two classes part ways after the entry address at offset 24, which takes 8 or 4 bytes:
    // the next field is at 32 or at 28.
    const uint64_t phoff = in_.U(is64_ ? 32 : 28, word_);
    const uint64_t phentsize = in_.U(is64_ ? 54 : 42, 2);
    const uint64_t phnum = in_.U(is64_ ? 56 : 44, 2);
    file.phentsize = static_cast<uint16_t>(phentsize);
    if (phnum == 0) {
      return Fail(reason, "not a loadable library: the ELF file has no program headers");
    }
    // The count is bounded first and the entry size has 16 bits, so the product cannot overflow.
    // Entries larger than the known layout are accepted, and their size is used as the stride
    // below. This one check covers the header reads in the loop.
    if (phnum > kMaxProgramHeaders || phentsize < static_cast<uint64_t>(is64_ ? 56 : 32) ||
        !in_.Has(phoff, phnum * phentsize)) {
      return Fail(reason, "truncated: the program headers run past the end of the file");
    }
    uint64_t dynamic_offset = 0, dynamic_size = 0, interp_offset = 0, interp_size = 0;
    bool has_dynamic = false, has_interp = false;
    for (uint64_t i = 0; i < phnum; ++i) {
      const uint64_t at = phoff + i * phentsize;
      const uint32_t type = static_cast<uint32_t>(in_.U(at, 4));
      // In the 64-bit layout the flags come right after the type, which moves the file offset to
      // 8; the 32-bit layout has it at 4.
      const uint64_t offset = in_.U(at + (is64_ ? 8 : 4), word_);
      const uint64_t vaddr = in_.U(at + (is64_ ? 16 : 8), word_);
      const uint64_t filesz = in_.U(at + (is64_ ? 32 : 16), word_);
      if (type == kPtLoad) segments_.push_back({offset, vaddr, filesz});
      // The first dynamic segment counts and later ones are passed over; the interpreter is
      // treated the same way.
      if (type == kPtDynamic && !has_dynamic) {
        has_dynamic = true;
        dynamic_offset = offset;
        dynamic_size = filesz;
      }
      if (type == kPtInterp && !has_interp) {
        has_interp = true;
        interp_offset = offset;
        interp_size = filesz;
      }
    }
    // An interpreter that cannot be read is no error: file.interpreter just stays empty.
    if (has_interp && in_.Has(interp_offset, interp_size) && interp_size <= kMaxNameLength) {
      std::string text;
      if (in_.Text(interp_offset, text)) file.interpreter = text;
    }
    // A fully static program ends here too, since it has nothing for the dynamic loader.
    if (!has_dynamic) {
      return Fail(reason, "not a shared library: the ELF file has no dynamic section");
    }
    if (!in_.Has(dynamic_offset, dynamic_size)) {
      return Fail(reason, "truncated: the dynamic section runs past the end of the file");
    }
    return ReadDynamic(dynamic_offset, dynamic_size, file, reason);
  }

 private:
  // The file offset of virtual address `vaddr`, within a loaded segment.
  bool ToOffset(uint64_t vaddr, uint64_t& offset) const {
    // The first segment that fits wins. With offset 0x1000, vaddr 0x2000 and filesz 0x500, address
    // 0x2010 gives offset 0x1010, while 0x2500 is just outside. Only the start is proved to be in
    // the file: callers check the length of what they read there.
    for (const Segment& segment : segments_) {
      if (vaddr >= segment.vaddr && vaddr - segment.vaddr < segment.filesz &&
          in_.Has(segment.offset, vaddr - segment.vaddr)) {
        offset = segment.offset + (vaddr - segment.vaddr);
        return true;
      }
    }
    return false;
  }

  // The dynamic section's values as they stand in the file. They are collected before any is
  // followed, because entries may come in any order and a needed library's name may precede the
  // string table it points into. The flags tell an entry that is absent from one whose value is 0.
  struct Dynamic {
    std::vector<std::pair<uint64_t, NeedKind>> needed;  // DT_NEEDED and filtees, in order
    uint64_t strtab = 0, strsz = 0, symtab = 0, hash = 0, gnu_hash = 0, soname = 0;
    uint64_t runpath = 0, rpath = 0, versym = 0, verdef = 0, verdefnum = 0, verneed = 0,
             verneednum = 0, flags1 = 0;
    bool has_strtab = false, has_symtab = false, has_hash = false, has_gnu_hash = false;
    bool has_soname = false, has_versym = false, has_verdef = false, has_verneed = false;
  };

  bool ReadDynamic(uint64_t start, uint64_t size, LibraryFile& file, std::string& reason) {
    const uint64_t entry_size = 2 * static_cast<uint64_t>(word_);
    Dynamic d;
    // A tail shorter than a whole entry is dropped by the division.
    const uint64_t entries = std::min(size / entry_size, kMaxDynamicEntries);
    for (uint64_t i = 0; i < entries; ++i) {
      const uint64_t at = start + i * entry_size;
      uint64_t tag = in_.U(at, word_);
      // Widens the 32-bit tag with its sign, as the format defines it: 0x6ffffef5 stays the same,
      // and 0xffffffff becomes -1, which matches no case.
      if (!is64_) tag = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(tag)));
      const uint64_t value = in_.U(at + word_, word_);
      switch (static_cast<int64_t>(tag)) {
        case kDtNull:
          // A break leaves only the switch, so the loop is ended by moving its counter to the end.
          i = entries;
          break;
        case kDtNeeded:
        case kDtFilter:
        case kDtAuxiliary:
          if (d.needed.size() >= kMaxNeeded) {
            return Fail(reason, "corrupt: too many needed libraries");
          }
          // Filtees share one list with needed libraries, so that the order of the entries in the
          // file is kept between them.
          d.needed.emplace_back(value, static_cast<int64_t>(tag) == kDtNeeded ? NeedKind::kNeeded
                                       : static_cast<int64_t>(tag) == kDtFilter
                                           ? NeedKind::kFilter
                                           : NeedKind::kAuxiliary);
          break;
        case kDtStrtab:
          d.strtab = value;
          d.has_strtab = true;
          break;
        case kDtStrsz:
          d.strsz = value;
          break;
        case kDtSymtab:
          d.symtab = value;
          d.has_symtab = true;
          break;
        case kDtHash:
          d.hash = value;
          d.has_hash = true;
          break;
        case kDtGnuHash:
          d.gnu_hash = value;
          d.has_gnu_hash = true;
          break;
        case kDtSoname:
          d.soname = value;
          d.has_soname = true;
          break;
        case kDtRunpath:
          d.runpath = value;
          file.has_runpath = true;
          break;
        case kDtRpath:
          d.rpath = value;
          file.has_rpath = true;
          break;
        case kDtFlags1:
          d.flags1 = value;
          break;
        case kDtVersym:
          d.versym = value;
          d.has_versym = true;
          break;
        case kDtVerdef:
          d.verdef = value;
          d.has_verdef = true;
          break;
        case kDtVerdefnum:
          d.verdefnum = value;
          break;
        case kDtVerneed:
          d.verneed = value;
          d.has_verneed = true;
          break;
        case kDtVerneednum:
          d.verneednum = value;
          break;
        default:
          break;
      }
    }
    file.pie = (d.flags1 & kDf1Pie) != 0;
    file.nodeflib = (d.flags1 & kDf1Nodeflib) != 0;
    if (!d.has_strtab) {
      // With no needed library, search path or symbol table, a missing string table is accepted,
      // and the read ends here with file.strings still empty.
      if (d.needed.empty() && !file.has_runpath && !file.has_rpath && !d.has_symtab) return true;
      return Fail(reason, "corrupt: the dynamic section has no string table");
    }
    if (!ToOffset(d.strtab, strtab_)) {
      return Fail(reason, "corrupt: the string table lies outside the file");
    }
    // Only the names the model uses are read from the table, whatever size
    // it claims: the table itself is never held.
    strtab_end_ = strtab_ + std::min(d.strsz, in_.size() - strtab_);
    // The size was clipped to the file first: in a file of 10000 bytes with the table at 4000, a
    // claim of 2^40 bytes comes to 6000 and passes. Without DT_STRSZ the size is 0, and looking up
    // a name then fails.
    if (strtab_end_ - strtab_ > kMaxStringTable) {
      return Fail(reason, "corrupt: the string table is too large");
    }
    for (const auto& [name, kind] : d.needed) {
      std::string needed;
      if (!Text(name, kMaxNameLength, needed)) {
        return Fail(reason, "corrupt: a needed library's name lies outside the string table");
      }
      // The imports stay empty, because an ELF symbol does not say which library it is to come
      // from.
      file.needed.push_back({needed, false, kind, {}});
    }
    if (d.has_soname && !Text(d.soname, kMaxNameLength, file.soname)) {
      return Fail(reason, "corrupt: the SONAME lies outside the string table");
    }
    // Search paths have a wider bound than names, and the reason says "not checked" because a path
    // past that bound may still be good for the loader.
    if (file.has_runpath && !Text(d.runpath, kMaxSearchPathLength, file.runpath)) {
      return Fail(reason,
                  "not checked: the RUNPATH lies outside the string table or is longer "
                  "than 64 KiB");
    }
    if (file.has_rpath && !Text(d.rpath, kMaxSearchPathLength, file.rpath)) {
      return Fail(reason,
                  "not checked: the RPATH lies outside the string table or is longer "
                  "than 64 KiB");
    }
    file.strings.assign(1, '\0');  // offset 0: no name
    // The dynamic section does not give the number of symbols, so it is taken from a hash table,
    // the GNU one if both are there. With neither, the count stays 0 and no symbols are read,
    // without an error.
    if (d.has_symtab) {
      uint64_t count = 0;
      if (d.has_gnu_hash) {
        if (!CountFromGnuHash(d.gnu_hash, count)) {
          return Fail(reason, "corrupt: the GNU hash table lies outside the file");
        }
      } else if (d.has_hash) {
        uint64_t at = 0;
        if (!ToOffset(d.hash, at) || !in_.Has(at, 8)) {
          return Fail(reason, "corrupt: the hash table lies outside the file");
        }
        // The second word of the classic hash table is the length of its chain array, which has
        // one entry for each symbol.
        count = in_.U(at + 4, 4);
      }
      if (!ReadSymbols(d, count, file, reason)) return false;
    }
    // KeepNames must come last: until it runs, symbols and versions hold offsets into the file's
    // string table, and afterwards offsets into file.strings.
    return ReadVersions(d, file, reason) && KeepNames(file, reason);
  }

  // The NUL-terminated text at `offset` of the string table, at most
  // `limit` bytes.
  bool Text(uint64_t offset, size_t limit, std::string& out) {
    uint64_t nul = 0;
    // The offset is checked before it is added to anything. The search goes one byte past the
    // limit so that the NUL of a name of exactly `limit` bytes is seen. With a limit of 4096, a
    // name of 4097 bytes yields the search's end, 4097 bytes away, and is refused. A name that
    // runs to the table's end without a NUL is refused too.
    if (offset >= strtab_end_ - strtab_ ||
        !in_.FindNul(strtab_ + offset, std::min(strtab_end_, strtab_ + offset + limit + 1), nul) ||
        nul == strtab_end_ || nul - (strtab_ + offset) > limit) {
      return false;
    }
    out.clear();
    return in_.Append(strtab_ + offset, nul - (strtab_ + offset), out);
  }

  // The number of symbols a GNU hash table covers: one past the last index
  // of its longest bucket chain.
  bool CountFromGnuHash(uint64_t vaddr, uint64_t& count) {
    uint64_t at = 0;
    if (!ToOffset(vaddr, at) || !in_.Has(at, 16)) return false;
    const uint64_t buckets = in_.U(at, 4);
    const uint64_t first = in_.U(at + 4, 4);
    const uint64_t bloom_words = in_.U(at + 8, 4);
    // The filter's words are as wide as an address: two of them take 16 bytes in a 64-bit file and
    // 8 in a 32-bit one. The buckets and chains that follow are 4 bytes each in both.
    const uint64_t bucket_start = at + 16 + bloom_words * word_;
    if (buckets > kMaxSymbols || !in_.Has(bucket_start, buckets * 4)) return false;
    uint64_t last = 0;
    // A bucket holds the index of its first symbol, or 0 when empty. Symbols are sorted by bucket,
    // so the chain that starts at the highest index is the last in the table.
    for (uint64_t i = 0; i < buckets; ++i) last = std::max(last, in_.U(bucket_start + 4 * i, 4));
    // With every bucket empty, only the symbols before `first` exist, which the table does not
    // hash.
    if (last < first) {
      count = first;
      return true;
    }
    const uint64_t chains = bucket_start + buckets * 4;
    // The chain array starts with symbol `first`, and a set low bit marks the end of a chain. With
    // `first` 5 and `last` 9, an even word for symbol 9 and an odd one for symbol 10 give a count
    // of 11.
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

  // The symbols that take part in dynamic linking (global, weak or unique,
  // of default or protected visibility, named), each with its version;
  // local and hidden ones are left out. Their names are kept by KeepNames.
  bool ReadSymbols(const Dynamic& d, uint64_t count, LibraryFile& file, std::string& reason) {
    // The layouts differ in order as well as in size: the 64-bit one has the info byte right after
    // the name, the 32-bit one after the value and the size.
    const uint64_t entry = is64_ ? 24 : 16;
    uint64_t at = 0, versions = 0;
    if (count == 0) return true;
    // The count is tested before the product, which therefore cannot overflow. After this, the
    // reads of symbols in the loop stay inside the file.
    if (count > kMaxSymbols || !ToOffset(d.symtab, at) || !in_.Has(at, count * entry)) {
      return Fail(reason, "corrupt: the symbol table runs past the end of the file");
    }
    // The version table runs parallel to the symbols, with 2 bytes for each.
    if (d.has_versym && (!ToOffset(d.versym, versions) || !in_.Has(versions, count * 2))) {
      return Fail(reason, "corrupt: the version table runs past the end of the file");
    }
    file.has_versions = d.has_versym;
    for (uint64_t i = 1; i < count; ++i) {  // symbol 0 is always the empty one
      const uint64_t symbol = at + i * entry;
      const uint64_t name = in_.U(symbol, 4);
      const uint64_t info = in_.U(symbol + (is64_ ? 4 : 12), 1);
      const uint64_t other = in_.U(symbol + (is64_ ? 5 : 13), 1);
      const uint64_t section = in_.U(symbol + (is64_ ? 6 : 14), 2);
      // The upper four bits are the binding and the lower four the type: 0x12 is a global function
      // and 0x22 a weak one.
      const uint64_t binding = info >> 4;
      const uint64_t visibility = other & 3;
      const bool global = binding == 1 || binding == 2 || binding == 10;  // GLOBAL, WEAK, UNIQUE
      if (!global || (visibility != 0 && visibility != 3) || name == 0) continue;
      // Names are checked only for the symbols that are kept; what a skipped one points at does
      // not matter.
      if (name >= strtab_end_ - strtab_) {
        return Fail(reason, "corrupt: a symbol's name lies outside the string table");
      }
      Symbol out;
      out.name = static_cast<uint32_t>(name);
      // Section 0 means undefined: the library asks for this symbol instead of providing it.
      out.defined = section != 0;
      out.weak = binding == 2;
      if (d.has_versym) {
        const uint64_t version = in_.U(versions + 2 * i, 2);
        // The top bit marks a version that is not the default for its name: 0x8003 is version 3,
        // hidden.
        out.version = static_cast<uint16_t>(version & 0x7fff);
        out.hidden = (version & 0x8000) != 0;
      }
      file.symbols.push_back(out);
    }
    return true;
  }

  // Walks two linked lists, the versions defined here and those wanted from other libraries. Each
  // entry gives the distance to the next, so the position is checked against the file anew on each
  // step. As in ReadSymbols, the names are left as string table offsets for KeepNames.
  bool ReadVersions(const Dynamic& d, LibraryFile& file, std::string& reason) {
    uint64_t at = 0;
    const auto name_at = [&](uint64_t offset, uint32_t& out) {
      if (offset >= strtab_end_ - strtab_) return false;
      out = static_cast<uint32_t>(offset);
      return true;
    };
    if (d.has_verdef) {
      if (!ToOffset(d.verdef, at))
        return Fail(reason, "corrupt: the version definitions lie outside the file");
      for (uint64_t i = 0; i < std::min(d.verdefnum, kMaxVersions); ++i) {
        if (!in_.Has(at, 20))
          return Fail(reason, "corrupt: the version definitions run past the end of the file");
        const bool base = (in_.U(at + 2, 2) & kVerFlgBase) != 0;
        const uint64_t index = in_.U(at + 4, 2);
        const uint64_t aux = in_.U(at + 12, 4);
        const uint64_t next = in_.U(at + 16, 4);
        uint32_t name = 0;
        // Only the first auxiliary entry is read: it names the version itself, and any others name
        // the versions it inherits from.
        if (!in_.Has(at + aux, 8) || !name_at(in_.U(at + aux, 4), name)) {
          return Fail(reason, "corrupt: a version's name lies outside the string table");
        }
        if (index < kMaxVersions) {
          // Indexes may come in any order and leave gaps, which hold UINT32_MAX: after versions 1
          // and 3 the list has four entries, and 0 and 2 are gaps.
          if (file.version_names.size() <= index) file.version_names.resize(index + 1, UINT32_MAX);
          file.version_names[index] = name;
          if (base) file.base_version = static_cast<uint16_t>(index);
        }
        // A distance of 0 ends the list even if the count promises more; without this the same
        // entry would be read again.
        if (next == 0) break;
        at += next;
      }
    }
    if (d.has_verneed) {
      if (!ToOffset(d.verneed, at))
        return Fail(reason, "corrupt: the needed versions lie outside the file");
      // Counts over all libraries together, so that many entries with long lists cannot multiply.
      // Once the bound is met, further needed versions are left out without an error.
      uint64_t total = 0;
      for (uint64_t i = 0; i < std::min(d.verneednum, kMaxVersions); ++i) {
        if (!in_.Has(at, 16))
          return Fail(reason, "corrupt: the needed versions run past the end of the file");
        const uint64_t entries = in_.U(at + 2, 2);
        uint32_t library = 0;
        if (!name_at(in_.U(at + 4, 4), library)) {
          return Fail(reason, "corrupt: a needed version's library lies outside the string table");
        }
        // Distances are relative to the entry that holds them: this one to the library's entry,
        // and those in the loop below to the auxiliary entry.
        uint64_t aux = at + in_.U(at + 8, 4);
        for (uint64_t j = 0; j < entries && ++total < kMaxVersions; ++j) {
          if (!in_.Has(aux, 16))
            return Fail(reason, "corrupt: the needed versions run past the end of the file");
          VersionNeed need;
          need.file = library;
          // Bit 2 marks a weak reference, a version whose absence the loader tolerates.
          need.weak = (in_.U(aux + 4, 2) & 2) != 0;
          const uint64_t other = in_.U(aux + 6, 2);
          // This is the number by which the library's symbols refer to the version in their own
          // version field.
          need.index = static_cast<uint16_t>(other & 0x7fff);
          need.hidden = (other & 0x8000) != 0;
          if (!name_at(in_.U(aux + 8, 4), need.version)) {
            return Fail(reason, "corrupt: a needed version's name lies outside the string table");
          }
          file.version_needs.push_back(need);
          const uint64_t next = in_.U(aux + 12, 4);
          if (next == 0) break;
          aux += next;
        }
        const uint64_t next = in_.U(at + 12, 4);
        if (next == 0) break;
        at += next;
      }
    }
    return true;
  }

  // Copies the names the symbols and versions point at into `file.strings`
  // and points them there: in the order of their offsets, each name ending
  // at the first NUL at or after it, so that names sharing bytes (one a
  // suffix of another, or all the same) are read and kept once. What is
  // kept is at most the table's size, and only what is named.
  bool KeepNames(LibraryFile& file, std::string& reason) {
    struct Name {
      uint32_t offset;   // in the table
      uint32_t* field;   // where it is named
      uint32_t* length;  // a symbol's: its length
    };
    // The pointers go into the elements of file.symbols, file.version_names and
    // file.version_needs, so none of these may grow before the loop below is done.
    std::vector<Name> names;
    for (Symbol& symbol : file.symbols)
      names.push_back({symbol.name, &symbol.name, &symbol.length});
    for (uint32_t& name : file.version_names) {
      // Gaps in the version indexes name nothing and stay UINT32_MAX.
      if (name != UINT32_MAX) names.push_back({name, &name, nullptr});
    }
    for (VersionNeed& need : file.version_needs) {
      names.push_back({need.file, &need.file, nullptr});
      names.push_back({need.version, &need.version, nullptr});
    }
    std::sort(names.begin(), names.end(),
              [](const Name& a, const Name& b) { return a.offset < b.offset; });
    uint64_t run = 0, run_end = 0;  // the name last copied: its start and NUL, in the table
    uint32_t run_kept = 0;          // where it starts in `file.strings`
    bool copied = false;
    for (const Name& name : names) {
      const uint64_t offset = name.offset;
      // Because of the sorting, a name that starts at or before the last NUL is a tail of the name
      // just copied. Say "pread" is at 10 with its NUL at 15 and was copied to 1: "read" at 11
      // then becomes offset 2, with length 4. A name that starts on the NUL itself is the empty
      // tail.
      if (!copied || offset > run_end) {
        uint64_t nul = 0;
        // When there is no NUL left, the name ends with the table; the NUL added after the copy
        // closes it.
        if (!in_.FindNul(strtab_ + offset, strtab_end_, nul)) {
          return Fail(reason, "truncated: the string table cannot be read");
        }
        run = offset;
        run_end = nul - strtab_;
        run_kept = static_cast<uint32_t>(file.strings.size());
        if (!in_.Append(strtab_ + offset, nul - (strtab_ + offset), file.strings)) {
          return Fail(reason, "truncated: the string table cannot be read");
        }
        file.strings += '\0';
        copied = true;
      }
      *name.field = run_kept + static_cast<uint32_t>(offset - run);
      // Versions carry no length; LibraryFile::Text finds their end by the NUL.
      if (name.length != nullptr) *name.length = static_cast<uint32_t>(run_end - offset);
    }
    return true;
  }

  bool big_endian() const { return big_endian_; }

  Reader in_;
  bool is64_;
  // The width in bytes of an address, and of each half of a dynamic entry.
  int word_;
  bool big_endian_;
  std::vector<Segment> segments_;
  uint64_t strtab_ = 0, strtab_end_ = 0;  // the string table's bytes in the file
};

// Works on the identification bytes, which are single bytes and so can be read before the byte
// order is known. They are stored before the class and byte order are judged, so a caller can
// still look at them when this fails.
bool ReadElf(ByteSource& source, LibraryFile& file, std::string& reason) {
  char ident[16];
  if (!source.Read(0, sizeof(ident), ident)) {
    return Fail(reason, "truncated: the ELF header is cut short");
  }
  const int elf_class = static_cast<unsigned char>(ident[4]);
  const int data = static_cast<unsigned char>(ident[5]);
  file.format = Format::kElf;
  file.elf_magic = true;
  file.elf_class = static_cast<uint8_t>(elf_class);
  file.big_endian = data == 2;
  file.ident_version = static_cast<uint8_t>(ident[6]);
  file.osabi = static_cast<uint8_t>(ident[7]);
  file.abi_version = static_cast<uint8_t>(ident[8]);
  // Bytes 9 to 15 are padding; this records whether one of them is set.
  file.ident_padding = std::any_of(ident + 9, ident + 16, [](char byte) { return byte != 0; });
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2)) {
    return Fail(reason, "corrupt: the ELF header names no known class or byte order");
  }
  return ElfReader(source, data == 2, elf_class == 2).Read(file, reason);
}

// ---- PE ----

struct Section {
  // The size in memory is not kept: an address past the section's bytes in the file has nothing to
  // read.
  uint64_t vaddr, raw_size, raw_offset;
};

// Reads one PE file, once: the sections and the count of name bytes only grow. Read must fill
// sections_ before it follows a directory, since the addresses there are relative to the loaded
// image and ToOffset goes by the sections.
class PeReader {
 public:
  explicit PeReader(ByteSource& source) : in_(source, false) {}

  bool Read(LibraryFile& file, std::string& reason) {
    uint64_t pe = 0;
    // The DOS header holds the offset of the PE header at 0x3c.
    if (!in_.Read(0x3c, 4, pe)) return Fail(reason, "truncated: the DOS header is cut short");
    // The 24 bytes are the signature, "PE" and two NULs read as a little-endian number, and the 20
    // bytes of the COFF header.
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
    plus_ = magic == 0x20b;
    file.bits = plus_ ? 64 : 32;
    // PE32+ drops one 4-byte field but widens the image base and four sizes from 4 to 8 bytes, so
    // its directories start 16 bytes later.
    const uint64_t directories_at = optional + (plus_ ? 112 : 96);
    const uint64_t count_at = optional + (plus_ ? 108 : 92);
    if (optional_size < (plus_ ? 112u : 96u) || !in_.Has(optional, optional_size)) {
      return Fail(reason, "truncated: the optional header is cut short");
    }
    image_base_ = plus_ ? in_.U(optional + 24, 8) : in_.U(optional + 28, 4);
    // The claimed number of directories is cut to what the optional header has room for: 240 bytes
    // in PE32+ leave (240 - 112) / 8 = 16.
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
    // Gives a directory's address and sets its size. One that the header does not have comes out
    // as 0 for both, which the readers below take as absent.
    const auto directory = [&](uint64_t index, uint64_t& size) {
      size = index < directories ? in_.U(directories_at + index * 8 + 4, 4) : 0;
      return index < directories ? in_.U(directories_at + index * 8, 4) : 0;
    };
    uint64_t export_size = 0, import_size = 0, delay_size = 0;
    const uint64_t exports = directory(0, export_size);
    const uint64_t imports = directory(1, import_size);
    const uint64_t delays = directory(13, delay_size);
    // Stops at the first failure. Imports come before delay-loaded DLLs, and file.needed keeps
    // that order. Only the export directory's size is passed on; the import lists end at an
    // all-zero descriptor.
    return ReadExports(exports, export_size, file, reason) &&
           ReadDescriptors(imports, 20, 12, false, file, reason) &&
           ReadDescriptors(delays, 32, 4, true, file, reason);
  }

 private:
  // The file offset of `rva`, within a section's bytes in the file.
  bool ToOffset(uint64_t rva, uint64_t& offset) const {
    // With vaddr 0x1000, raw_size 0x200 and raw_offset 0x400, address 0x1010 gives offset 0x410,
    // and 0x1200 is just outside. As in ElfReader, callers still check the length of what they
    // read.
    for (const Section& section : sections_) {
      if (rva >= section.vaddr && rva - section.vaddr < section.raw_size &&
          in_.Has(section.raw_offset, rva - section.vaddr)) {
        offset = section.raw_offset + (rva - section.vaddr);
        return true;
      }
    }
    return false;
  }

  bool Name(uint64_t rva, std::string& name) {
    uint64_t at = 0;
    if (!ToOffset(rva, at) || !in_.Text(at, name)) return false;
    // Each use is counted, even of the same bytes: many entries that point at one long name would
    // each keep a copy of it.
    name_bytes_ += name.size() + 1;
    return name_bytes_ <= kMaxNameBytes;
  }

  bool ReadExports(uint64_t rva, uint64_t size, LibraryFile& file, std::string& reason) {
    if (rva == 0) return true;
    uint64_t at = 0;
    if (!ToOffset(rva, at) || !in_.Has(at, 40)) {
      return Fail(reason, "corrupt: the export directory lies outside the file");
    }
    // The first ordinal. The ordinal table holds indexes into the function table without this
    // base: with base 5, index 2 is ordinal 7.
    const uint64_t base = in_.U(at + 16, 4);
    const uint64_t functions = in_.U(at + 20, 4);
    const uint64_t names = in_.U(at + 24, 4);
    uint64_t function_table = 0, name_table = 0, ordinal_table = 0;
    // The tables are looked at only when their count is not 0, so a library that exports by
    // ordinal alone may leave the name tables' addresses empty.
    if (names > 0 &&
        (names > kMaxSymbols || !ToOffset(in_.U(at + 32, 4), name_table) ||
         !in_.Has(name_table, names * 4) || !ToOffset(in_.U(at + 36, 4), ordinal_table) ||
         !in_.Has(ordinal_table, names * 2))) {
      return Fail(reason, "corrupt: the export name table runs past the end of the file");
    }
    if (functions > 0 && (functions > kMaxSymbols || !ToOffset(in_.U(at + 28, 4), function_table) ||
                          !in_.Has(function_table, functions * 4))) {
      return Fail(reason, "corrupt: the export address table runs past the end of the file");
    }
    // The names by function index, collected first because the name table has an order of its own.
    // The size was bounded by the check above.
    std::vector<std::string> named(static_cast<size_t>(functions));
    for (uint64_t i = 0; i < names; ++i) {
      std::string name;
      if (!Name(in_.U(name_table + 4 * i, 4), name)) {
        return Fail(reason, "corrupt: an exported name lies outside the file");
      }
      const uint64_t index = in_.U(ordinal_table + 2 * i, 2);
      if (index < functions) {
        named[index] = std::move(name);
      } else {
        file.exports.push_back({0, std::move(name), std::string()});  // names nothing: never found
      }
    }
    for (uint64_t i = 0; i < functions; ++i) {
      const uint64_t address = in_.U(function_table + 4 * i, 4);
      // An address of 0 is an unused ordinal between used ones.
      if (address == 0) continue;
      Export entry{static_cast<uint32_t>(base + i), std::move(named[i]), std::string()};
      // An address within the export directory names a forwarder.
      if (address >= rva && address - rva < size && !Name(address, entry.forwarder)) {
        return Fail(reason, "corrupt: a forwarder lies outside the file");
      }
      // The forwarder stays empty for an export that this library implements itself.
      file.exports.push_back(std::move(entry));
    }
    return true;
  }

  // The functions imported through the lookup table at `rva`.
  bool ReadThunks(uint64_t rva, std::vector<Import>& imports, uint64_t& total) {
    uint64_t at = 0;
    // A DLL without a lookup table adds no functions and is no error.
    if (rva == 0) return true;
    if (!ToOffset(rva, at)) return false;
    const int width = plus_ ? 8 : 4;
    const uint64_t ordinal_flag = uint64_t{1} << (plus_ ? 63 : 31);
    for (;; at += width) {
      uint64_t thunk = 0;
      // The read checks the end of the file on each step, because the table has no length and ends
      // only at a zero entry.
      if (!in_.Read(at, width, thunk) || ++total > kMaxImports) return false;
      if (thunk == 0) return true;
      Import import;
      // The top bit marks an import by ordinal: in PE32, 0x80000010 is ordinal 16. Otherwise the
      // entry is the address of a 2-byte hint followed by the name, and the 2 added below skips
      // the hint.
      if ((thunk & ordinal_flag) != 0) {
        import.ordinal = static_cast<uint32_t>(thunk & 0xffff);
      } else if (!Name((thunk & 0x7fffffff) + 2, import.name)) {
        return false;
      }
      imports.push_back(std::move(import));
    }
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
    uint64_t total = 0;
    for (uint64_t count = 0;; ++count, at += size) {
      if (count >= kMaxNeeded) return Fail(reason, "corrupt: too many imported DLLs");
      if (!in_.Has(at, size)) {
        return Fail(reason, "truncated: the import directory runs past the end of the file");
      }
      bool empty = true;
      // The list ends only where the whole descriptor is zero, not where a single field is.
      for (uint64_t i = 0; i < size && empty; ++i) empty = in_.U(at + i, 1) == 0;
      if (empty) return true;
      // For a delay-load descriptor with bit 0 of its first field clear, an image base of
      // 0x10000000 turns the address 0x10002040 into 0x2040.
      uint64_t name_rva = in_.U(at + name_field, 4);
      // Delay-load descriptors of old linkers hold addresses, not RVAs.
      if (delay_loaded && (in_.U(at, 4) & 1) == 0 && name_rva >= image_base_) {
        name_rva -= image_base_;
      }
      NeededLibrary needed;
      needed.delay_loaded = delay_loaded;
      if (!Name(name_rva, needed.name)) {
        return Fail(reason, "corrupt: an imported DLL's name lies outside the file");
      }
      // The functions of delay-loaded DLLs are not read, so their `imports` stays empty.
      if (!delay_loaded) {
        // The lookup table, or the address table where the linker left none.
        const uint64_t lookup = in_.U(at, 4) != 0 ? in_.U(at, 4) : in_.U(at + 16, 4);
        if (!ReadThunks(lookup, needed.imports, total)) {
          return Fail(reason, "corrupt: an import lookup table lies outside the file");
        }
      }
      file.needed.push_back(std::move(needed));
    }
  }

  Reader in_;
  bool plus_ = false;
  // Used only to turn the addresses in old delay-load descriptors into relative ones.
  uint64_t image_base_ = 0;
  // The bytes of the names read so far, each with its NUL, held against kMaxNameBytes.
  uint64_t name_bytes_ = 0;
  std::vector<Section> sections_;
};

}  // namespace

// Reads the whole range or nothing. An empty range at the very end succeeds, and skips memcpy,
// which must not be given the null pointer an empty view may hold.
bool StringSource::Read(uint64_t offset, size_t length, char* out) {
  if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
  if (length > 0) std::memcpy(out, bytes_.data() + offset, length);
  return true;
}

// The view points into `strings` and is good only as long as that is unchanged. An offset past the
// end, such as the UINT32_MAX of a gap in the version names, gives an empty view.
std::string_view LibraryFile::Text(uint32_t offset) const {
  if (offset >= strings.size()) return std::string_view();
  const size_t end = strings.find('\0', offset);
  return std::string_view(strings).substr(offset, end == std::string::npos ? end : end - offset);
}

// Copies each name, so the list does not depend on this object's lifetime.
std::vector<std::string> LibraryFile::ExportedNames() const {
  std::vector<std::string> names;
  VisitExportedNames([&](std::string_view name) { names.emplace_back(name); });
  return names;
}

// Adds up the sizes in use, not the capacity the containers have reserved, so it is a lower
// estimate of the memory held.
uint64_t LibraryFile::KeptBytes() const {
  uint64_t bytes = sizeof(*this) + interpreter.size() + soname.size() + runpath.size() +
                   rpath.size() + strings.size() + symbols.size() * sizeof(Symbol) +
                   version_names.size() * sizeof(uint32_t) +
                   version_needs.size() * sizeof(VersionNeed);
  for (const NeededLibrary& library : needed) {
    bytes += sizeof(library) + library.name.size();
    for (const Import& import : library.imports) bytes += sizeof(import) + import.name.size();
  }
  for (const Export& entry : exports) {
    bytes += sizeof(entry) + entry.name.size() + entry.forwarder.size();
  }
  return bytes;
}

// The width matters only for PE, whose two layouts have names of their own.
std::string FormatName(Format format, int bits) {
  if (format == Format::kElf) return "ELF";
  return bits == 64 ? "PE32+" : "PE32";
}

// ELF and PE number machines separately, hence two tables. An ELF file with 64 bits and machine
// 243 gives "64-bit (RISC-V)"; a number not in the table is shown as it is, as in "32-bit (machine
// 999)".
std::string DescribeMachine(Format format, int bits, uint32_t machine) {
  static const std::map<uint32_t, const char*> elf = {
      {kElfX86, "x86"}, {kElfX86_64, "x86-64"}, {40, "ARM"},       {kElfAArch64, "AArch64"},
      {8, "MIPS"},      {20, "PowerPC"},        {21, "PowerPC64"}, {22, "S/390"},
      {243, "RISC-V"}};
  static const std::map<uint32_t, const char*> pe = {
      {kPeX86, "x86"}, {kPeX86_64, "x86-64"}, {0x1c0, "ARM"}, {0x1c4, "ARM"}, {kPeArm64, "ARM64"}};
  const auto& names = format == Format::kElf ? elf : pe;
  const auto found = names.find(machine);
  const std::string name =
      found != names.end() ? found->second : "machine " + std::to_string(machine);
  return std::to_string(bits) + "-bit (" + name + ")";
}

bool ReadLibraryFile(ByteSource& source, LibraryFile& file, std::string& reason) {
  // Clears what an earlier read left, since the readers append to the lists. `reason` is written
  // only on failure.
  file = LibraryFile();
  char magic[4] = {};
  const bool has4 = source.Read(0, 4, magic);
  if (has4 && std::memcmp(magic, "\177ELF", 4) == 0) return ReadElf(source, file, reason);
  // Asks for 2 bytes by themselves, because the read of 4 fails in a shorter file: a file of 3
  // bytes that starts with "MZ" is then reported as a DOS header cut short.
  if (source.size() >= 2 && source.Read(0, 2, magic) && magic[0] == 'M' && magic[1] == 'Z') {
    return PeReader(source).Read(file, reason);
  }
  reason = source.size() == 0 ? "not a library: the file is empty"
                              : "not a library: neither an ELF nor a PE file";
  return false;
}

bool ReadLibraryFile(std::string_view bytes, LibraryFile& file, std::string& reason) {
  // The source lives only for this call, and `bytes` must stay valid until it returns.
  StringSource source(bytes);
  return ReadLibraryFile(source, file, reason);
}

}  // namespace library_file
}  // namespace qel
