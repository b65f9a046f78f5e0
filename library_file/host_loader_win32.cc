// The Windows loader of this host as the load model sees it: the search
// order of a library loaded by its full path with the altered search path
// (its own folder, the system folder, the 16-bit system folder, the Windows
// folder, the current folder, PATH), read from the system on each call.
#include <windows.h>

#include <string>

#include "library_file/loader.h"
#include "platform/files.h"

namespace qel {
namespace library_file {

namespace {

// A folder as the reader of library files takes it (platform/files.h).
std::string Folder(const wchar_t* folder, size_t length) {
  return platform::FilePath(CString(folder, static_cast<int>(length)));
}

// The system folder as this program names it: a 32-bit program on a 64-bit
// Windows gets System32 here and reads SysWOW64 through it.
std::string SystemFolder(UINT(WINAPI* get)(wchar_t*, UINT)) {
  wchar_t folder[MAX_PATH];
  const UINT length = get(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? Folder(folder, length) : std::string();
}

}  // namespace

Loader HostLoader() {
  Loader loader;
  loader.format = Format::kPe;
  loader.bits = static_cast<int>(sizeof(void*) * 8);
#if defined(_M_ARM64) || defined(__aarch64__)
  loader.machine = kPeArm64;
#elif defined(_WIN64)
  loader.machine = kPeX86_64;
#else
  loader.machine = kPeX86;
#endif
  loader.knows_system = true;
  const std::string self = platform::ExecutablePath();
  const std::string program =
      platform::JoinPath(platform::ParentPath(self), "QelRunPluginService.exe");
  loader.program = platform::KindOfFile(program) == platform::FileKind::kFile ? program : self;
  const std::string system = SystemFolder(GetSystemDirectoryW);
  const std::string windows = SystemFolder(GetWindowsDirectoryW);
  if (!system.empty()) loader.system_folders.push_back(system);
  if (!windows.empty()) {
    loader.system_folders.push_back(platform::JoinPath(windows, "System"));
    loader.system_folders.push_back(windows);
  }
  wchar_t current[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
  if (length > 0 && length < MAX_PATH) {
    loader.later_folders.push_back(Folder(current, length));
  }
  std::wstring path(32767, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", &path[0], static_cast<DWORD>(path.size())));
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) loader.later_folders.push_back(Folder(&path[start], end - start));
    start = end + 1;
  }
  return loader;
}

}  // namespace library_file
}  // namespace qel
