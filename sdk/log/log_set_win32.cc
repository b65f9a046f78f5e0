// The Windows side of a log set: handles shared for reading and writing,
// reparse points opened as themselves, writes at the end offset, LockFileEx
// on the lock file, the time stamp from GetLocalTime.
#include "sdk/log/log_set.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "sdk/text_internal.h"

namespace qel {
namespace log_set {

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Why `path` could not be opened, the open having failed with `error`: a
// link or another file that is not a regular one is named as such rather
// than by the error it happened to give (a folder gives "Access is denied").
int WhyNotOpened(const wchar_t* path, DWORD error) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(error);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kErrorIsLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kErrorNotRegularFile;
  return static_cast<int>(error);
}

// Opens the file of a log set at `path` by the set's rules, with `access`,
// shared for reading and writing (not for deleting: nobody can delete or
// rename it while it is open): a reparse point (a symbolic link, a
// junction) is opened as itself and refused, and so is anything but a file
// on a disk, and a file with another name (a hard link). With `create`, a
// missing file is created. INVALID_HANDLE_VALUE on failure, with `error`
// saying why.
HANDLE OpenSetFile(const wchar_t* path, DWORD access, bool create, int& error) {
  const HANDLE file =
      CreateFileW(path, access | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = WhyNotOpened(path, GetLastError());
    return file;
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  const bool onDisk =
      GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information);
  const DWORD attributes = information.dwFileAttributes;
  if (!onDisk || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    error = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kErrorIsLink : kErrorNotRegularFile;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  if (information.nNumberOfLinks > 1) {
    error = kErrorHasOtherNames;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

}  // namespace

CString AbsoluteDirectory(const CString& directory, bool fromProgramFolder) {
  const int length = directory.GetLength();
  const bool relative = !(length >= 1 && IsSeparator(directory.GetAt(0))) &&
                        !(length >= 2 && directory.GetAt(1) == L':');
  CString given = directory;
  if (relative && fromProgramFolder) {
    wchar_t executable[1024];
    const DWORD executableLength = GetModuleFileNameW(nullptr, executable, 1024);
    int folderEnd = executableLength >= 1024 ? 0 : static_cast<int>(executableLength);
    while (folderEnd > 0 && !IsSeparator(executable[folderEnd - 1])) --folderEnd;
    if (folderEnd == 0) return directory;
    given = CString(executable, folderEnd) + directory;
  }
  // The folder part alone goes through the system, which would drop a
  // trailing "." or blank of a last component that begins file names.
  int folderEnd = given.GetLength();
  while (folderEnd > 0 && !IsSeparator(given.GetAt(folderEnd - 1))) --folderEnd;
  const CString folder = folderEnd == 0 ? CString(L".\\") : given.Left(folderEnd);
  wchar_t full[1024];
  const DWORD fullLength = GetFullPathNameW(folder.GetString(), 1024, full, nullptr);
  if (fullLength == 0 || fullLength >= 1024) return directory;
  return CString(full, static_cast<int>(fullLength)) + given.Mid(folderEnd);
}

bool LogFileHandle::Open(const CString& path) {
  Close();
  // Write access (which Truncate needs) rather than append-only access:
  // Append asks for the file's end with every write instead, which the
  // system documents as the same as append-only access.
  const HANDLE file = OpenSetFile(path.GetString(), GENERIC_WRITE, true, error_);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

intptr_t OpenLogFileAt(const wchar_t* path) {
  int error = 0;
  return reinterpret_cast<intptr_t>(OpenSetFile(path, GENERIC_WRITE, true, error));
}

void LogFileHandle::Close() {
  if (IsOpen()) CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
}

int64_t LogFileHandle::Length() {
  LARGE_INTEGER size;
  if (!IsOpen() || !GetFileSizeEx(AsHandle(handle_), &size)) return -1;
  return size.QuadPart;
}

void LogFileHandle::Append(const char* bytes, size_t size) {
  if (IsOpen()) AppendWholeLine(handle_, bytes, size);
}

void AppendWholeLine(intptr_t handle, const char* bytes, size_t size) {
  if (size == 0) return;
  const HANDLE file = AsHandle(handle);
  // An offset of all ones writes at the end the file has at that moment,
  // so writers sharing the file never overwrite each other. Never a second
  // write for the rest of a line: another writer's line could come between.
  OVERLAPPED at_end = {};
  at_end.Offset = 0xFFFFFFFF;
  at_end.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  WriteFile(file, bytes, static_cast<DWORD>(size), &written, &at_end);
  if (written == 0 || written == size) return;
  // Cut short (a full disk): the start of the line ends the file, where the
  // write left the file pointer. Cut it off, unless another writer has
  // added to the file since.
  LARGE_INTEGER end = {};
  LARGE_INTEGER length = {};
  const LARGE_INTEGER none = {};
  if (SetFilePointerEx(file, none, &end, FILE_CURRENT) && GetFileSizeEx(file, &length) &&
      length.QuadPart == end.QuadPart && end.QuadPart >= written) {
    LARGE_INTEGER start;
    start.QuadPart = end.QuadPart - written;
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  }
}

void LogFileHandle::Truncate() {
  if (!IsOpen()) return;
  LARGE_INTEGER start = {};
  // On failure the next size check sees the file still full.
  if (SetFilePointerEx(AsHandle(handle_), start, nullptr, FILE_BEGIN)) SetEndOfFile(AsHandle(handle_));
}

// A new file takes its folder's permissions, as the log files do.
unsigned LogFileHandle::Permissions() { return 0; }

int64_t ModificationTime(const CString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.GetString(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return -1;
  }
  return static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                              data.ftLastWriteTime.dwLowDateTime);
}

unsigned ReadLogSetRecord(const CString& lockPath) {
  return ReadLogSetRecordAt(lockPath.GetString());
}

unsigned ReadLogSetRecordAt(const wchar_t* lockPath) {
  int error = 0;
  const HANDLE lock = OpenSetFile(lockPath, GENERIC_READ, false, error);
  if (lock == INVALID_HANDLE_VALUE) return 0;
  char record[kLogSetRecordBytes];
  DWORD size = 0;
  OVERLAPPED at = {};
  const bool read = ReadFile(lock, record, sizeof(record), &size, &at) != 0;
  CloseHandle(lock);
  return read ? ParseLogSetRecord(record, size) : 0;
}

bool LogSetLock::Open(const CString& path, unsigned permissions) {
  Close();
  path_ = path;
  permissions_ = permissions;
  const HANDLE file = OpenSetFile(path.GetString(), GENERIC_READ | GENERIC_WRITE, true, error_);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

void LogSetLock::Close() {
  if (IsOpen()) CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
}

namespace {

// The byte whose lock is the set's lock: far beyond the record, which an
// exclusive lock would keep others from reading.
OVERLAPPED LockedByte() {
  OVERLAPPED at = {};
  at.OffsetHigh = 1;
  return at;
}

}  // namespace

LockResult LogSetLock::TryLock() {
  // A lock belongs to its handle: two loggers of one process, each with a
  // handle of its own, exclude each other too. The file cannot have been
  // deleted or replaced meanwhile: it is not shared for deleting.
  if (!IsOpen() && !Open(path_, permissions_)) return kUnusable;
  OVERLAPPED at = LockedByte();
  if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at)) {
    return kLocked;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return kHeld;
  error_ = static_cast<int>(error);
  return kUnusable;
}

void LogSetLock::Unlock() {
  OVERLAPPED at = LockedByte();
  if (IsOpen()) UnlockFileEx(AsHandle(handle_), 0, 1, 0, &at);
}

unsigned LogSetLock::ReadCurrent() {
  char record[kLogSetRecordBytes];
  OVERLAPPED at = {};
  DWORD size = 0;
  if (!IsOpen() || !ReadFile(AsHandle(handle_), record, sizeof(record), &size, &at)) return 0;
  return ParseLogSetRecord(record, size);
}

void LogSetLock::WriteCurrent(unsigned number) {
  char record[kLogSetRecordBytes];
  FormatLogSetRecord(number, record);
  // One write of a fixed size in place: a reader never sees the file empty.
  OVERLAPPED at = {};
  DWORD written = 0;
  if (IsOpen()) WriteFile(AsHandle(handle_), record, sizeof(record), &written, &at);
}

int Nap(int microseconds) {
  const DWORD milliseconds = static_cast<DWORD>((microseconds + 999) / 1000);
  Sleep(milliseconds);
  return static_cast<int>(milliseconds) * 1000;
}

void FormatLocalTimeStamp(char (&out)[20]) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::snprintf(out, sizeof(out), "%02u/%02u/%02u %02u:%02u:%02u  ", now.wYear % 100u,
                static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay),
                static_cast<unsigned>(now.wHour), static_cast<unsigned>(now.wMinute),
                static_cast<unsigned>(now.wSecond));
}

CString ProgramIdentity() {
  wchar_t executable[260] = {};
  GetModuleFileNameW(nullptr, executable, 260);
  CString identity;
  identity.Format(
      L"%ls[0x%llx]", executable,
      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr))));
  return identity;
}

CString DescribeError(int error) {
  if (error == kErrorIsLink) return L"a link (reparse point), which is not followed";
  if (error == kErrorNotRegularFile) return L"not a regular file";
  if (error == kErrorHasOtherNames) {
    return L"a file with other names (hard links), which is not written";
  }
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The system's text ends in a full stop and a line end, which would split
  // the notice.
  int end = static_cast<int>(length);
  while (end > 0 && (text[end - 1] == L'\r' || text[end - 1] == L'\n' || text[end - 1] == L' ' ||
                     text[end - 1] == L'.')) {
    --end;
  }
  CString description;
  if (end > 0) {
    description = CString(text, end);
  } else {
    description.Format(L"Windows error %d", error);
  }
  LocalFree(text);
  return description;
}

CString SystemFullPath(const CString& path) {
  wchar_t full[1024];
  const DWORD length = GetFullPathNameW(path.GetString(), 1024, full, nullptr);
  return length == 0 || length >= 1024 ? path : CString(full, static_cast<int>(length));
}

void ShowNotice(const CString& text, bool mayShowBox) {
  if (mayShowBox) {
    USEROBJECTFLAGS flags = {};
    const bool flags_read = GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags,
                                                      sizeof(flags), nullptr) != 0;
    // A station may read as visible and still show no box (a desktop
    // without a display): the box fails at once, and the text goes to
    // standard error as below.
    if (WindowStationIsVisible(flags_read, flags.dwFlags) &&
        MessageBoxW(nullptr, text.GetString(), L"Log", MB_OK) > 0) {
      return;
    }
  }
  // Nobody would see a box, and it would wait for a click for ever.
  const std::string line = "Log: " + NarrowText(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace log_set
}  // namespace qel
