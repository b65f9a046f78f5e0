// The operating system as the program sees it: its folder, the console, the
// exit status and the loader of plugin libraries. Each platform implements
// this header in a file of its own (platform_posix.cc, platform_win32.cc).
// The SDK (sdk/) has its own few system calls, for its log files, since a
// plugin links it without this layer.
//
// Paths are the program's own wide texts, written Windows-style ("..\log\");
// the POSIX side reads "\" as "/" when it hands a path to the system.
#ifndef QEL_PLATFORM_PLATFORM_H_
#define QEL_PLATFORM_PLATFORM_H_

#include <qel/cstring.h>

namespace qel {
namespace platform {

// The characters that introduce an option on this platform's command line.
// POSIX has "-" alone: there "/" begins every absolute path.
extern const wchar_t kOptionPrefixes[];

// Whether "--help" and "--version", given alone, are answered as this
// platform's tools answer them (POSIX; Windows has its own habits).
extern const bool kAnswersHelpAndVersion;

// Path syntax for the names a caller gives. Whether `path` is absolute: it
// begins with "/", and on Windows also with "\" or a drive and a separator
// ("C:\"), so that no folder written before it can hold it. A drive alone
// ("C:P.dll") names a file in that drive's current folder: not absolute.
bool IsAbsolutePath(const CString& path);
// The length of the folder part of `path`, up to and with its last
// separator ("/"; on Windows "\" or "/"): 0 when it has none.
int FolderPartLength(const CString& path);

// The folder of the running executable, as the working directory is set
// from it; empty when it cannot be found.
CString GetExecutableDirectory();
// Makes `directory` the working directory; false on failure.
bool ChangeDirectory(const CString& directory);

// The value of the environment variable `name`; empty when it is not set.
CString EnvironmentVariable(const wchar_t* name);

// The process exit status that carries the program's result `code`. POSIX
// keeps 8 bits: 0 to 255 stay, -1 to -255 become 256 + code, and anything
// else gives 255, so that no failure reads as success. Windows keeps the
// 32-bit code.
int ExitStatus(int code);

// Waits for a key press when a person is at the console: standard input is a
// terminal. Otherwise returns at once, reading nothing.
void PauseConsole();

// A loaded plugin library. Load failures and missing symbols leave a
// description of the reason behind, for the log.
class Library {
 public:
  Library() = default;
  ~Library() { Unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool Load(const CString& path);
  // The exported symbol `name`, or null.
  void* FindSymbol(const char* name);
  void Unload();
  // Why the last Load failed, or every FindSymbol since it that failed.
  const CString& GetError() const { return error_; }

 private:
  void* handle_ = nullptr;
  CString error_;
};

}  // namespace platform
}  // namespace qel

#endif  // QEL_PLATFORM_PLATFORM_H_
