#include "library_file/load_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library_file/test_images.h"
#include "tests/temp_folder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace qel {
namespace library_file {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const bool kWindows = platform::kPreferredSeparator == '\\';

std::string Text(const fs::path& path) { return path.u8string(); }

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

qel_test::ElfLayout ElfWith(std::vector<std::string> needed, std::string runpath = "") {
  qel_test::ElfLayout layout;
  layout.needed = std::move(needed);
  layout.runpath = std::move(runpath);
  return layout;
}

std::string Elf(std::vector<std::string> needed, std::string runpath = "") {
  return qel_test::ElfImage(ElfWith(std::move(needed), std::move(runpath)));
}

// An x86-64 ELF loader with no program, no system folder and no cache.
Loader ElfLoader() {
  Loader loader = ForeignLoader(Format::kElf, 64, kElfX86_64);
  loader.knows_system = true;
  return loader;
}

// The need of `set` for `name` by the object named `needer`.
const Need* FindNeed(const LoadSet& set, const std::string& chain) {
  for (const Need& need : set.needs) {
    if (set.Chain(need.needer) + " -> " + need.needed.name == chain) return &need;
  }
  return nullptr;
}

class LoadSetTest : public ::testing::Test {
 protected:
  LoadSetTest() : folder_("load_set"), root_(fs::path(folder_.path()).parent_path()) {}
  std::string Path(const std::string& name) const { return Text(root_ / fs::u8path(name)); }
  void Put(const std::string& name, const std::string& bytes) const {
    Write(root_ / fs::u8path(name), bytes);
  }

  qel_test::TempFolder folder_;
  fs::path root_;
};

// The loader loads breadth-first and takes a need by a name it already
// knows (as needed, or as a SONAME): no search for it.
TEST_F(LoadSetTest, NeedMetByALibraryLoadedEarlierIsTakenByName) {
  Put("plugin.so", Elf({"libone.so", "libtwo.so", "libthree.so.1"}, "$ORIGIN/lib"));
  Put("lib/libone.so", Elf({"libtwo.so", "libthree.so"}));  // no RUNPATH of its own
  Put("lib/libtwo.so", Elf({"libone.so"}));                 // a cycle, met by name
  qel_test::ElfLayout three = ElfWith({});
  three.soname = "libthree.so";
  Put("lib/libthree.so.1", qel_test::ElfImage(three));
  const LoadSet set = BuildLoadSet(Path("plugin.so"), ElfLoader());
  EXPECT_TRUE(set.Loads()) << (set.needs.empty() ? "" : DescribeNeedProblem(set, set.needs.back()));
  EXPECT_EQ(set.objects.size(), 4u);
  const Need* by_name = FindNeed(set, "plugin.so -> libone.so -> libtwo.so");
  const Need* by_soname = FindNeed(set, "plugin.so -> libone.so -> libthree.so");
  ASSERT_NE(by_name, nullptr);
  ASSERT_NE(by_soname, nullptr);
  EXPECT_EQ(platform::FileName(set.objects[by_name->object].path), "libtwo.so");
  EXPECT_EQ(platform::FileName(set.objects[by_soname->object].path), "libthree.so.1");
}

// RPATH serves the needs of the whole tree below the library that has it
// (when that has no RUNPATH); RUNPATH only its owner's own needs.
TEST_F(LoadSetTest, RpathServesTheTreeRunpathItsOwnerAlone) {
  qel_test::ElfLayout rpath = ElfWith({"libone.so"});
  rpath.rpath = "$ORIGIN/lib";
  Put("rpath.so", qel_test::ElfImage(rpath));
  Put("runpath.so", Elf({"libone.so"}, "$ORIGIN/lib"));
  Put("lib/libone.so", Elf({"libtwo.so"}));
  Put("lib/libtwo.so", Elf({}));
  const LoadSet through_rpath = BuildLoadSet(Path("rpath.so"), ElfLoader());
  EXPECT_TRUE(through_rpath.Loads());
  const Need* two = FindNeed(through_rpath, "rpath.so -> libone.so -> libtwo.so");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(through_rpath.objects[two->object].where, "RPATH of rpath.so");

  const LoadSet through_runpath = BuildLoadSet(Path("runpath.so"), ElfLoader());
  EXPECT_FALSE(through_runpath.Loads());
  const Need* missing = FindNeed(through_runpath, "runpath.so -> libone.so -> libtwo.so");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->status, Need::Status::kNotFound);
  EXPECT_THAT(missing->detail, HasSubstr("it lies beside libone.so, which is not searched"));
}

// $ORIGIN, $LIB and $PLATFORM, plain or braced, in DT_NEEDED and in
// RUNPATH; a "$" that starts no token stays as written.
TEST_F(LoadSetTest, TokensAreExpandedWhereTheLoaderExpandsThem) {
  struct Case {
    std::string needed, runpath, file;
  } cases[] = {
      {"$ORIGIN/sub/libdep.so", "", "sub/libdep.so"},
      {"${ORIGIN}/sub/libdep.so", "", "sub/libdep.so"},
      {"libdep.so", "${ORIGIN}/sub", "sub/libdep.so"},
      {"libdep.so", "$ORIGIN/$LIB", "lib64x/libdep.so"},
      {"libdep.so", "$ORIGIN/${PLATFORM}/x", "haswellx/x/libdep.so"},
      {"libdep.so", "$ORIGIN/$ORIGINAL", "$ORIGINAL/libdep.so"},
  };
  Loader loader = ElfLoader();
  loader.lib_token = "lib64x";
  loader.platform_token = "haswellx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needed + " " + c.runpath);
    qel_test::TempFolder folder("load_set");
    const fs::path root = fs::path(folder.path()).parent_path();
    Write(root / "plugin.so", Elf({c.needed}, c.runpath));
    Write(root / fs::u8path(c.file), Elf({}));
    const LoadSet set = BuildLoadSet(Text(root / "plugin.so"), loader);
    ASSERT_EQ(set.needs.size(), 1u);
    EXPECT_EQ(set.needs[0].status, Need::Status::kFound) << set.needs[0].detail;
  }
}

TEST(SearchPathTest, SplitAsTheLoaderSplitsIt) {
  struct Case {
    std::string value;
    std::vector<std::string> folders;
  } cases[] = {
      {"", {}},  // set but empty: no folder at all
      {":", {"", ""}},    {"/a::/b", {"/a", "", "/b"}},  {"/a;/b", {"/a", "/b"}},
      {"/a b", {"/a b"}}, {"$ORIGIN:", {"$ORIGIN", ""}},  // qel_add_plugin's build-tree RUNPATH
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitSearchPath(c.value, ":;"), c.folders) << c.value;
  }
  EXPECT_EQ(SplitSearchPath("/a;/b", ":"), std::vector<std::string>{"/a;/b"});
}

// An empty entry is the current folder, searched and named as such.
TEST_F(LoadSetTest, EmptyRunpathEntryIsTheCurrentFolder) {
  Put("plugin.so", Elf({"libnowhere.so"}, "$ORIGIN::"));
  const LoadSet set = BuildLoadSet(Path("plugin.so"), ElfLoader());
  ASSERT_EQ(set.needs.size(), 1u);
  EXPECT_THAT(set.needs[0].detail, HasSubstr(":(the current folder)"));
}

TEST_F(LoadSetTest, HardwareSubfoldersAreSearchedFirst) {
  Put("plugin.so", Elf({"libdep.so"}, "$ORIGIN"));
  Put("libdep.so", Elf({}));
  Put("glibc-hwcaps/x86-64-v3/libdep.so", Elf({}));
  Loader loader = ElfLoader();
  loader.hwcaps_subfolders = {"glibc-hwcaps/x86-64-v4", "glibc-hwcaps/x86-64-v3"};
  const LoadSet set = BuildLoadSet(Path("plugin.so"), loader);
  ASSERT_EQ(set.needs.size(), 1u);
  ASSERT_EQ(set.needs[0].status, Need::Status::kFound);
  EXPECT_THAT(set.objects[set.needs[0].object].path, HasSubstr("x86-64-v3"));
}

// What the ELF loader does with a file of the needed name met first in its
// search: it passes over another class or machine and a name that leads
// nowhere, and stops at anything else it cannot map.
TEST_F(LoadSetTest, FilesTheLoaderPassesOverOrStopsAt) {
  const auto patched = [](std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
  };
  qel_test::ElfLayout x86 = ElfWith({});
  x86.is64 = false;
  x86.machine = kElfX86;
  qel_test::ElfLayout arm = ElfWith({});
  arm.machine = kElfAArch64;
  qel_test::ElfLayout executable = ElfWith({});
  executable.type = 2;
  qel_test::ElfLayout pie = ElfWith({});
  pie.flags1 = 0x08000000;
  const std::string good = Elf({});
  struct Case {
    std::string what;
    std::string bytes;  // "<folder>", "<fifo>", "<dangling>" for those
    std::string stop;   // empty: passed over, the good one found; "<taken>": it is taken
  } cases[] = {
      {"another class", qel_test::ElfImage(x86), ""},
      {"another machine", qel_test::ElfImage(arm), ""},
      {"a link to nothing", "<dangling>", ""},
      {"big-endian", patched(good, 5, 2), "ELF file data encoding not little-endian"},
      {"another OS ABI", patched(good, 7, 9), "ELF file OS ABI invalid"},
      {"GNU OS ABI", patched(good, 7, 3), "<taken>"},
      {"an ABI version", patched(good, 8, 1), "ELF file ABI version invalid"},
      {"GNU OS ABI, ABI version 3", patched(patched(good, 7, 3), 8, 3), "<taken>"},
      {"GNU OS ABI, ABI version 4", patched(patched(good, 7, 3), 8, 4),
       "ELF file ABI version invalid"},
      {"e_ident padding", patched(good, 9, 1), "nonzero padding in e_ident"},
      {"the last byte of e_ident", patched(good, 15, 1), "nonzero padding in e_ident"},
      {"a loop of links", "<loop>", "cannot be opened"},
      {"a file where the folder should be", "<file-folder>", ""},
      {"a link through a file", "<through-file>", "cannot be opened"},
      {"a text", std::string(200, 'x'), "not a library"},
      {"a short file", "\177ELF", "truncated"},
      {"an executable", qel_test::ElfImage(executable), "is an executable"},
      {"a position-independent executable", qel_test::ElfImage(pie),
       "is a position-independent executable"},
      {"a folder", "<folder>", "a folder"},
      {"a FIFO", "<fifo>", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (kWindows && (c.bytes == "<fifo>" || c.bytes == "<dangling>" || c.bytes == "<loop>" ||
                     c.bytes == "<file-folder>" || c.bytes == "<through-file>")) {
      continue;
    }
    qel_test::TempFolder folder("load_set");
    const fs::path root = fs::path(folder.path()).parent_path();
    Write(root / "plugin.so", Elf({"libdep.so"}, "$ORIGIN/first:$ORIGIN/second"));
    Write(root / "second" / "libdep.so", good);
    fs::create_directories(root / "first");
    const fs::path first = root / "first" / "libdep.so";
    if (c.bytes == "<folder>") {
      fs::create_directories(first);
    } else if (c.bytes == "<dangling>") {
      fs::create_symlink(root / "nowhere", first);
    } else if (c.bytes == "<loop>") {
      fs::create_symlink(first, first);
    } else if (c.bytes == "<file-folder>") {
      fs::remove(root / "first");
      Write(root / "first", good);
    } else if (c.bytes == "<through-file>") {
      Write(root / "file", good);
      fs::create_symlink(root / "file" / "libdep.so", first);
#if !defined(_WIN32)
    } else if (c.bytes == "<fifo>") {
      ASSERT_EQ(mkfifo(Text(first).c_str(), 0600), 0);
#endif
    } else {
      Write(first, c.bytes);
    }
    const LoadSet set = BuildLoadSet(Text(root / "plugin.so"), ElfLoader());
    ASSERT_EQ(set.needs.size(), 1u);
    const Need& need = set.needs[0];
    if (c.stop.empty() || c.stop == "<taken>") {
      ASSERT_EQ(need.status, Need::Status::kFound) << need.detail;
      // As the RUNPATH spells it, "$ORIGIN/second" with the name joined.
      EXPECT_EQ(
          set.objects[need.object].path,
          platform::JoinPath(Text(root) + (c.stop.empty() ? "/second" : "/first"), "libdep.so"));
    } else {
      EXPECT_EQ(need.status, Need::Status::kUnusable);
      EXPECT_THAT(need.detail, HasSubstr(c.stop));
      EXPECT_THAT(need.detail, HasSubstr(platform::JoinPath(Text(root) + "/first", "libdep.so")));
    }
  }
}

// Symbols and versions as the loader binds them for a dlopen: each
// undefined, non-weak symbol of the load must be defined in its scope, a
// versioned one under its version, a plain one by a default version.
TEST_F(LoadSetTest, SymbolsAndVersionsAsTheLoaderBindsThem) {
  struct Case {
    std::string what;
    std::vector<std::string> undefined, weak;
    std::vector<std::string> library_exports;  // libv.so's
    bool library_versioned;
    std::string problem;  // empty: it loads
  } cases[] = {
      {"defined", {"f"}, {}, {"f"}, false, ""},
      {"defined nowhere", {"g"}, {}, {"f"}, false, "undefined symbol g, defined neither"},
      {"weak, defined nowhere", {}, {"g"}, {"f"}, false, ""},
      {"in a dependency's dependency", {"h"}, {}, {"f"}, false, ""},
      {"version the library lacks",
       {"f@V2@libv.so"},
       {},
       {"f@@V1"},
       true,
       "version V2 of libv.so not found"},
      {"versioned need of a hidden version", {"f@V1@libv.so"}, {}, {"f@V1", "x@@V2"}, true, ""},
      {"plain need of the hidden first version", {"f"}, {}, {"f@V1"}, true, ""},
      {"plain need of a hidden later version",
       {"f"},
       {},
       {"x@@V1", "f@V2"},
       true,
       "undefined symbol f,"},
      {"versioned need met by an unversioned symbol of a versioned library",
       {"f@V1@libv.so"},
       {},
       {"f", "x@@V1"},
       true,
       ""},
      {"versioned need of a library without versions",
       {"f@V2@libv.so"},
       {},
       {"f"},
       false,
       "undefined symbol f (version V2 of libv.so)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel_test::TempFolder folder("load_set");
    const fs::path root = fs::path(folder.path()).parent_path();
    qel_test::ElfLayout plugin = ElfWith({"libv.so"}, "$ORIGIN");
    plugin.undefined = c.undefined;
    plugin.weak_undefined = c.weak;
    Write(root / "plugin.so", qel_test::ElfImage(plugin));
    qel_test::ElfLayout library = ElfWith({"libw.so"}, "$ORIGIN");
    library.exports = c.library_exports;
    library.soname = "libv.so";
    Write(root / "libv.so", qel_test::ElfImage(library));
    qel_test::ElfLayout deeper = ElfWith({});
    deeper.exports = {"h"};
    Write(root / "libw.so", qel_test::ElfImage(deeper));
    const LoadSet set = BuildLoadSet(Text(root / "plugin.so"), ElfLoader());
    if (c.problem.empty()) {
      EXPECT_THAT(set.problems, IsEmpty());
      EXPECT_TRUE(set.Loads());
    } else {
      ASSERT_EQ(set.problems.size(), 1u);
      EXPECT_THAT(set.problems[0], HasSubstr(c.problem));
      EXPECT_THAT(set.problems[0], HasSubstr("plugin.so"));
    }
  }
}

// The program's own libraries make the global scope: they define symbols
// for the plugin and are taken by name, wherever they lie.
TEST_F(LoadSetTest, TheProgramsLibrariesServeThePlugin) {
  qel_test::ElfLayout program = ElfWith({"libprogram.so"}, "$ORIGIN/programlib");
  program.flags1 = 0x08000000;  // a position-independent executable, as programs are
  Put("bin/program", qel_test::ElfImage(program));
  qel_test::ElfLayout library = ElfWith({});
  library.exports = {"fromtheprogram"};
  Put("bin/programlib/libprogram.so", qel_test::ElfImage(library));
  qel_test::ElfLayout plugin = ElfWith({"libprogram.so"});
  plugin.undefined = {"fromtheprogram"};
  Put("plugin.so", qel_test::ElfImage(plugin));
  Loader loader = ElfLoader();
  loader.program = Path("bin/program");
  const LoadSet set = BuildLoadSet(Path("plugin.so"), loader);
  EXPECT_TRUE(set.Loads());
  EXPECT_THAT(set.problems, IsEmpty());
  // Without the program neither is there.
  const LoadSet alone = BuildLoadSet(Path("plugin.so"), ElfLoader());
  EXPECT_FALSE(alone.Loads());
}

// Preloaded libraries join the global scope too: a name is found as the
// program's needs are, a path taken as it is, and one that is not there is
// passed over, as the loader warns and goes on.
TEST_F(LoadSetTest, PreloadedLibrariesServeThePlugin) {
  qel_test::ElfLayout program = ElfWith({}, "$ORIGIN/programlib");
  program.flags1 = 0x08000000;
  Put("bin/program", qel_test::ElfImage(program));
  qel_test::ElfLayout by_name = ElfWith({});
  by_name.exports = {"byname"};
  Put("bin/programlib/libbyname.so", qel_test::ElfImage(by_name));
  qel_test::ElfLayout by_path = ElfWith({});
  by_path.exports = {"bypath"};
  Put("elsewhere/libbypath.so", qel_test::ElfImage(by_path));
  qel_test::ElfLayout plugin = ElfWith({});
  plugin.undefined = {"byname", "bypath"};
  Put("plugin.so", qel_test::ElfImage(plugin));
  Loader loader = ElfLoader();
  loader.program = Path("bin/program");
  loader.preload = {"libmissing.so", "libbyname.so", Path("elsewhere/libbypath.so")};
  const LoadSet set = BuildLoadSet(Path("plugin.so"), loader);
  EXPECT_TRUE(set.Loads());
  EXPECT_THAT(set.problems, IsEmpty());
  loader.preload = {"libbyname.so"};
  const LoadSet fewer = BuildLoadSet(Path("plugin.so"), loader);
  ASSERT_EQ(fewer.problems.size(), 1u);
  EXPECT_THAT(fewer.problems[0], HasSubstr("undefined symbol bypath,"));
}

// Each object is read once, whatever the spellings that reach it, and only
// its headers and tables: the work grows with the objects, not with the
// paths to them or the size of the files.
TEST_F(LoadSetTest, EachFileIsReadOnceAndInPartsWhateverItsSpellingsAndSize) {
  constexpr int kLibraries = 16;
  std::vector<std::string> all;
  for (int i = 0; i < kLibraries; ++i) all.push_back("lib" + std::to_string(i) + ".so");
  // Every library needs every other, each through a RPATH of several
  // spellings of one folder.
  for (int i = 0; i < kLibraries; ++i) {
    qel_test::ElfLayout layout = ElfWith(all);
    layout.rpath = "$ORIGIN/../lib:$ORIGIN/./../lib:$ORIGIN/../lib/.:$ORIGIN/../../" +
                   root_.filename().u8string() + "/lib";
    layout.soname = all[i];
    Put("lib/" + all[i], qel_test::ElfImage(layout));
  }
  qel_test::ElfLayout plugin = ElfWith(all);
  plugin.rpath = "$ORIGIN/lib";
  Put("plugin.so", qel_test::ElfImage(plugin));
  // One more needs a library of 1 GiB, sparse: only its parts are read.
  Put("big/plugin.so", Elf({"libbig.so"}, "$ORIGIN"));
  Put("big/libbig.so", Elf({}));
  fs::resize_file(root_ / "big" / "libbig.so", uint64_t{1} << 30);

  const LoadSet set = BuildLoadSet(Path("plugin.so"), ElfLoader());
  EXPECT_TRUE(set.Loads());
  EXPECT_EQ(set.objects.size(), static_cast<size_t>(kLibraries + 1));
  EXPECT_EQ(set.needs.size(), static_cast<size_t>((kLibraries + 1) * kLibraries));
  EXPECT_EQ(set.count.files, static_cast<uint64_t>(kLibraries + 1));
  // A few reads per file: its header blocks and its tables.
  EXPECT_LE(set.count.reads, static_cast<uint64_t>(6 * (kLibraries + 1)));

  const LoadSet big = BuildLoadSet(Path("big/plugin.so"), ElfLoader());
  EXPECT_TRUE(big.Loads());
  EXPECT_EQ(big.count.files, 2u);
  EXPECT_LE(big.count.bytes, uint64_t{256} << 10);
}

// Symbols that all name one long string are kept as offsets into the one
// string table: memory follows the file, not the names' total length.
TEST(LibraryFileBoundsTest, SymbolNamesAreNotCopied) {
  qel_test::ElfLayout layout = ElfWith({});
  const std::string name(4000, 'n');
  layout.exports.assign(20000, name);
  LibraryFile file;
  std::string reason;
  ASSERT_TRUE(ReadLibraryFile(qel_test::ElfImage(layout), file, reason)) << reason;
  EXPECT_EQ(file.symbols.size(), 20000u);
  EXPECT_LT(file.strings.size(), 5000u);
}

TEST_F(LoadSetTest, PeImportsByNameAndOrdinalAgainstTheExportingDll) {
  struct Case {
    std::vector<std::string> imported;
    std::vector<std::string> exports;  // libdep.dll's
    std::string problem;               // empty: it loads
  } cases[] = {
      {{"Func", "#2"}, {"Func", "Other"}, ""},
      {{"Func"}, {"Other"}, "does not export Func (the procedure could not be found)"},
      {{"#3"}, {"Func", "Other"}, "does not export ordinal 3"},
      {{"Func"}, {"Func=libfar.Far"}, ""},
      {{"Func"}, {"Func=libfar.Gone"}, "does not export Func"},
  };
  for (const bool plus : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(plus ? "PE32+ " : "PE32 ") + c.exports[0] + " " + c.imported[0]);
      qel_test::TempFolder folder("load_set");
      const fs::path root = fs::path(folder.path()).parent_path();
      qel_test::PeLayout plugin;
      plugin.plus = plus;
      plugin.machine = plus ? kPeX86_64 : kPeX86;
      plugin.imports = {"libdep.dll", "libfar.dll"};
      plugin.imported_functions = c.imported;
      plugin.delay_imports = {};
      Write(root / "plugin.dll", qel_test::PeImage(plugin));
      qel_test::PeLayout dep;
      dep.plus = plus;
      dep.machine = plugin.machine;
      dep.exports = c.exports;
      dep.imports = {};
      dep.delay_imports = {};
      Write(root / "libdep.dll", qel_test::PeImage(dep));
      qel_test::PeLayout far = dep;
      far.exports = {"Far"};
      Write(root / "libfar.dll", qel_test::PeImage(far));
      Loader loader = ForeignLoader(Format::kPe, plus ? 64 : 32, plugin.machine);
      loader.knows_system = true;
      const LoadSet set = BuildLoadSet(Text(root / "plugin.dll"), loader);
      if (c.problem.empty()) {
        EXPECT_THAT(set.problems, IsEmpty());
      } else {
        ASSERT_EQ(set.problems.size(), 1u);
        EXPECT_THAT(set.problems[0], HasSubstr("plugin.dll -> libdep.dll: "));
        EXPECT_THAT(set.problems[0], HasSubstr(c.problem));
      }
    }
  }
}

// A DLL of another machine met first is passed over, as the Windows loader
// passes it over; the one further on is found, or the search goes on to
// say where it looked.
TEST_F(LoadSetTest, PeDllOfAnotherMachineIsPassedOver) {
  qel_test::PeLayout plugin;
  plugin.plus = false;
  plugin.machine = kPeX86;
  plugin.imports = {"libdep.dll"};
  plugin.delay_imports = {};
  Put("plugin.dll", qel_test::PeImage(plugin));
  qel_test::PeLayout other;
  other.imports = {};
  other.delay_imports = {};
  Put("libdep.dll", qel_test::PeImage(other));  // 64-bit, beside the plugin
  qel_test::PeLayout right = other;
  right.plus = false;
  right.machine = kPeX86;
  Put("path/libdep.dll", qel_test::PeImage(right));
  Loader loader = ForeignLoader(Format::kPe, 32, kPeX86);
  loader.knows_system = true;
  const LoadSet without = BuildLoadSet(Path("plugin.dll"), loader);
  ASSERT_EQ(without.needs.size(), 1u);
  EXPECT_EQ(without.needs[0].status, Need::Status::kNotFound);
  EXPECT_THAT(without.needs[0].detail,
              HasSubstr("passed over " + Path("libdep.dll") + " is a 64-bit (x86-64) library"));
  loader.later_folders = {Path("nowhere"), Path("path")};
  const LoadSet with = BuildLoadSet(Path("plugin.dll"), loader);
  ASSERT_EQ(with.needs.size(), 1u);
  EXPECT_EQ(with.needs[0].status, Need::Status::kFound) << with.needs[0].detail;
}

// Filtees are loaded with the filter that names them, searched as its
// needs: the loader cannot do without a DT_FILTER one, and goes on without
// a DT_AUXILIARY one it does not find.
TEST_F(LoadSetTest, FilteesAreLoadedWithTheirFilter) {
  struct Case {
    std::string what;
    bool auxiliary;
    bool filtee_there;
    bool loads;
  } cases[] = {
      {"a filtee", false, true, true},
      {"a filtee missing", false, false, false},
      {"an auxiliary filtee missing", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel_test::TempFolder folder("load_set");
    const fs::path root = fs::path(folder.path()).parent_path();
    Write(root / "plugin.so", Elf({"libfilter.so"}, "$ORIGIN"));
    qel_test::ElfLayout filter = ElfWith({}, "$ORIGIN");
    (c.auxiliary ? filter.auxiliaries : filter.filters) = {"libfiltee.so"};
    Write(root / "libfilter.so", qel_test::ElfImage(filter));
    if (c.filtee_there) Write(root / "libfiltee.so", Elf({}));
    const LoadSet set = BuildLoadSet(Text(root / "plugin.so"), ElfLoader());
    EXPECT_EQ(set.Loads(), c.loads);
    const Need* filtee = FindNeed(set, "plugin.so -> libfilter.so -> libfiltee.so");
    ASSERT_NE(filtee, nullptr);
    EXPECT_EQ(filtee->status, c.filtee_there ? Need::Status::kFound : Need::Status::kNotFound);
  }
}

// What the model reads and keeps follows what the files hold, not what
// they claim: a string table said to be 60 MB in a file of 64 MB, sparse,
// is read only where a name is.
TEST_F(LoadSetTest, WhatIsReadAndKeptFollowsTheNamesNotTheClaims) {
  constexpr int kLibraries = 4;
  std::vector<std::string> all;
  for (int i = 0; i < kLibraries; ++i) all.push_back("lib" + std::to_string(i) + ".so");
  Put("plugin.so", Elf(all, "$ORIGIN"));
  for (const std::string& name : all) {
    qel_test::ElfLayout layout = ElfWith({});
    layout.strsz = uint64_t{60} << 20;
    Put(name, qel_test::ElfImage(layout));
    fs::resize_file(root_ / name, uint64_t{64} << 20);
  }
  const LoadSet set = BuildLoadSet(Path("plugin.so"), ElfLoader());
  EXPECT_TRUE(set.Loads());
  EXPECT_EQ(set.count.files, static_cast<uint64_t>(kLibraries + 1));
  EXPECT_LE(set.count.bytes, uint64_t{1} << 20);
  EXPECT_LE(set.count.kept, uint64_t{64} << 10);
}

// What one load keeps is bounded: past the bound a library is not read,
// and the load is said not to be checked rather than to work.
TEST_F(LoadSetTest, WhatALoadKeepsIsBounded) {
  std::vector<std::string> all;
  for (int i = 0; i < 3; ++i) {
    all.push_back("lib" + std::to_string(i) + ".so");
    qel_test::ElfLayout layout = ElfWith({});
    layout.exports.clear();
    for (int j = 0; j < 200; ++j) {
      layout.exports.push_back(std::string(100, static_cast<char>('a' + i)) + std::to_string(j));
    }
    Put(all.back(), qel_test::ElfImage(layout));
  }
  Put("plugin.so", Elf(all, "$ORIGIN"));
  Loader loader = ElfLoader();
  EXPECT_TRUE(BuildLoadSet(Path("plugin.so"), loader).Loads());
  loader.max_kept_bytes = 64 << 10;
  const LoadSet bounded = BuildLoadSet(Path("plugin.so"), loader);
  EXPECT_FALSE(bounded.Loads());
  EXPECT_LE(bounded.count.kept, loader.max_kept_bytes);
  ASSERT_EQ(bounded.problems.size(), 1u);
  EXPECT_EQ(bounded.problems[0],
            "not checked: the libraries of this load hold more than 64 KB of names and symbols, "
            "more than the check keeps");
}

// A chain of libraries, each with a RPATH of its own to a folder that is
// not there: as the loader, the model remembers a folder found missing, so
// its opens grow with the chain, not with its square; and a need deep down
// is named by the chain's ends.
TEST_F(LoadSetTest, MissingFoldersAreRememberedAndLongChainsShortened) {
  constexpr int kDepth = 30;
  for (int i = 0; i < kDepth; ++i) {
    qel_test::ElfLayout layout =
        ElfWith(i + 1 < kDepth ? std::vector<std::string>{"lib" + std::to_string(i + 1) + ".so"}
                            : std::vector<std::string>{});
    layout.rpath = "$ORIGIN/nowhere" + std::to_string(i);
    layout.soname = "lib" + std::to_string(i) + ".so";
    Put("lib/lib" + std::to_string(i) + ".so", qel_test::ElfImage(layout));
  }
  qel_test::ElfLayout plugin = ElfWith({"lib0.so"});
  plugin.rpath = "$ORIGIN/lib";
  Put("plugin.so", qel_test::ElfImage(plugin));
  const LoadSet set = BuildLoadSet(Path("plugin.so"), ElfLoader());
  EXPECT_TRUE(set.Loads());
  EXPECT_LE(set.count.opens, static_cast<uint64_t>(3 * (kDepth + 1)));
  const std::string chain = set.Chain(static_cast<int>(set.objects.size()) - 1);
  EXPECT_EQ(
      chain,
      "plugin.so -> lib0.so -> ... (25 more) -> lib26.so -> lib27.so -> lib28.so -> lib29.so");
}

// A forwarder of an imported function loads the DLL it names: one that is
// missing fails the load, and forwarders that lead back to themselves
// never bind.
TEST_F(LoadSetTest, PeForwardersLoadTheirDllsAndNeverLoop) {
  struct Case {
    std::string what;
    std::vector<std::string> dep_exports, far_exports;  // empty far: no libfar.dll
    bool loads;
    std::string problem;
  } cases[] = {
      {"to a DLL beside", {"Func=libfar.Far"}, {"Far"}, true, ""},
      {"to a DLL that is missing", {"Func=libfar.Far"}, {}, false, ""},
      {"in a loop",
       {"Func=libfar.Func"},
       {"Func=libdep.Func"},
       false,
       "the forwarders of Func -> libfar.Func -> libdep.Func lead back to themselves"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel_test::TempFolder folder("load_set");
    const fs::path root = fs::path(folder.path()).parent_path();
    qel_test::PeLayout plugin;
    plugin.imports = {"libdep.dll"};
    plugin.imported_functions = {"Func"};
    plugin.delay_imports = {};
    Write(root / "plugin.dll", qel_test::PeImage(plugin));
    qel_test::PeLayout dep;
    dep.exports = c.dep_exports;
    dep.imports = {};
    dep.delay_imports = {};
    Write(root / "libdep.dll", qel_test::PeImage(dep));
    if (!c.far_exports.empty()) {
      qel_test::PeLayout far = dep;
      far.exports = c.far_exports;
      Write(root / "libfar.dll", qel_test::PeImage(far));
    }
    Loader loader = ForeignLoader(Format::kPe, 64, kPeX86_64);
    loader.knows_system = true;
    const LoadSet set = BuildLoadSet(Text(root / "plugin.dll"), loader);
    EXPECT_EQ(set.Loads(), c.loads);
    const Need* far = FindNeed(set, "plugin.dll -> libdep.dll -> libfar.dll");
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->status, c.far_exports.empty() ? Need::Status::kNotFound : Need::Status::kFound);
    if (c.problem.empty()) {
      EXPECT_THAT(set.problems, IsEmpty());
    } else {
      ASSERT_EQ(set.problems.size(), 1u);
      EXPECT_THAT(set.problems[0], HasSubstr(c.problem));
    }
  }
}

// Forwarders to a DLL the system resolves (an API set) name it once in the
// load, however many imports lead there.
TEST_F(LoadSetTest, PeForwardersToOneDllNameItOnce) {
  qel_test::PeLayout plugin;
  plugin.imports = {"libdep.dll"};
  plugin.imported_functions = {"One", "Two", "Three"};
  plugin.delay_imports = {};
  Put("plugin.dll", qel_test::PeImage(plugin));
  qel_test::PeLayout dep;
  dep.exports = {"One=api-ms-win-core-test-l1-1-0.One", "Two=api-ms-win-core-test-l1-1-0.Two",
                 "Three=api-ms-win-core-test-l1-1-0.Three"};
  dep.imports = {};
  dep.delay_imports = {};
  Put("libdep.dll", qel_test::PeImage(dep));
  Loader loader = ForeignLoader(Format::kPe, 64, kPeX86_64);
  loader.knows_system = true;
  const LoadSet set = BuildLoadSet(Path("plugin.dll"), loader);
  EXPECT_TRUE(set.Loads());
  EXPECT_EQ(set.needs.size(), 2u);  // libdep.dll, and the API set once
}

}  // namespace
}  // namespace library_file
}  // namespace qel
