// The Windows side of a log set: handles shared for reading and writing,
// writes at the end offset, LockFileEx on the lock file, the time stamp from
// GetLocalTime.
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

}  // namespace

bool LogFileHandle::Open(const CString& path) {
  Close();
  // Write access (which Truncate needs) rather than append-only access:
  // Append asks for the file's end with every write instead, which the
  // system documents as the same as append-only access.
  const HANDLE file = CreateFileW(path.GetString(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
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
  while (IsOpen() && size > 0) {
    // An offset of all ones writes at the end the file has at that moment,
    // so writers sharing the file never overwrite each other.
    OVERLAPPED at_end = {};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!WriteFile(AsHandle(handle_), bytes, chunk, &written, &at_end) || written == 0) return;
    bytes += written;
    size -= written;
  }
}

void LogFileHandle::Truncate() {
  if (!IsOpen()) return;
  LARGE_INTEGER start = {};
  // On failure the next size check sees the file still full.
  if (SetFilePointerEx(AsHandle(handle_), start, nullptr, FILE_BEGIN)) SetEndOfFile(AsHandle(handle_));
}

bool LogSetLock::Open(const CString& path) {
  Close();
  const HANDLE file = CreateFileW(path.GetString(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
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

bool LogSetLock::Lock() {
  // A lock belongs to its handle: two loggers of one process, each with a
  // handle of its own, exclude each other too.
  OVERLAPPED at = LockedByte();
  return IsOpen() && LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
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

void FormatLocalTimeStamp(char (&out)[20]) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::snprintf(out, sizeof(out), "%02u/%02u/%02u %02u:%02u:%02u  ", now.wYear % 100u,
                static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay),
                static_cast<unsigned>(now.wHour), static_cast<unsigned>(now.wMinute),
                static_cast<unsigned>(now.wSecond));
}

void ReportLogOpenFailure(const CString& file_path) {
  wchar_t executable[260] = {};
  GetModuleFileNameW(nullptr, executable, 260);
  const HMODULE module = GetModuleHandleW(nullptr);
  CString text;
  text.Format(L"Unable to open Log file for writing [%ls] by (%ls[0x%llx])", file_path.GetString(),
              executable,
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(module)));
  USEROBJECTFLAGS flags = {};
  const bool flags_read = GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags,
                                                    sizeof(flags), nullptr) != 0;
  if (WindowStationIsVisible(flags_read, flags.dwFlags)) {
    MessageBoxW(nullptr, text.GetString(), L"Log", MB_OK);
    return;
  }
  // Nobody would see a box, and it would wait for a click for ever.
  const std::string line = "Log: " + NarrowText(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace log_set
}  // namespace qel
