// The few file operations the reader of library files needs to follow a
// loader's search: what a path names, a folder's entries, a file's bytes,
// and paths taken apart and joined. Each platform implements the system
// calls in a file of its own (files_posix.cc, files_win32.cc); the path
// texts are common (files.cc).
//
// A path here is a std::string: UTF-8 on Windows, where the system's names
// are wide; on POSIX the system's own bytes. Separators: "/" on POSIX; "\"
// and "/" on Windows, where a path may begin with a drive ("C:") and "\"
// is the one added when paths are joined.
#ifndef QEL_PLATFORM_FILES_H_
#define QEL_PLATFORM_FILES_H_

#include <qel/cstring.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qel {
namespace platform {

// The program's path `path` in the form above.
std::string FilePath(const CString& path);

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
