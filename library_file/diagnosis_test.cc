/*
 * Checks the wording and order of the clauses a diagnosis gives. Tests that need files write small
 * ELF or PE images into a temporary folder of their own, then pass the plugin's path and a
 * modelled loader to Explain, or to BuildLoadSet where the single needs matter. The loader is
 * built from format, word size and machine, so PE plugins can be examined without a Windows
 * loader. FindEntryPoint and Printable are tested on values held in memory. Where a list is
 * matched with ElementsAre, an additional clause fails the test as much as a missing one.
 */
#include "library_file/diagnosis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "library_file/test_images.h"
#include "platform/files.h"
#include "tests/temp_folder.h"

namespace qel {
namespace library_file {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A path as the diagnosis takes it.
std::string Text(const fs::path& path) { return path.u8string(); }

void Write(const fs::path& path, const std::string& bytes) {
  // A file stream creates no folders, so parents such as "elsewhere" or "plugins" must exist
  // before the file is opened.
  fs::create_directories(path.parent_path());
  // Binary mode keeps newline bytes inside an image unchanged on each platform. The unnamed stream
  // closes at the end of the statement, so the bytes are written out before a diagnosis reads the
  // file.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Fields not set here keep the defaults of ElfLayout. The tests rely on those defaults fitting
// ElfLoader and exporting all three entry points: otherwise clauses about them would join the ones
// about dependencies.
std::string Elf(std::vector<std::string> needed, std::string runpath = "") {
  qel_test::ElfLayout layout;
  layout.needed = std::move(needed);
  layout.runpath = std::move(runpath);
  return qel_test::ElfImage(layout);
}

// An x86-64 ELF loader that searches no system folder.
Loader ElfLoader() {
  // With knows_system set, the tests below expect a library found nowhere to be reported as "not
  // found". The PE dependency test keeps what ForeignLoader gives, and there such a library reads
  // "not checked".
  Loader loader = ForeignLoader(Format::kElf, 64, kElfX86_64);
  loader.knows_system = true;
  return loader;
}

// A limit of 0 means no limit, so the tests see each clause itself and never a last one that
// counts the rest.
std::vector<std::string> ExplainLoadFailure(const std::string& plugin, const Loader& loader) {
  return Explain(plugin, loader, 0);
}

// Decoration means a leading "_" or "@", a trailing "@" with a number, or both: "Initialize@x" has
// no number and "InitializeAll" merely starts with the name, so both are missing. In the _Z names
// the number is the length of the name that follows. Initialize has 10 letters, so _Z10 matches
// and _Z11 does not.
TEST(DiagnosisTest, EntryPointsUnderTheirPlainDecoratedAndCxxNames) {
  struct Case {
    std::string exports;  // one name
    std::string name;
    EntryPoint::Kind kind;
  } cases[] = {
      {"Initialize", "Initialize", EntryPoint::Kind::kPlain},
      {"Initialize@4", "Initialize", EntryPoint::Kind::kDecorated},
      {"_Initialize@4", "Initialize", EntryPoint::Kind::kDecorated},
      {"@Initialize@8", "Initialize", EntryPoint::Kind::kDecorated},
      {"_Initialize", "Initialize", EntryPoint::Kind::kDecorated},
      {"Initialize@x", "Initialize", EntryPoint::Kind::kMissing},
      {"InitializeAll", "Initialize", EntryPoint::Kind::kMissing},
      {"_Z10Initialize7CString", "Initialize", EntryPoint::Kind::kCxxName},
      {"__Z10Initialize7CString@4", "Initialize", EntryPoint::Kind::kCxxName},
      {"?Release@@YGXVCString@@@Z", "Release", EntryPoint::Kind::kCxxName},
      {"_Z11Initialize7CString", "Initialize", EntryPoint::Kind::kMissing},
      {"Release", "Initialize", EntryPoint::Kind::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exports);
    LibraryFile one;
    one.format = Format::kPe;
    // The file holds a single export, so the kind found can come from no other name.
    one.exports = {{1, c.exports, ""}};
    const EntryPoint entry = FindEntryPoint(one, c.name);
    EXPECT_EQ(entry.kind, c.kind);
    // A missing entry point has no exported name to compare.
    if (c.kind != EntryPoint::Kind::kMissing) {
      EXPECT_EQ(entry.exported, c.exports);
    }
  }
}

TEST(DiagnosisTest, WordSizeAndFormatMismatches) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  qel_test::PeLayout layout;
  // Without imports there are no needs to report, which leaves the mismatch as the only possible
  // finding.
  layout.imports = {};
  layout.delay_imports = {};
  Write(root / "plugin.dll", qel_test::PeImage(layout));
  const std::string plugin = Text(root / "plugin.dll");
  EXPECT_THAT(ExplainLoadFailure(plugin, ForeignLoader(Format::kPe, 32, kPeX86)),
              ElementsAre("plugin.dll is a 64-bit (x86-64) library; this program is 32-bit (x86)"));
  EXPECT_THAT(ExplainLoadFailure(plugin, ElfLoader()),
              ElementsAre("plugin.dll is a Windows DLL (PE32+, 64-bit (x86-64)); this program "
                          "loads ELF shared objects"));
  // The counterpart to the two mismatches: the same file gives no clause once format, word size
  // and machine all agree.
  EXPECT_THAT(ExplainLoadFailure(plugin, ForeignLoader(Format::kPe, 64, kPeX86_64)), IsEmpty());
}

TEST(DiagnosisTest, MissingDependenciesOneAndTwoLevelsDown) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  // plugin.so needs libone.so (beside it, found through its RUNPATH $ORIGIN)
  // and libgone.so (nowhere); libone.so needs libtwo.so (nowhere).
  Write(root / "plugin.so", Elf({"libone.so", "libgone.so"}, "$ORIGIN"));
  // libone.so is found, so the search goes on to its own need. That need is one level deeper and
  // is reported after libgone.so, although libone.so comes first in the plugin's list.
  Write(root / "libone.so", Elf({"libtwo.so"}));
  const std::vector<std::string> findings =
      ExplainLoadFailure(Text(root / "plugin.so"), ElfLoader());
  // In the loader's order: breadth-first, the plugin's own needs first.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_THAT(findings[1], HasSubstr("plugin.so -> libone.so -> libtwo.so: not found (searched"));
  // $ORIGIN is printed expanded, as the folder of the library that carries the RUNPATH.
  EXPECT_THAT(findings[0], HasSubstr("plugin.so -> libgone.so: not found (searched RUNPATH " +
                                     (root / "plugin.so").parent_path().string() + ", "));
}

// A clause too long for a line is cut in its middle: what is missing, and
// where it was looked for last, stay.
TEST(DiagnosisTest, LongClausesKeepTheirEnds) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  std::string runpath;
  // Long enough to force a cut whatever the temporary folder is called: the "/folderN" parts alone
  // come to 300 * 7 characters plus 790 digits, 2890 in all, which is above the 2 KB a clause may
  // have.
  for (int i = 0; i < 300; ++i) runpath += "$ORIGIN/folder" + std::to_string(i) + ":";
  runpath += "$ORIGIN/last";
  Write(root / "plugin.so", Elf({"libgone.so"}, runpath));
  const std::vector<std::string> findings =
      ExplainLoadFailure(Text(root / "plugin.so"), ElfLoader());
  ASSERT_EQ(findings.size(), 1u);
  // 2 KB is 2048 bytes; the bound leaves a little room above it.
  EXPECT_LE(findings[0].size(), 2100u);
  EXPECT_THAT(findings[0], HasSubstr("plugin.so -> libgone.so: not found (searched RUNPATH "));
  // This mark stands where the middle was taken out. The checks before and after it hold the head
  // and the tail of the clause.
  EXPECT_THAT(findings[0], HasSubstr(" ... "));
  EXPECT_THAT(findings[0],
              HasSubstr(Text(root) + "/last, the system's library cache and folders)"));
}

TEST(DiagnosisTest, DependencyBesideAPluginWithoutRunpathIsNamed) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  Write(root / "plugin.so", Elf({"libdep.so"}));
  Write(root / "libdep.so", Elf({}));
  const std::vector<std::string> findings =
      ExplainLoadFailure(Text(root / "plugin.so"), ElfLoader());
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_THAT(findings[0], HasSubstr("plugin.so -> libdep.so: not found"));
  EXPECT_THAT(findings[0], HasSubstr("it lies beside plugin.so, which is not searched: plugin.so "
                                     "has no RUNPATH $ORIGIN"));
  // With LD_LIBRARY_PATH naming the folder it is found.
  Loader loader = ElfLoader();
  // The plugin still has no RUNPATH here, so only this folder can lead to libdep.so.
  loader.library_path = {Text(root)};
  EXPECT_THAT(ExplainLoadFailure(Text(root / "plugin.so"), loader), IsEmpty());
  // So it is when the program has already loaded a library of that name
  // (a sanitized build's runtime, say), wherever it lies.
  Loader loaded = ElfLoader();
  Write(root / "elsewhere" / "libdep.so", Elf({}));
  Write(root / "elsewhere" / "program", Elf({"libdep.so"}, "$ORIGIN"));
  // The program's own needs count as loaded before the plugin's. Its RUNPATH leads to
  // elsewhere/libdep.so, and the plugin's need of the same name is met by that copy.
  loaded.program = Text(root / "elsewhere" / "program");
  EXPECT_THAT(ExplainLoadFailure(Text(root / "plugin.so"), loaded), IsEmpty());
}

// The ELF loader passes over a library of another class, as ld.so does.
TEST(DiagnosisTest, ElfDependencyOfAnotherClassIsPassedOver) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  Write(root / "plugin.so", Elf({"libdep.so"}, "$ORIGIN"));
  qel_test::ElfLayout other;
  // Word size and machine are changed together so that the image is a consistent 32-bit x86
  // library.
  other.is64 = false;
  other.machine = kElfX86;
  other.needed = {};
  Write(root / "libdep.so", qel_test::ElfImage(other));
  const std::vector<std::string> findings =
      ExplainLoadFailure(Text(root / "plugin.so"), ElfLoader());
  ASSERT_EQ(findings.size(), 1u);
  // The file lies in a searched folder, so the clause has to say why it did not count.
  EXPECT_THAT(findings[0], HasSubstr("passed over " + (root / "libdep.so").string() +
                                     " is a 32-bit (x86) library"));
}

TEST(DiagnosisTest, PeDependenciesBesideThePluginAndDelayLoaded) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  qel_test::PeLayout plugin;
  plugin.imports = {"LIBDEP.dll", "KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll"};
  plugin.delay_imports = {"later.dll"};
  Write(root / "plugin.dll", qel_test::PeImage(plugin));
  qel_test::PeLayout dep;
  dep.imports = {"deeper.dll"};
  dep.delay_imports = {};
  Write(root / "libdep.dll", qel_test::PeImage(dep));  // other case: Windows names ignore it
  // Uses the load set directly, because needs that were found or not checked are to be seen here
  // as well as problems.
  const LoadSet set =
      BuildLoadSet(Text(root / "plugin.dll"), ForeignLoader(Format::kPe, 64, kPeX86_64));
  std::vector<std::string> lines;
  for (const Need& need : set.needs) {
    const std::string line = DescribeNeedProblem(set, need);
    // Keeps the text before the first " (", dropping details in parentheses. A line without one
    // stays whole, since find then returns npos.
    lines.push_back(line.substr(0, line.find(" (")));
  }
  // In the loader's order: the plugin's own needs, then those of its DLLs.
  EXPECT_THAT(lines, ElementsAre("plugin.dll -> LIBDEP.dll: found",
                                 "plugin.dll -> KERNEL32.dll: not checked",
                                 "plugin.dll -> api-ms-win-crt-runtime-l1-1-0.dll: not checked",
                                 "plugin.dll -> later.dll: not checked",
                                 "plugin.dll -> LIBDEP.dll -> deeper.dll: not checked"));
}

TEST(DiagnosisTest, WorkingDirectoryWithoutTrailingSeparatorIsNamed) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  Write(root / "plugins" / "Backup.so", Elf({}));
  // This is the path that results when "plugins" and "Backup.so" are joined with no separator
  // between them.
  const std::vector<std::string> findings =
      ExplainLoadFailure(Text(root / "pluginsBackup.so"), ElfLoader());
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0], "no file " + (root / "pluginsBackup.so").string() + ", but " +
                             (root / "plugins" / "Backup.so").string() +
                             " exists: a folder given with -w needs a trailing separator (-w " +
                             (root / "plugins" / "").string() + ")");
  // A file that is merely absent, with no folder and file whose joined names would give its path,
  // yields no clause.
  EXPECT_THAT(ExplainLoadFailure(Text(root / "NoSuchPlugin.so"), ElfLoader()), IsEmpty());
}

TEST(DiagnosisTest, UnreadableAndForeignPluginsAreNamed) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  Write(root / "text.so", "This is a text file, not a plugin library.\n");
  // 30 bytes keep the identification at the start, so the file is still taken for ELF, but are
  // fewer than the 64 bytes of a 64-bit ELF header.
  Write(root / "short.so", qel_test::ElfImage({}).substr(0, 30));
  Write(root / "plugin.dll", qel_test::PeImage({}));
  EXPECT_THAT(ExplainLoadFailure(Text(root / "text.so"), ElfLoader()),
              ElementsAre("text.so: not a library: neither an ELF nor a PE file"));
  EXPECT_THAT(ExplainLoadFailure(Text(root / "short.so"), ElfLoader()),
              ElementsAre("short.so: truncated: the ELF header is cut short"));
  EXPECT_THAT(ExplainLoadFailure(Text(root / "plugin.dll"), ElfLoader()),
              ElementsAre("plugin.dll is a Windows DLL (PE32+, 64-bit (x86-64)); this program "
                          "loads ELF shared objects"));
}

TEST(DiagnosisTest, EntryPointsExplained) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  qel_test::PeLayout layout;
  // RequestService has 14 letters, hence _Z14. "Other" matches no entry point and draws no clause,
  // and Release is absent altogether. The clauses follow the order of kEntryPoints, not that of
  // the exports.
  layout.exports = {"Initialize@4", "_Z14RequestServiceR7CString", "Other"};
  Write(root / "plugin.dll", qel_test::PeImage(layout));
  const std::vector<std::string> findings =
      ExplainLoadFailure(Text(root / "plugin.dll"), ForeignLoader(Format::kPe, 64, kPeX86_64));
  EXPECT_THAT(findings,
              ElementsAre("Initialize is exported only under the decorated name Initialize@4: "
                          "export the plain name (a .def file, or the linker's --kill-at, as "
                          "qel_add_plugin does)",
                          "RequestService is exported only under the C++ name "
                          "_Z14RequestServiceR7CString: declare it with QEL_PLUGIN_EXPORT, which "
                          "exports the plain name (extern \"C\")",
                          "Release is missing: declare it with QEL_PLUGIN_EXPORT"));
}

// An entry point exported only under a non-default version is not found by
// its plain name, as the loader's lookup does not find it.
TEST(DiagnosisTest, EntryPointUnderAHiddenVersionIsNamed) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  qel_test::ElfLayout layout;
  layout.needed = {};
  // One "@" marks a non-default version and "@@" the default one, which a plain lookup finds. Only
  // Initialize is therefore reported.
  layout.exports = {"Initialize@QEL_OLD", "RequestService@@QEL_OLD", "Release"};
  Write(root / "plugin.so", qel_test::ElfImage(layout));
  EXPECT_THAT(ExplainLoadFailure(Text(root / "plugin.so"), ElfLoader()),
              ElementsAre(HasSubstr("Initialize is exported only under the version "
                                    "Initialize@QEL_OLD, which a lookup by its plain name does "
                                    "not find")));
}

// A library that exports nothing is told about QEL_PLUGIN_EXPORT; one whose
// entry point a library it needs defines is told that the program calls
// the plugin's own.
TEST(DiagnosisTest, EntryPointsExportedNowhereOrByAnotherLibrary) {
  qel_test::TempFolder folder("diagnosis");
  const fs::path root = fs::path(folder.path()).parent_path();
  qel_test::ElfLayout nothing;
  nothing.needed = {};
  // With no exports at all, one clause names the three entry points together instead of one clause
  // for each.
  nothing.exports = {};
  Write(root / "nothing.so", qel_test::ElfImage(nothing));
  EXPECT_THAT(ExplainLoadFailure(Text(root / "nothing.so"), ElfLoader()),
              ElementsAre("nothing.so exports nothing: declare Initialize, RequestService and "
                          "Release with QEL_PLUGIN_EXPORT"));
  qel_test::ElfLayout plugin;
  plugin.needed = {"librelease.so"};
  // Lets librelease.so be found beside the plugin. Its exports can then be searched for Release,
  // and no clause about a missing library appears.
  plugin.runpath = "$ORIGIN";
  plugin.exports = {"Initialize", "RequestService"};
  Write(root / "plugin.so", qel_test::ElfImage(plugin));
  qel_test::ElfLayout release;
  release.needed = {};
  release.exports = {"Release"};
  Write(root / "librelease.so", qel_test::ElfImage(release));
  EXPECT_THAT(ExplainLoadFailure(Text(root / "plugin.so"), ElfLoader()),
              ElementsAre(HasSubstr("Release is not defined by the plugin but by " +
                                    platform::JoinPath(Text(root), "librelease.so"))));
}

// Nothing of a file's bytes that a terminal would act on or that would
// start a line comes out raw.
TEST(DiagnosisTest, PrintableEscapesWhatIsNotText) {
  // Escaping works on whole characters: a byte sequence that is invalid UTF-8, or that encodes a
  // control or direction character, has each of its bytes escaped. For example, c2 9b is
  // well-formed but encodes U+009B, so both bytes are escaped, while c3 a9 is a letter and stays.
  // The last row gives its length, 5, because a plain literal would end at the zero byte.
  struct Case {
    std::string bytes, printable;
  } cases[] = {
      {"libdep.so", "libdep.so"},
      {"lib\x1b[31mred.so", "lib\\x1b[31mred.so"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {"bell\x07", "bell\\x07"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},               // UTF-8 stays
      {"csi\xc2\x9b", "csi\\xc2\\x9b"},             // C1 control U+009B
      {"latin\xe9", "latin\\xe9"},                  // no UTF-8 character
      {"cut\xe2\x82", "cut\\xe2\\x82"},             // a character cut short
      {"over\xc0\xaf", "over\\xc0\\xaf"},           // an overlong form
      {"bidi\xe2\x80\xae", "bidi\\xe2\\x80\\xae"},  // right-to-left override
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  // The expected text is added to a failure to tell which row it was.
  for (const Case& c : cases) EXPECT_EQ(Printable(c.bytes), c.printable) << c.printable;
}

}  // namespace
}  // namespace library_file
}  // namespace qel
