// The file operations of platform/files.h on POSIX: what a path names, a
// folder's entries, and files read in parts. Apart from the path texts
// (files_posix.cc), which the program uses without these.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace qel {
namespace platform {

FileKind KindOfFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return FileKind::kMissing;
  if (S_ISREG(status.st_mode)) return FileKind::kFile;
  return S_ISDIR(status.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  const bool listed = errno == 0;
  closedir(dir);
  return listed;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool ReadFileBytes(const std::string& path, size_t max_size, std::string& bytes) {
  // Not blocking: a FIFO of that name would otherwise wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status;
  bool read_all = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                  static_cast<unsigned long long>(status.st_size) <= max_size;
  if (read_all) {
    bytes.resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t count = read(fd, &bytes[done], bytes.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        read_all = count == 0;  // the file grew shorter since: what it holds now
        break;
      }
      done += static_cast<size_t>(count);
    }
    bytes.resize(done);
  }
  close(fd);
  return read_all;
}

ReadOnlyFile::Status ReadOnlyFile::Open(const std::string& path) {
  Close();
  error_.clear();
  // Not blocking: a FIFO would otherwise wait for a writer. A special file is
  // opened only to be told apart, never read.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // As the dynamic loader tells them apart: it searches on past a name
    // that is not there or not readable, and stops at any other failure.
    if (errno == ENOENT) return Status::kMissing;
    if (errno == EACCES) return Status::kNoAccess;
    error_ = std::strerror(errno);
    return Status::kCannotOpen;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    close(fd);
    return Status::kCannotOpen;
  }
  identity_ = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  if (!S_ISREG(status.st_mode)) {
    kind_ = S_ISDIR(status.st_mode) ? FileKind::kFolder : FileKind::kOther;
    close(fd);
    return Status::kNotRegular;
  }
  kind_ = FileKind::kFile;
  size_ = static_cast<uint64_t>(status.st_size);
  handle_ = fd;
  return Status::kOpened;
}

void ReadOnlyFile::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, size_t length, char* out) {
  if (handle_ < 0 || offset > size_ || length > size_ - offset) return false;
  size_t done = 0;
  while (done < length) {
    const ssize_t count = pread(static_cast<int>(handle_), out + done, length - done,
                                static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;  // an error, or the file grew shorter since
    done += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace platform
}  // namespace qel
