// The Windows loader as the reader of library files sees it: what it loads
// and where it searches, read only after a plugin failed to load.
#include "library_file/diagnosis.h"

#include <windows.h>

#include <string>

#include "platform/files.h"

namespace qel {
namespace library_file {

namespace {

// A folder as the reader of library files takes it (platform/files.h).
std::string Folder(const wchar_t* folder, size_t length) {
  return platform::FilePath(CString(folder, static_cast<int>(length)));
}

std::string SystemFolder(UINT(WINAPI* get)(wchar_t*, UINT)) {
  wchar_t folder[MAX_PATH];
  const UINT length = get(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? Folder(folder, length) : std::string();
}

}  // namespace

Loader HostLoader() {
  library_file::Loader loader;
  loader.format = library_file::Format::kPe;
  loader.bits = static_cast<int>(sizeof(void*) * 8);
#if defined(_M_ARM64) || defined(__aarch64__)
  loader.machine = library_file::kPeArm64;
#elif defined(_WIN64)
  loader.machine = library_file::kPeX86_64;
#else
  loader.machine = library_file::kPeX86;
#endif
  loader.knows_system = true;
  for (const std::string& folder :
       {SystemFolder(GetSystemDirectoryW), SystemFolder(GetWindowsDirectoryW)}) {
    if (!folder.empty()) loader.system_folders.emplace_back(folder);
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
