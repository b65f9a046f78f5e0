#include "platform/platform.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/text.h"

namespace qel {
namespace platform {

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// "Windows error <code>: <the system's text for it>", for the log. A
// placeholder in the system's text ("Bad EXE format for %1.") is filled
// with `subject`.
CString DescribeError(DWORD code, const CString& subject = L"the file") {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  CString description;
  description.Format(L"Windows error %lu: ", static_cast<unsigned long>(code));
  if (length > 0) {
    // The system's text ends in a line end, which would split the log line.
    int end = static_cast<int>(length);
    while (end > 0 && (text[end - 1] == L'\r' || text[end - 1] == L'\n' || text[end - 1] == L' ')) {
      --end;
    }
    for (int i = 0; i < end; ++i) {
      if (text[i] == L'%' && i + 1 < end && text[i + 1] >= L'1' && text[i + 1] <= L'9') {
        description += subject;
        ++i;
      } else {
        description += text[i];
      }
    }
  } else {
    description += L"no description";
  }
  LocalFree(text);
  return description;
}

// The full form of `path`, against the current folder; empty on failure.
std::wstring FullPath(const CString& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.GetString(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (length == 0) return std::wstring();
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

}  // namespace

const wchar_t kOptionPrefixes[] = L"-/";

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

CString GetExecutableDirectory() {
  // The path stays wide from the system to SetCurrentDirectoryW: a narrow
  // form would lose every character outside the ANSI code page, and a cut
  // at its last backslash would then name another folder.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return CString();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return CString();  // longer than any Windows path
    path.resize(path.size() * 2);
  }
  // Only "\" separates: everything before the last one, or the whole text.
  const size_t backslash = path.rfind(L'\\');
  if (backslash != std::wstring::npos) path.resize(backslash);
  // Upper case for a to z only; every other character stays.
  for (wchar_t& ch : path) {
    if (ch >= L'a' && ch <= L'z') ch = static_cast<wchar_t>(ch - L'a' + L'A');
  }
  // A drive's root folder: "C:" alone would name that drive's current
  // folder, which need not be its root.
  if (path.size() == 2 && path[1] == L':') path += L'\\';
  return CString(path.c_str(), static_cast<int>(path.size()));
}

bool ChangeDirectory(const CString& directory) {
  return SetCurrentDirectoryW(directory.GetString()) != 0;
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

int ExitStatus(int code) { return code; }

void PauseConsole() {
  // Only a console can answer the prompt; a pipe or a file never would.
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
  std::fflush(stdout);
  std::system("pause");
}

bool Library::Load(const CString& path) {
  Unload();
  // No system error box may wait for a click when a plugin or a library it
  // needs cannot be loaded: the failure is reported as a result instead.
  DWORD previous_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  // Exactly the file named, relative to the current folder: a relative path
  // would be searched for through the program's folder, the system folders
  // and PATH, where another DLL of that name may lie. With the full path the
  // plugin's own folder is searched first for the DLLs it needs.
  const std::wstring full = FullPath(path);
  const HMODULE module =
      full.empty() ? nullptr
                   : LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = full.empty() ? ERROR_INVALID_NAME : GetLastError();
  SetThreadErrorMode(previous_mode, nullptr);
  if (module == nullptr) {
    error_ = L"cannot load library: " + DescribeError(error, path);
    return false;
  }
  handle_ = reinterpret_cast<void*>(module);
  error_.Empty();
  return true;
}

void* Library::FindSymbol(const char* name) {
  void* symbol = nullptr;
  if (handle_ != nullptr) {
    symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  }
  if (symbol == nullptr) {
    if (!error_.IsEmpty()) error_ += L"; ";
    error_ += L"missing entry point ";
    error_ += CString(name);
    error_ += L": ";
    error_ += DescribeError(handle_ != nullptr ? GetLastError() : ERROR_INVALID_HANDLE);
  }
  return symbol;
}

void Library::Unload() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

}  // namespace platform
}  // namespace qel
