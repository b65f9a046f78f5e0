#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/text.h"

// The start of the executable's image, as the GNU linkers define it. Weak:
// only executables define it, and a plugin linking this code must still load
// (there it reads as address 0).
extern "C" char __executable_start __attribute__((weak));

namespace qel {
namespace platform {

namespace {

// The system's form of one of the program's paths: "\" reads as "/".
std::string SystemPath(const CString& path) {
  std::string result = NarrowText(path);
  for (char& ch : result) {
    if (ch == '\\') ch = '/';
  }
  return result;
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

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

// Opens `path` with `flags` (O_CLOEXEC added) as a descriptor above the
// standard streams: with standard output closed, a log file opened as
// descriptor 1 would take the run's output. -1 on failure.
int OpenAboveStandardStreams(const CString& path, int flags) {
  int fd;
  do {
    fd = open(SystemPath(path).c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

}  // namespace

const wchar_t kOptionPrefixes[] = L"-";

bool LogFileHandle::Open(const CString& path) {
  Close();
  const int fd = OpenAboveStandardStreams(path, O_WRONLY | O_CREAT | O_APPEND);
  handle_ = fd < 0 ? kClosed : fd;
  return fd >= 0;
}

void LogFileHandle::Close() {
  if (IsOpen()) close(static_cast<int>(handle_));
  handle_ = kClosed;
}

int64_t LogFileHandle::Length() {
  struct stat status;
  if (!IsOpen() || fstat(static_cast<int>(handle_), &status) != 0) return -1;
  return status.st_size;
}

void LogFileHandle::Append(const char* bytes, size_t size) {
  // O_APPEND puts every write at the end the file has at that moment.
  while (IsOpen() && size > 0) {
    const ssize_t written = write(static_cast<int>(handle_), bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

void LogFileHandle::Truncate() {
  if (IsOpen() && ftruncate(static_cast<int>(handle_), 0) != 0) {
    // Nothing to do: the next size check sees the file still full.
  }
}

bool LogSetLock::Open(const CString& path) {
  Close();
  const int fd = OpenAboveStandardStreams(path, O_RDWR | O_CREAT);
  handle_ = fd < 0 ? kClosed : fd;
  return fd >= 0;
}

void LogSetLock::Close() {
  if (IsOpen()) close(static_cast<int>(handle_));
  handle_ = kClosed;
}

bool LogSetLock::Lock() {
  // flock, not fcntl: its lock belongs to this open file, so two loggers of
  // one process exclude each other too, and closing another descriptor of
  // the file does not drop it.
  int result;
  do {
    result = IsOpen() ? flock(static_cast<int>(handle_), LOCK_EX) : -1;
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void LogSetLock::Unlock() {
  if (IsOpen()) flock(static_cast<int>(handle_), LOCK_UN);
}

unsigned LogSetLock::ReadCurrent() {
  char record[kLogSetRecordBytes];
  const ssize_t size = IsOpen() ? pread(static_cast<int>(handle_), record, sizeof(record), 0) : -1;
  return size > 0 ? ParseLogSetRecord(record, static_cast<size_t>(size)) : 0;
}

void LogSetLock::WriteCurrent(unsigned number) {
  char record[kLogSetRecordBytes];
  FormatLogSetRecord(number, record);
  // One write of a fixed size in place: a reader never sees the file empty.
  if (IsOpen() && pwrite(static_cast<int>(handle_), record, sizeof(record), 0) < 0) {
    // Nothing to do: the next writer reads the old number, whose file is full.
  }
}

void FormatLocalTimeStamp(char (&out)[20]) {
  // Lines come in bursts within one second: convert each second once. One
  // cache per thread: loggers of several threads never share it.
  thread_local time_t cached_second = -1;
  thread_local char cached[20];
  const time_t now = time(nullptr);
  if (now != cached_second) {
    struct tm local;
    if (localtime_r(&now, &local) == nullptr ||
        strftime(cached, sizeof(cached), "%y/%m/%d %H:%M:%S  ", &local) != 19) {
      std::memset(cached, ' ', 19);
      cached[19] = '\0';
    }
    cached_second = now;
  }
  std::memcpy(out, cached, sizeof(out));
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

void ReportLogOpenFailure(const CString& file_path) {
  char address[2 + 2 * sizeof(void*) + 1];
  std::snprintf(address, sizeof(address), "%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&__executable_start)));
  const std::string line = "Log: Unable to open Log file for writing [" + NarrowText(file_path) +
                           "] by (" + ExecutablePath() + "[0x" + address + "])\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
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
