/*
 * Builds ELF and PE images in memory from layout structs, reads them back with ReadLibraryFile and
 * compares the result with what the layout asked for. Good images must give back their names,
 * needs and word size. Damaged ones, cut short or with a single field overwritten, must be refused
 * with a reason, though a cut image may also still be readable. Each read gets a fresh LibraryFile
 * and reason, so nothing left by an earlier read can satisfy a check.
 */
#include "library_file/library_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "library_file/test_images.h"

namespace qel {
namespace library_file {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Folds the delay-load flag into the name, so that one ElementsAre checks names, order and flag
// together: a delay-loaded later.dll becomes "later.dll (delay)".
std::vector<std::string> Names(const std::vector<NeededLibrary>& needed) {
  std::vector<std::string> names;
  for (const NeededLibrary& library : needed) {
    names.push_back(library.name + (library.delay_loaded ? " (delay)" : ""));
  }
  return names;
}

TEST(LibraryFileTest, ReadsElfInEveryClassAndByteOrder) {
  // The little-endian rows pair both word sizes with both hash settings; the two big-endian rows
  // take one setting each.
  struct Case {
    bool is64, big_endian, gnu_hash;
    uint16_t machine;
    std::string machine_text;
  } cases[] = {
      {true, false, false, 62, "64-bit (x86-64)"}, {true, false, true, 62, "64-bit (x86-64)"},
      {false, false, false, 3, "32-bit (x86)"},    {false, false, true, 3, "32-bit (x86)"},
      {true, true, false, 22, "64-bit (S/390)"},   {false, true, true, 20, "32-bit (PowerPC)"},
  };
  for (const Case& c : cases) {
    // The machine text alone would not tell apart two rows that differ only in their hash table.
    SCOPED_TRACE(c.machine_text + (c.gnu_hash ? " GNU hash" : ""));
    qel_test::ElfLayout layout;
    layout.is64 = c.is64;
    layout.big_endian = c.big_endian;
    layout.gnu_hash = c.gnu_hash;
    layout.machine = c.machine;
    layout.needed = {"libdep.so", "libc.so.6"};
    layout.runpath = "$ORIGIN:/opt/lib";
    LibraryFile file;
    std::string reason;
    // The image is a temporary, gone after this statement; the checks below work because
    // LibraryFile holds strings of its own.
    ASSERT_TRUE(ReadLibraryFile(qel_test::ElfImage(layout), file, reason)) << reason;
    EXPECT_EQ(file.format, Format::kElf);
    EXPECT_EQ(file.bits, c.is64 ? 64 : 32);
    EXPECT_EQ(DescribeMachine(file.format, file.bits, file.machine), c.machine_text);
    EXPECT_THAT(file.ExportedNames(), ElementsAre("Initialize", "RequestService", "Release"));
    EXPECT_THAT(Names(file.needed), ElementsAre("libdep.so", "libc.so.6"));
    EXPECT_TRUE(file.has_runpath);
    EXPECT_EQ(file.runpath, "$ORIGIN:/opt/lib");
    EXPECT_FALSE(file.has_rpath);
  }
}

TEST(LibraryFileTest, ReadsPeOfBothWordSizesWithDelayLoadedImports) {
  for (const bool plus : {true, false}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    qel_test::PeLayout layout;
    layout.plus = plus;
    // The machine code has to agree with the word size, as DescribeMachine is checked for both
    // together.
    layout.machine = plus ? 0x8664 : 0x14c;
    LibraryFile file;
    std::string reason;
    ASSERT_TRUE(ReadLibraryFile(qel_test::PeImage(layout), file, reason)) << reason;
    EXPECT_EQ(file.format, Format::kPe);
    EXPECT_EQ(FormatName(file.format, file.bits), plus ? "PE32+" : "PE32");
    EXPECT_EQ(DescribeMachine(file.format, file.bits, file.machine),
              plus ? "64-bit (x86-64)" : "32-bit (x86)");
    // These names come in alphabetical order, unlike those of the ELF image; ElementsAre is strict
    // about order.
    EXPECT_THAT(file.ExportedNames(), ElementsAre("Initialize", "Release", "RequestService"));
    EXPECT_THAT(Names(file.needed), ElementsAre("libdep.dll", "KERNEL32.dll", "later.dll (delay)"));
  }
}

// Every prefix of a good file is read or refused with a reason, never past
// its end (the asan build checks the reads).
TEST(LibraryFileTest, EveryTruncationIsAnsweredWithAReason) {
  qel_test::ElfLayout gnu;
  gnu.gnu_hash = true;
  for (const std::string& image :
       {qel_test::ElfImage({}), qel_test::ElfImage(gnu), qel_test::PeImage({})}) {
    // Starts at the empty prefix and stops one byte short of the whole image.
    for (size_t length = 0; length < image.size(); ++length) {
      LibraryFile file;
      std::string reason;
      // A std::string of its own, so that asan sees a read past the prefix.
      const std::string prefix = image.substr(0, length);
      // A prefix that still reads is accepted, since the cut may fall past everything the reader
      // needs; only a refusal without a reason fails.
      if (!ReadLibraryFile(prefix, file, reason)) {
        EXPECT_FALSE(reason.empty()) << length;
      }
    }
  }
}

TEST(LibraryFileTest, CorruptFieldsAreRefused) {
  const auto elf = qel_test::ElfImage({});
  const auto pe = qel_test::PeImage({});
  // Returns a changed copy, leaving the shared image intact for the other rows. The value is
  // written low byte first: 0x107 with width 2 becomes 07 01. The caller must keep at + width
  // within the image, as the index is not checked.
  const auto patched = [](std::string bytes, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
  };
  // The patch offsets are tied to the default layouts, so a change to the image builders can move
  // the fields they hit.
  struct Case {
    std::string what;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"empty", "", "not a library: the file is empty"},
      {"text", "This is a text file.\n", "not a library: neither an ELF nor a PE file"},
      {"ELF header cut", elf.substr(0, 40), "truncated: the ELF header is cut short"},
      {"unknown ELF class", patched(elf, 4, 9, 1), "corrupt: the ELF header names no known class"},
      {"program headers past the end", patched(elf, 32, 0xfffffffffff0, 8),
       "truncated: the program headers"},
      {"65535 program headers", patched(elf, 56, 0xffff, 2), "truncated: the program headers"},
      {"no program headers", patched(elf, 56, 0, 2), "not a loadable library"},
      {"symbol count of 2^32-1", patched(elf, 0x2b4, 0xffffffff, 4), "corrupt: the symbol table"},
      {"string table far away", patched(elf, 0x2e0 + 16 * 1 + 8, 0x7fffffff, 8),
       "corrupt: the string table"},
      {"DOS program", "MZ" + std::string(100, '\0'), "not a library: a DOS program"},
      {"PE header past the end", patched(pe, 0x3c, 0xffffffff, 4), "not a library: a DOS program"},
      {"65535 sections", patched(pe, 0x86, 0xffff, 2), "truncated: the section table"},
      {"2^32-1 exported names", patched(pe, 0x400 + 24, 0xffffffff, 4),
       "corrupt: the export name table"},
      {"export directory outside", patched(pe, 0x80 + 24 + 112, 0x7fff0000, 4),
       "corrupt: the export directory"},
      {"neither PE32 nor PE32+", patched(pe, 0x80 + 24, 0x107, 2), "corrupt: the optional header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryFile file;
    std::string reason;
    EXPECT_FALSE(ReadLibraryFile(c.bytes, file, reason));
    // Only the start is compared, so a row can leave out the detail that follows.
    EXPECT_THAT(reason, StartsWith(c.reason));
  }
}

// RUNPATH and RPATH are read as long as the loader would take them, up to
// a bound far past any seen (the loader has none).
TEST(LibraryFileTest, LongSearchPathsAreRead) {
  // The bound is 64 * 1024 = 65536 bytes: 6000 and 60000 must be read, 70000 refused.
  for (const size_t length : {size_t{6000}, size_t{60000}, size_t{70000}}) {
    SCOPED_TRACE(length);
    qel_test::ElfLayout layout;
    layout.runpath = std::string(length, 'r');
    LibraryFile file;
    std::string reason;
    const bool read = ReadLibraryFile(qel_test::ElfImage(layout), file, reason);
    EXPECT_EQ(read, length <= 64 * 1024) << reason;
    if (read) {
      // An accepted path must arrive whole, not cut to some shorter limit.
      EXPECT_EQ(file.runpath.size(), length);
    } else {
      EXPECT_THAT(reason, HasSubstr("RUNPATH"));
    }
  }
}

}  // namespace
}  // namespace library_file
}  // namespace qel
