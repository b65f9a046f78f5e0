// The POSIX side of a log set: descriptors opened with O_APPEND, flock on
// the lock file, the time stamp from localtime_r.
#include "sdk/log/log_set.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "sdk/text_internal.h"

// The start of the executable's image, as the GNU linkers define it. Weak:
// only executables define it, and a plugin linking this code must still load
// (there it reads as address 0).
extern "C" char __executable_start __attribute__((weak));

namespace qel {
namespace log_set {

namespace {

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

std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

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

void ReportLogOpenFailure(const CString& file_path) {
  char address[2 + 2 * sizeof(void*) + 1];
  std::snprintf(address, sizeof(address), "%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&__executable_start)));
  const std::string line = "Log: Unable to open Log file for writing [" + NarrowText(file_path) +
                           "] by (" + ExecutablePath() + "[0x" + address + "])\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace log_set
}  // namespace qel
