#include "platform/platform.h"

#include <dlfcn.h>
#include <link.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "sdk/text_internal.h"

namespace qel {
namespace platform {

namespace {

void AppendDlError(CString& error) {
  const char* reason = dlerror();
  error += reason != nullptr ? CString(reason) : CString(L"unknown reason");
}

// dlsym also searches the libraries a plugin depends on; a symbol counts only
// when it lies in the library itself, as a Windows module's exports are its
// own. Otherwise `reason` says so, naming the library that defines it.
bool DefinedIn(void* handle, void* symbol, CString& reason) {
  struct link_map* library = nullptr;
  struct link_map* owner = nullptr;
  Dl_info info;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &library) == 0 &&
      dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) != 0 &&
      owner == library) {
    return true;
  }
  reason = L"not defined by the plugin";
  if (owner != nullptr && owner->l_name != nullptr && owner->l_name[0] != '\0') {
    reason += L" but by ";
    reason += CString(owner->l_name);
  }
  return false;
}

}  // namespace

const wchar_t kOptionPrefixes[] = L"-";
const bool kAnswersHelpAndVersion = true;

bool IsAbsolutePath(const CString& path) { return !path.IsEmpty() && path.GetAt(0) == L'/'; }

int FolderPartLength(const CString& path) {
  int length = path.GetLength();
  while (length > 0 && path.GetAt(length - 1) != L'/') --length;
  return length;
}

CString GetExecutableDirectory() {
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return CString();
  CString directory;
  AppendDecoded(path.data(), slash == 0 ? 1 : slash, directory);
  return directory;
}

bool ChangeDirectory(const CString& directory) {
  return chdir(SystemPath(directory).c_str()) == 0;
}

CString EnvironmentVariable(const wchar_t* name) {
  const char* value = std::getenv(NarrowText(name).c_str());
  CString text;
  if (value != nullptr) AppendDecoded(value, std::strlen(value), text);
  return text;
}

int ExitStatus(int code) {
  if (code >= 0 && code <= 255) return code;
  if (code >= -255 && code < 0) return 256 + code;
  return 255;
}

void PauseConsole() {
  if (!isatty(STDIN_FILENO)) return;
  // Single-key mode is on before the prompt shows, so a key pressed at the
  // prompt is never taken as the start of a line.
  struct termios saved;
  const bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    struct termios single_key = saved;
    single_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    single_key.c_cc[VMIN] = 1;
    single_key.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &single_key);
  }
  std::fputs("Press any key to continue . . . ", stdout);
  std::fflush(stdout);
  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

bool Library::Load(const CString& path) {
  Unload();
  std::string name = NarrowText(path);
  // A name without a slash would send dlopen through the system's library
  // search path; the operator means a file relative to the working directory.
  if (name.find('/') == std::string::npos) name.insert(0, "./");
  // RTLD_NOW: a library with an unresolved symbol fails here, not at a call.
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = L"cannot load library: ";
    AppendDlError(error_);
    return false;
  }
  error_.Empty();
  return true;
}

void* Library::FindSymbol(const char* name) {
  dlerror();
  void* symbol = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
  CString reason;
  if (symbol == nullptr) {
    AppendDlError(reason);
  } else if (!DefinedIn(handle_, symbol, reason)) {
    symbol = nullptr;
  }
  if (symbol == nullptr) {
    if (!error_.IsEmpty()) error_ += L"; ";
    error_ += L"missing entry point " + CString(name) + L": " + reason;
  }
  return symbol;
}

void Library::Unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace platform
}  // namespace qel
