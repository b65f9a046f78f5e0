// The POSIX side of a log set: descriptors opened with O_APPEND and
// O_NOFOLLOW, flock on the lock file, the time stamp from localtime_r.
#include "sdk/log/log_set.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>

#include "sdk/text_internal.h"

// The start of the executable's image, as the GNU linkers define it. Weak:
// only executables define it, and a plugin linking this code must still load
// (there it reads as address 0).
extern "C" char __executable_start __attribute__((weak));

namespace qel {
namespace log_set {

namespace {

// lstat, with the calls the logger makes anyway: each further function a
// plugin imports costs every load of the plugin a symbol lookup.
bool StatusOfName(const char* path, struct stat& status) {
  const int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool known = fstat(fd, &status) == 0;
  close(fd);
  return known;
}

// The target of the link `path` (in /proc), or an empty text.
std::string LinkTarget(const char* path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path, target, sizeof(target) - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Why `path` could not be opened, the open having failed with `error`: a
// symbolic link (O_NOFOLLOW's ELOOP) or another file that is not a regular
// one is named as such rather than by the errno it happened to give.
int WhyNotOpened(const char* path, int error) {
  struct stat status;
  if (error == ENOENT || !StatusOfName(path, status)) return error;
  if (S_ISLNK(status.st_mode)) return kErrorIsLink;
  return S_ISREG(status.st_mode) ? error : kErrorNotRegularFile;
}

// Opens the file of a log set at `path` by the set's rules, with `access`
// (O_WRONLY | O_APPEND, O_RDWR, O_RDONLY): never through a symbolic link in
// the last component, a regular file only and with no other name (through a
// hard link to a file outside the folder, the logger would write and empty
// that file), never blocking (a FIFO would wait
// for a reader; O_NONBLOCK stays, and changes nothing for a regular file),
// and as a descriptor above the standard streams (with standard output
// closed, a log file opened as descriptor 1 would take the run's output).
// With `create`, a missing file is created: with `permissions` exactly when
// they are not 0, else with 0666 less the umask. -1 on failure, with `error`
// saying why.
int OpenSetFile(const char* path, int access, bool create, unsigned permissions,
                int& error) {
  const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  bool created = false;
  do {
    if (create && permissions != 0) {
      fd = open(path, flags | O_CREAT | O_EXCL, 0600);
      created = fd >= 0;
      if (fd < 0 && errno == EEXIST) fd = open(path, flags);
    } else {
      fd = open(path, flags | (create ? O_CREAT : 0), 0666);
    }
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = WhyNotOpened(path, errno);
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink > 1) {
    error = S_ISREG(status.st_mode) ? kErrorHasOtherNames : kErrorNotRegularFile;
    close(fd);
    return -1;
  }
  // Made 0600 first and opened up only now: never more open than asked.
  if (created && fchmod(fd, static_cast<mode_t>(permissions)) != 0) {
    // The file stays 0600: the lock then works for this user alone.
  }
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  error = moved < 0 ? errno : 0;
  close(fd);
  return moved;
}

// Whether `fd` is still the file that `path` names: one deleted or replaced
// since it was opened is not.
bool NamedBy(int fd, const std::string& path) {
  struct stat opened;
  struct stat named;
  return fstat(fd, &opened) == 0 && StatusOfName(path.c_str(), named) &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Keeps SIGXFSZ from the writes made while it lives. The kernel sends it to
// a thread whose write goes past the process's file-size limit (the write
// is then cut short, or fails with EFBIG), and its default action ends the
// process: a log line would end the run. Blocked in this thread meanwhile,
// when there is a limit at all; TakeBack then takes one that a write raised,
// before it is unblocked. A signal the caller blocks stays the caller's.
//
// The kernel's calls themselves (Linux's), with its own 8-byte signal mask:
// each C library function a plugin imports costs every load of the plugin
// a symbol lookup, for what only a write at a limit needs.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() {
    struct {
      uint64_t current;
      uint64_t maximum;
    } limit;
    if (syscall(SYS_prlimit64, 0, RLIMIT_FSIZE, nullptr, &limit) != 0 ||
        limit.current == ~uint64_t{0}) {
      return;
    }
    held_ = syscall(SYS_rt_sigprocmask, SIG_BLOCK, &kSignal, &previous_, sizeof(kSignal)) == 0;
  }
  ~FileSizeSignalHeld() {
    if (held_) syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous_, nullptr, sizeof(previous_));
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

  // After a write cut short or refused.
  void TakeBack() {
    if (!held_ || (previous_ & kSignal) != 0) return;
    const struct timespec now = {0, 0};
    syscall(SYS_rt_sigtimedwait, &kSignal, nullptr, &now, sizeof(kSignal));
  }

 private:
  static constexpr uint64_t kSignal = uint64_t{1} << (SIGXFSZ - 1);
  bool held_ = false;
  uint64_t previous_ = 0;
};

// The process's id, as the kernel has it (see FileSizeSignalHeld).
int ProcessId() { return static_cast<int>(syscall(SYS_getpid)); }

}  // namespace

CString AbsoluteDirectory(const CString& directory, bool fromProgramFolder) {
  const wchar_t* rest = directory.GetString();
  const wchar_t* const end = rest + directory.GetLength();
  // "\" reads as "/" here: "\x\" is absolute too.
  if (rest != end && (*rest == L'/' || *rest == L'\\')) return directory;
  // The folder as the kernel names it: absolute, with no link and no "..".
  char folder[PATH_MAX];
  const ssize_t read =
      readlink(fromProgramFolder ? "/proc/self/exe" : "/proc/self/cwd", folder, sizeof(folder));
  // Not a path when the folder lies outside this process's root
  // ("(unreachable)/...").
  if (read <= 0 || read >= static_cast<ssize_t>(sizeof(folder)) || folder[0] != '/') {
    return directory;
  }
  size_t length = static_cast<size_t>(read);
  if (fromProgramFolder) {
    while (length > 0 && folder[length - 1] != '/') --length;
  }
  if (length > 0 && folder[length - 1] == '/') --length;  // the root is ""
  // Its leading "..\" and ".\" taken off it: every folder of that name is a
  // real one, so its ".." is the folder before it. Shorter paths cost every
  // opening less.
  const auto separatorAt = [&rest, end](ptrdiff_t at) {
    return end - rest > at && (rest[at] == L'\\' || rest[at] == L'/');
  };
  while (rest != end && rest[0] == L'.') {
    if (end - rest > 1 && rest[1] == L'.' && separatorAt(2)) {
      while (length > 0 && folder[length - 1] != '/') --length;
      if (length > 0) --length;
      rest += 3;
    } else if (separatorAt(1)) {
      rest += 2;
    } else {
      break;
    }
  }
  folder[length++] = '/';  // in place of the separator that followed, or the end
  const size_t restLength = static_cast<size_t>(end - rest);
  // The usual all-ASCII folder, whose bytes are its characters in every
  // locale, in one block: every logger does this as it starts.
  wchar_t block[512];
  const bool fits = length + restLength <= sizeof(block) / sizeof(block[0]);
  size_t ascii = 0;
  for (; fits && ascii < length && static_cast<unsigned char>(folder[ascii]) < 0x80; ++ascii) {
    block[ascii] = static_cast<wchar_t>(folder[ascii]);
  }
  if (fits && ascii == length) {
    std::wmemcpy(block + length, rest, restLength);
    return CString(block, static_cast<int>(length + restLength));
  }
  CString absolute;
  AppendDecoded(folder, length, absolute);
  absolute.Append(rest, static_cast<int>(restLength));
  return absolute;
}

bool LogFileHandle::Open(const CString& path) {
  Close();
  const int fd = OpenSetFile(SystemPath(path).c_str(), O_WRONLY | O_APPEND, true, 0, error_);
  handle_ = fd < 0 ? kClosed : fd;
  return fd >= 0;
}

intptr_t OpenLogFileAt(const char* path) {
  int error = 0;
  return OpenSetFile(path, O_WRONLY | O_APPEND, true, 0, error);
}

void LogFileHandle::Close() {
  if (IsOpen()) close(static_cast<int>(handle_));
  handle_ = kClosed;
}

int64_t LogFileHandle::Length() {
  struct stat status;
  if (!IsOpen() || fstat(static_cast<int>(handle_), &status) != 0) return -1;
  return status.st_nlink == 0 ? kLengthOfDeletedFile : status.st_size;
}

void LogFileHandle::Append(const char* bytes, size_t size) {
  if (IsOpen()) AppendWholeLine(handle_, bytes, size);
}

void AppendWholeLine(intptr_t handle, const char* bytes, size_t size) {
  if (size == 0) return;
  const int fd = static_cast<int>(handle);
  FileSizeSignalHeld signal;
  // O_APPEND puts the write at the end the file has at that moment. Never
  // a second write for the rest of a line: another writer's line could come
  // between the two.
  ssize_t written;
  do {
    written = write(fd, bytes, size);
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(size)) return;
  signal.TakeBack();
  if (written <= 0) return;
  // The start of the line ends the file (the write left the file's offset
  // at its own end): cut it off. A line another writer adds between the
  // check and the cut is lost with it, which only a full device can bring
  // about.
  struct stat status;
  const off_t end = static_cast<off_t>(syscall(SYS_lseek, fd, 0, SEEK_CUR));
  if (end >= written && fstat(fd, &status) == 0 && status.st_size == end &&
      ftruncate(fd, end - written) != 0) {
    // Nothing more to do: the line stays cut.
  }
}

void LogFileHandle::Truncate() {
  if (IsOpen() && ftruncate(static_cast<int>(handle_), 0) != 0) {
    // Nothing to do: the next size check sees the file still full.
  }
}

unsigned LogFileHandle::Permissions() {
  struct stat status;
  if (!IsOpen() || fstat(static_cast<int>(handle_), &status) != 0) return 0;
  return static_cast<unsigned>(status.st_mode) & 0666u;
}

int64_t ModificationTime(const CString& path) {
  struct stat status;
  if (!StatusOfName(SystemPath(path).c_str(), status) || !S_ISREG(status.st_mode)) return -1;
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

unsigned ReadLogSetRecord(const CString& lockPath) {
  return ReadLogSetRecordAt(SystemPath(lockPath).c_str());
}

unsigned ReadLogSetRecordAt(const char* lockPath) {
  int error = 0;
  const int fd = OpenSetFile(lockPath, O_RDONLY, false, 0, error);
  if (fd < 0) return 0;
  char record[kLogSetRecordBytes];
  const ssize_t size = pread(fd, record, sizeof(record), 0);
  close(fd);
  return size > 0 ? ParseLogSetRecord(record, static_cast<size_t>(size)) : 0;
}

bool LogSetLock::Open(const CString& path, unsigned permissions) {
  Close();
  path_ = path;
  permissions_ = permissions;
  const int fd = OpenSetFile(SystemPath(path).c_str(), O_RDWR, true, permissions, error_);
  handle_ = fd < 0 ? kClosed : fd;
  openedBy_ = ProcessId();
  return fd >= 0;
}

void LogSetLock::Close() {
  if (IsOpen()) close(static_cast<int>(handle_));
  handle_ = kClosed;
}

LockResult LogSetLock::TryLock() {
  // A lock file deleted or replaced by another is taken again, a few times
  // at most: one replaced over and over is as good as none.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A forked process shares its parent's open file, and with it the lock:
    // it opens the file again. Closing its descriptor leaves the parent's
    // lock alone.
    if (IsOpen() && openedBy_ != ProcessId()) Close();
    if (!IsOpen() && !Open(path_, permissions_)) return kUnusable;
    const int fd = static_cast<int>(handle_);
    // flock, not fcntl: its lock belongs to this open file, so two loggers
    // of one process exclude each other too, and closing another descriptor
    // of the file does not drop it.
    int result;
    do {
      result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      if (errno == EWOULDBLOCK) return kHeld;
      error_ = errno;
      return kUnusable;
    }
    if (NamedBy(fd, SystemPath(path_))) return kLocked;
    Close();  // drops the lock with the file
  }
  error_ = ESTALE;
  return kUnusable;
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
  FileSizeSignalHeld signal;
  if (IsOpen() && pwrite(static_cast<int>(handle_), record, sizeof(record), 0) !=
                      static_cast<ssize_t>(sizeof(record))) {
    // The next writer reads the old number, whose file is full, or none.
    signal.TakeBack();
  }
}

int Nap(int microseconds) {
  struct timespec pause = {microseconds / 1000000, (microseconds % 1000000) * 1000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  return microseconds;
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

CString ProgramIdentity() {
  char address[2 + 2 * sizeof(void*) + 1];
  std::snprintf(address, sizeof(address), "%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&__executable_start)));
  CString identity;
  const std::string text = LinkTarget("/proc/self/exe") + "[0x" + address + "]";
  AppendDecoded(text.data(), text.size(), identity);
  return identity;
}

CString DescribeError(int error) {
  if (error == kErrorIsLink) return L"a symbolic link, which is not followed";
  if (error == kErrorNotRegularFile) return L"not a regular file";
  if (error == kErrorHasOtherNames) {
    return L"a file with other names (hard links), which is not written";
  }
  CString text;
  const char* reason = std::strerror(error);
  AppendDecoded(reason, std::strlen(reason), text);
  return text;
}

CString SystemFullPath(const CString& path) {
  std::string full = SystemPath(path);
  if (full.empty() || full[0] != '/') full = LinkTarget("/proc/self/cwd") + "/" + full;
  // The deepest of its folders that exists as it resolves, links and ".."
  // included (the system's name for it, read back from /proc), then the
  // rest as given: "/opt/qel/bin/../log/1_x.log" with log/ missing reads
  // "/opt/qel/log/1_x.log".
  for (size_t slash = full.rfind('/'); slash != std::string::npos && slash > 0;
       slash = full.rfind('/', slash - 1)) {
    const int fd = open(full.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    char link[32];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const std::string resolved = LinkTarget(link);
    close(fd);
    if (!resolved.empty()) full = (resolved == "/" ? "" : resolved) + full.substr(slash);
    break;
  }
  CString text;
  AppendDecoded(full.data(), full.size(), text);
  return text;
}

void ShowNotice(const CString& text, bool /*mayShowBox: no boxes here*/) {
  const std::string line = "Log: " + NarrowText(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace log_set
}  // namespace qel
