/*
 * Holds the path functions to std::filesystem's answers, then the file functions to real entries
 * that each test makes in a temporary folder. The path test touches no disk, so its paths need not
 * exist. The others build names by plain concatenation, as in root + "a.so", and so depend on
 * folder.path() ending in a separator. Program paths are UTF-8 strings and go through fs::u8path
 * wherever the standard library takes them.
 */
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace qel {
namespace platform {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

// Taken from the separator of the platform file linked in, so the choice of cases follows the code
// under test.
const bool kWindows = kPreferredSeparator == '\\';

// The paths are taken apart and joined as the standard library's paths are,
// root names of Windows included.
TEST(FilesTest, PathsTakenApartAndJoinedAsStandardPaths) {
  std::vector<std::string> paths = {"",          "a",      "a/b",  "/a",     "/a/b",     "/",
                                    "//",        "a/b/",   "a//b", "/a/",    "a/b/c.so", ".",
                                    "./Echo.so", "../x/y", "//a",  "///a/b", "a//",      "//a//b"};
  // On POSIX a drive or a backslash is just part of an ordinary name.
  if (kWindows) {
    paths.insert(paths.end(),
                 {"C:", "C:\\", "C:\\a", "C:a", "C:\\a\\b.dll", "c:/a/b", "a\\b", "\\a",
                  "\\\\server\\share\\x.dll", "\\\\server", ".\\Echo.dll", "a\\b/c"});
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE("path \"" + path + "\"");
    const fs::path standard = fs::u8path(path);
    EXPECT_EQ(ParentPath(path), standard.parent_path().u8string());
    EXPECT_EQ(FileName(path), standard.filename().u8string());
    for (const char* name : {"", "x.so", "b/c"}) {
      SCOPED_TRACE(std::string("joined with \"") + name + "\"");
      // The empty name matters too: on POSIX "a" joined with "" gives "a/", while "a/" stays as it
      // is.
      EXPECT_EQ(JoinPath(path, name), (standard / fs::u8path(name)).u8string());
    }
    // A literal, because the standard join differs here on Windows: it keeps the drive, turning
    // "C:\a" into "C:/abs/x.so".
    EXPECT_EQ(JoinPath(path, "/abs/x.so"), "/abs/x.so");
  }
  const std::string separator(1, kPreferredSeparator);
  EXPECT_EQ(JoinPath("/opt/plugins", "Echo.so"), "/opt/plugins" + separator + "Echo.so");
  EXPECT_EQ(JoinPath("/opt/plugins/", "Echo.so"), "/opt/plugins/Echo.so");
  EXPECT_EQ(JoinPath("", "Echo.so"), "Echo.so");
  EXPECT_EQ(ParentPath("/opt/plugins/Echo.so"), "/opt/plugins");
  EXPECT_EQ(FileName("/opt/plugins/Echo.so"), "Echo.so");
}

// Binary mode keeps Windows from expanding line feeds. The temporary stream closes at the end of
// the statement, so the bytes are written out before the caller goes on.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(fs::u8path(path), std::ios::binary) << bytes;
}

TEST(FilesTest, KindsOfFilesAndFolderEntries) {
  qel_test::TempFolder folder("files");
  const std::string root = folder.path();
  Write(root + "a.so", "a");
  Write(root + u8"caf\u00e9.dll", "b");  // UTF-8 on Windows, these bytes on POSIX
  fs::create_directory(fs::u8path(root + "sub"));

  EXPECT_EQ(KindOfFile(root + "a.so"), FileKind::kFile);
  EXPECT_EQ(KindOfFile(root + u8"caf\u00e9.dll"), FileKind::kFile);
  EXPECT_EQ(KindOfFile(root + "sub"), FileKind::kFolder);
  EXPECT_EQ(KindOfFile(root), FileKind::kFolder);
  EXPECT_EQ(KindOfFile(root + "missing"), FileKind::kMissing);
  EXPECT_EQ(KindOfFile(root + "missing/a.so"), FileKind::kMissing);
  EXPECT_EQ(KindOfFile(""), FileKind::kMissing);

  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(root, names));
  EXPECT_THAT(names, UnorderedElementsAre("a.so", u8"caf\u00e9.dll", "sub"));
  names.clear();
  ASSERT_TRUE(ListFolder(root.substr(0, root.size() - 1), names));  // no trailing separator
  EXPECT_EQ(names.size(), 3u);
  names.clear();
  // An empty folder is a success with no names; only the result tells it from a failure.
  EXPECT_TRUE(ListFolder(root + "sub", names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(ListFolder(root + "missing", names));
  EXPECT_FALSE(ListFolder(root + "a.so", names));
  EXPECT_FALSE(ListFolder("", names));
}

TEST(FilesTest, SameFile) {
  qel_test::TempFolder folder("files");
  const std::string root = folder.path();
  Write(root + "a.so", "a");
  // The same byte as a.so, so equal contents cannot pass for the same file.
  Write(root + "b.so", "a");
  fs::create_directory(fs::u8path(root + "sub"));
  EXPECT_TRUE(IsSameFile(root + "a.so", root + "sub/../a.so"));
  EXPECT_TRUE(IsSameFile(root + "sub", root + "sub/."));
  EXPECT_TRUE(IsSameFile(root, root + "sub/.."));
  EXPECT_FALSE(IsSameFile(root + "a.so", root + "b.so"));
  EXPECT_FALSE(IsSameFile(root, root + "sub"));
  // Equal spelling is not enough: a path that names nothing is not even the same as itself.
  EXPECT_FALSE(IsSameFile(root + "missing", root + "missing"));
  EXPECT_FALSE(IsSameFile("", root));
}

TEST(FilesTest, FileBytesUpToTheBound) {
  qel_test::TempFolder folder("files");
  const std::string root = folder.path();
  std::string bytes(1000, '\0');
  // The values wrap at 256: index 36 gives 252, index 37 gives 3. As 7 is odd, every byte value
  // occurs, NUL and line feed included.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  Write(root + "bytes", bytes);
  Write(root + "empty", "");
  fs::create_directory(fs::u8path(root + "sub"));

  std::string read;
  ASSERT_TRUE(ReadFileBytes(root + "bytes", bytes.size(), read));
  EXPECT_EQ(read, bytes);
  // One byte over the bound fails the whole read; the bound itself, tested above, is still
  // allowed.
  EXPECT_FALSE(ReadFileBytes(root + "bytes", bytes.size() - 1, read));
  ASSERT_TRUE(ReadFileBytes(root + "empty", 0, read));
  EXPECT_EQ(read, "");
  // The bound is ample from here on, so size cannot be the cause of these failures.
  EXPECT_FALSE(ReadFileBytes(root + "sub", 1 << 20, read));
  EXPECT_FALSE(ReadFileBytes(root + "missing", 1 << 20, read));
  EXPECT_FALSE(ReadFileBytes("", 1 << 20, read));
}

#if !defined(_WIN32)
// A FIFO is not a file to read: asked for its bytes, the answer comes at
// once rather than after a writer that never comes.
TEST(FilesTest, FifoIsNotReadAndDoesNotBlock) {
  qel_test::TempFolder folder("files");
  const std::string fifo = folder.path() + "fifo.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  // A plain blocking open would wait here for a writer, so a regression shows as a hang, not as a
  // failed expectation.
  EXPECT_FALSE(ReadFileBytes(fifo, 1 << 20, read));
  EXPECT_EQ(KindOfFile(fifo), FileKind::kOther);
}
#endif

}  // namespace
}  // namespace platform
}  // namespace qel
