// The file operations of platform/files.h on Windows: what a path names, a
// folder's entries, and files read in parts, through the system's wide
// names. Apart from the path texts (files_win32.cc), which the program uses
// without these.
#include <qel/text.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "platform/files.h"

namespace qel {
namespace platform {

namespace {

// The length is passed along, so the copy itself does not stop at a NUL; callers hand on c_str(),
// where the system stops at the first one.
std::wstring Wide(const std::string& path) {
  const CString text = FromUtf8(path);
  return text.IsEmpty() ? std::wstring() : std::wstring(text.GetString(), text.GetLength());
}

// An open file, closed when it goes.
class OpenFile {
 public:
  // Sharing read, write and delete lets other programs go on writing, renaming or deleting the
  // file while it is open here, and lets the open succeed where one of them already has it open
  // for writing.
  OpenFile(const std::string& path, DWORD access, DWORD flags)
      : handle_(CreateFileW(Wide(path).c_str(), access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr)) {}
  ~OpenFile() {
    if (IsOpen()) CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

FileKind KindOfFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  // Any failure counts as missing, a refused query as much as an absent name.
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kFolder;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? FileKind::kOther : FileKind::kFile;
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  // An empty folder would make the pattern "*", a search of the current one.
  if (folder.empty()) return false;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(Wide(JoinPath(folder, "*")).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  // FindFirstFileW has already filled the first entry, so the test comes after the body. Names are
  // appended to what the caller's vector holds, and those found before a failure stay in it.
  do {
    if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0) {
      names.push_back(ToUtf8(entry.cFileName));
    }
  } while (FindNextFileW(search, &entry));
  // Read before FindClose, which may replace the last error; any other code means the listing
  // broke off early.
  const bool listed = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return listed;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  // Folders open only with FILE_FLAG_BACKUP_SEMANTICS; no access is asked.
  const OpenFile first(a, 0, FILE_FLAG_BACKUP_SEMANTICS);
  // Both stay open until the comparison is done: a file index identifies a file only while it is
  // open, and may be reused once the file is deleted.
  const OpenFile second(b, 0, FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION one, other;
  return first.IsOpen() && second.IsOpen() && GetFileInformationByHandle(first.handle(), &one) &&
         GetFileInformationByHandle(second.handle(), &other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

bool ReadFileBytes(const std::string& path, size_t max_size, std::string& bytes) {
  const OpenFile file(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
  LARGE_INTEGER size;
  // The size is checked before anything is allocated, and a negative one is refused before the
  // cast would make it huge. On this return `bytes` is as the caller left it.
  if (!file.IsOpen() || GetFileType(file.handle()) != FILE_TYPE_DISK ||
      !GetFileSizeEx(file.handle(), &size) || size.QuadPart < 0 ||
      static_cast<unsigned long long>(size.QuadPart) > max_size) {
    return false;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    // ReadFile takes a 32-bit count. Without the cap, 4 GiB left would be cast to 0 and the loop
    // would take that for the end of the file; with it, 2.5 GiB is asked for as 1, 1 and 0.5 GiB.
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD count = 0;
    if (!ReadFile(file.handle(), &bytes[done], wanted, &count, nullptr)) return false;
    if (count == 0) break;  // the file grew shorter since: what it holds now
    done += count;
  }
  bytes.resize(done);
  return true;
}

ReadOnlyFile::Status ReadOnlyFile::Open(const std::string& path) {
  Close();
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return Status::kNoAccess;
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH
               ? Status::kMissing
               : Status::kCannotOpen;
  }
  // Told apart before opening: CreateFileW without FILE_FLAG_BACKUP_SEMANTICS fails on a folder,
  // which would then come out as kCannotOpen.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind_ = FileKind::kFolder;
    return Status::kNotRegular;
  }
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Status::kCannotOpen;
  BY_HANDLE_FILE_INFORMATION information;
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      !GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
    kind_ = FileKind::kOther;
    CloseHandle(handle);
    return Status::kNotRegular;
  }
  // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32: high
  // 2 and low 5 give 0x200000005.
  identity_ = {
      information.dwVolumeSerialNumber,
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
  kind_ = FileKind::kFile;
  size_ = static_cast<uint64_t>(size.QuadPart);
  // From here the object owns the handle; the returns above leave handle_ at -1, as Close set it.
  handle_ = reinterpret_cast<intptr_t>(handle);
  return Status::kOpened;
}

void ReadOnlyFile::Close() {
  // INVALID_HANDLE_VALUE is -1 as well, so one value stands for "not open" and a repeated Close
  // does nothing.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, size_t length, char* out) {
  // Comparing with size_ - offset avoids a sum that could wrap, and the test before it keeps the
  // subtraction from going below zero. With size 100 and offset 90, a length of 20 exceeds the 10
  // left and is refused.
  if (handle_ == -1 || offset > size_ || length > size_ - offset) return false;
  size_t done = 0;
  while (done < length) {
    OVERLAPPED at = {};
    // The position travels with each request, so no earlier read affects it. It is split into
    // 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    DWORD count = 0;
    // Reaching the end early is a failure here, unlike in ReadFileBytes; `out` may then be partly
    // filled.
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out + done, wanted, &count, &at) ||
        count == 0) {
      return false;
    }
    done += count;
  }
  return true;
}

}  // namespace platform
}  // namespace qel
