// The few file operations the reader of library files needs to follow a
// loader's search: what a path names, a folder's entries, bounded reads of a
// file's parts, and paths taken apart and joined. Each platform implements
// the system calls in files of its own: the path texts in files_posix.cc
// and files_win32.cc, which the program uses, the file operations in
// file_reading_posix.cc and file_reading_win32.cc, which it does not; paths
// taken apart and joined are common (files.cc).
//
// A path here is a std::string: UTF-8 on Windows, where the system's names
// are wide; on POSIX the system's own bytes. Separators: "/" on POSIX; "\"
// and "/" on Windows, where a path may begin with a drive ("C:") and "\"
// is the one added when paths are joined.
#ifndef QEL_PLATFORM_FILES_H_
#define QEL_PLATFORM_FILES_H_

#include <qel/cstring.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {
namespace platform {

// The program's path `path` in the form above, and back: bytes of a path
// (or of a text that names paths) decoded as the program decodes the paths
// it is given, so that a path reads the same wherever it is printed.
std::string FilePath(const CString& path);
CString FilePathText(const std::string& path);

// This program's file, as the system names it; empty when it cannot say.
std::string ExecutablePath();

// `bytes` (UTF-8, or the system's bytes of a path) with every byte that is
// not printable text written as \xNN: ASCII controls and DEL, and bytes of
// no valid UTF-8 character, of a C1 control, a line separator or a
// bidirectional override. Nothing of a file's bytes can then forge a line,
// drive a terminal or reorder what is shown.
std::string Printable(std::string_view bytes);

// What a path names, links followed; kMissing also when it cannot be told.
enum class FileKind { kMissing, kFile, kFolder, kOther };
FileKind KindOfFile(const std::string& path);

// The names of the entries of `folder`, "." and ".." left out; false when it
// cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);

// Whether `a` and `b` name the same file or folder; false when either does
// not exist.
bool IsSameFile(const std::string& a, const std::string& b);

// The bytes of the regular file at `path`; false when it is missing, not a
// regular file, larger than `max_size` bytes or cannot be read.
bool ReadFileBytes(const std::string& path, size_t max_size, std::string& bytes);

// What tells one file from another whatever path reaches it: device and
// inode on POSIX, volume serial number and file index on Windows.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator<(const FileIdentity& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

// A regular file opened for reading the parts asked of it, and no more. It
// never blocks on opening (a FIFO), never reads a special file (a device, a
// folder), and never follows anything but the path's links.
class ReadOnlyFile {
 public:
  enum class Status {
    kOpened,
    kMissing,     // nothing there, or a link to nothing
    kNotRegular,  // a folder, a FIFO, a device: `kind()` says which
    kNoAccess,    // there, but not to be read by this user
    kCannotOpen,  // anything else: a loop of links, a file where a folder should be, ...
  };
  ReadOnlyFile() = default;
  ~ReadOnlyFile() { Close(); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  Status Open(const std::string& path);
  void Close();
  // The file's size and identity when opened.
  uint64_t size() const { return size_; }
  const FileIdentity& identity() const { return identity_; }
  // kFolder or kOther for a file that is not regular.
  FileKind kind() const { return kind_; }
  // kCannotOpen: the system's words for why ("Too many levels of symbolic
  // links"); empty where it gives none.
  const std::string& error() const { return error_; }
  // Reads `length` bytes at `offset` into `out`; false unless all of them
  // lie within the file and were read.
  bool ReadAt(uint64_t offset, size_t length, char* out);

 private:
  intptr_t handle_ = -1;  // a file descriptor or a HANDLE
  uint64_t size_ = 0;
  FileIdentity identity_;
  FileKind kind_ = FileKind::kMissing;
  std::string error_;
};

// `name` in `folder`: `name` itself when it is absolute or `folder` empty,
// else with one separator between them. An empty `name` leaves `folder`
// ending with a separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// The folder part: "a/b" for "a/b/c", "/" for "/c", "" for "c".
std::string ParentPath(const std::string& path);
// The last part: "c" for "a/b/c", "" for "a/b/".
std::string FileName(const std::string& path);

// The platform's path syntax, for files.cc: the separators, the one
// written between joined paths, and the length of a root name at the start
// of `path` (0 where there is none, always on POSIX).
extern const char kPathSeparators[];
extern const char kPreferredSeparator;
size_t RootNameLength(const std::string& path);

}  // namespace platform
}  // namespace qel

#endif  // QEL_PLATFORM_FILES_H_
