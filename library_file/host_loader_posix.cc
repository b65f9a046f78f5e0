// The ELF loader of this host as the load model sees it. The places it
// searches by default, its hardware subfolders and the values of $LIB and
// $PLATFORM are the loader's own, as its --list-diagnostics prints them
// (no library is loaded for that); the library cache is read from
// /etc/ld.so.cache; LD_LIBRARY_PATH is split as the loader splits it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library_file/loader.h"
#include "platform/files.h"

extern char** environ;

namespace qel {
namespace library_file {

namespace {

// What the loader's diagnostics may print, and how long it may take.
constexpr size_t kMaxDiagnostics = size_t{1} << 20;
constexpr int kDiagnosticsMilliseconds = 5000;

// The names and files of /etc/ld.so.cache (glibc's "glibc-ld.so.cache1.1")
// that this machine's loader takes.
std::vector<std::pair<std::string, std::string>> ReadLibraryCache(uint32_t machine) {
  std::vector<std::pair<std::string, std::string>> cache;
  std::string bytes;
  if (!platform::ReadFileBytes("/etc/ld.so.cache", size_t{64} << 20, bytes)) return cache;
  constexpr std::string_view kMagic = "glibc-ld.so.cache1.1";
  const size_t start = bytes.find(kMagic);
  constexpr size_t kHeader = 48, kEntry = 24;
  if (start == std::string::npos || bytes.size() - start < kHeader) return cache;
  const auto word = [&](size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return static_cast<size_t>(value);
  };
  // The cache's flags name the kind of each library: ELF for glibc 2 (3) of
  // an architecture (the second byte: 3 for x86-64, 10 for AArch64, 0 for
  // the 32-bit x86 ones).
  const uint32_t architecture = machine == kElfX86_64    ? 0x0300
                                : machine == kElfAArch64 ? 0x0a00
                                                         : 0;
  const size_t count = word(start + 20);
  if (count > (bytes.size() - start - kHeader) / kEntry) return cache;
  const auto text = [&](size_t offset) {
    if (offset >= bytes.size() - start) return std::string();
    return std::string(bytes.c_str() + start + offset);
  };
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = start + kHeader + i * kEntry;
    const uint32_t flags = static_cast<uint32_t>(word(entry));
    if ((flags & 0xff) != 3 || (flags & 0xff00) != architecture) continue;
    const std::string name = text(word(entry + 4));
    const std::string file = text(word(entry + 8));
    if (!name.empty() && !file.empty()) cache.emplace_back(name, file);
  }
  return cache;
}

// The loader's own diagnostics: `interpreter --list-diagnostics`, at most
// kMaxDiagnostics bytes within kDiagnosticsMilliseconds; empty on failure.
std::string LoaderDiagnostics(const std::string& interpreter) {
  int ends[2];
  if (interpreter.empty() || pipe2(ends, O_CLOEXEC) != 0) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = interpreter;
  std::string option = "--list-diagnostics";
  char* argv[] = {&program[0], &option[0], nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  std::string output;
  if (spawned == 0) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buffer[4096];
    for (;;) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long elapsed =
          (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      struct pollfd ready = {ends[0], POLLIN, 0};
      if (elapsed >= kDiagnosticsMilliseconds ||
          poll(&ready, 1, static_cast<int>(kDiagnosticsMilliseconds - elapsed)) <= 0) {
        if (errno == EINTR) continue;
        output.clear();
        break;
      }
      const ssize_t count = read(ends[0], buffer, sizeof(buffer));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      if (output.size() + static_cast<size_t>(count) > kMaxDiagnostics) {
        output.clear();
        break;
      }
      output.append(buffer, static_cast<size_t>(count));
    }
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(ends[0]);
  return output;
}

// The quoted value of `key="..."` lines of the diagnostics.
std::vector<std::string> Values(const std::string& diagnostics, const std::string& key) {
  std::vector<std::string> values;
  for (size_t at = 0; at < diagnostics.size();) {
    size_t end = diagnostics.find('\n', at);
    if (end == std::string::npos) end = diagnostics.size();
    const std::string_view line(diagnostics.data() + at, end - at);
    at = end + 1;
    if (line.substr(0, key.size()) != key) continue;
    std::string_view rest = line.substr(key.size());
    if (!rest.empty() && rest[0] == '[')
      rest.remove_prefix(std::min(rest.find(']') + 1, rest.size()));
    if (rest.size() >= 3 && rest[0] == '=' && rest[1] == '"' && rest.back() == '"') {
      values.emplace_back(rest.substr(2, rest.size() - 3));
    } else if (!rest.empty() && rest[0] == '=') {
      values.emplace_back(rest.substr(1));
    }
  }
  return values;
}

std::string ExecutablePath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

Loader HostLoader() {
  Loader loader;
  loader.format = Format::kElf;
  loader.bits = static_cast<int>(sizeof(void*) * 8);
#if defined(__x86_64__)
  loader.machine = kElfX86_64;
#elif defined(__i386__)
  loader.machine = kElfX86;
#elif defined(__aarch64__)
  loader.machine = kElfAArch64;
#else
#error "name this machine's ELF machine code"
#endif
  loader.knows_system = true;
  // The program lies beside QelCheckPlugin; where it does not, this program
  // stands in for it, built the same way.
  const std::string self = ExecutablePath();
  const std::string program = platform::JoinPath(platform::ParentPath(self), "QelRunPluginService");
  loader.program = platform::KindOfFile(program) == platform::FileKind::kFile ? program : self;
  if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
    loader.library_path = SplitSearchPath(path, ":;");
  }
  loader.cache = ReadLibraryCache(loader.machine);

  LibraryFile file;
  std::string reason;
  platform::ReadOnlyFile executable;
  std::string interpreter;
  if (executable.Open(loader.program) == platform::ReadOnlyFile::Status::kOpened) {
    struct Source : ByteSource {
      explicit Source(platform::ReadOnlyFile& file) : file_(file) {}
      uint64_t size() const override { return file_.size(); }
      bool Read(uint64_t offset, size_t length, char* out) override {
        return file_.ReadAt(offset, length, out);
      }
      platform::ReadOnlyFile& file_;
    } source(executable);
    ReadLibraryFile(source, file, reason);
    interpreter = file.interpreter;
  }
  const std::string diagnostics = LoaderDiagnostics(interpreter);
  for (std::string folder : Values(diagnostics, "path.system_dirs")) {
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    loader.system_folders.push_back(folder);
  }
  if (loader.system_folders.empty()) loader.system_folders = {"/lib", "/usr/lib"};  // ld.so(8)
  const std::vector<std::string> lib = Values(diagnostics, "dl_dst_lib");
  loader.lib_token = lib.empty() ? "lib" : lib.front();
  const std::vector<std::string> platform_name = Values(diagnostics, "dl_platform");
  if (!platform_name.empty()) loader.platform_token = platform_name.front();
  // The active subfolders are the last ones of the list: the bits of the
  // mask count from its end.
  const std::vector<std::string> subdirs = Values(diagnostics, "dl_hwcaps_subdirs");
  const std::vector<std::string> active = Values(diagnostics, "dl_hwcaps_subdirs_active");
  if (!subdirs.empty() && !active.empty()) {
    const unsigned long mask = std::strtoul(active.front().c_str(), nullptr, 0);
    const std::vector<std::string> names = SplitSearchPath(subdirs.front(), ":");
    for (size_t i = 0; i < names.size(); ++i) {
      if ((mask >> (names.size() - 1 - i)) & 1)
        loader.hwcaps_subfolders.push_back("glibc-hwcaps/" + names[i]);
    }
  }
  return loader;
}

}  // namespace library_file
}  // namespace qel
