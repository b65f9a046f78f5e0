#include "platform/platform.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "sdk/text_internal.h"

namespace qel {
namespace platform {

namespace {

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
const bool kAnswersHelpAndVersion = false;

namespace {

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

bool BeginsWithDrive(const CString& path) {
  const wchar_t letter = path.IsEmpty() ? L'\0' : static_cast<wchar_t>(path.GetAt(0) | 0x20);
  return letter >= L'a' && letter <= L'z' && path.GetLength() >= 2 && path.GetAt(1) == L':';
}

}  // namespace

bool IsAbsolutePath(const CString& path) {
  return (!path.IsEmpty() && IsSeparator(path.GetAt(0))) ||
         (BeginsWithDrive(path) && path.GetLength() > 2 && IsSeparator(path.GetAt(2)));
}

int FolderPartLength(const CString& path) {
  int length = path.GetLength();
  while (length > 0 && !IsSeparator(path.GetAt(length - 1))) --length;
  return length;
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

CString EnvironmentVariable(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? CString(value) : CString();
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
