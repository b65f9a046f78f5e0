// The ELF loader of this host as the load model sees it. The places it
// searches by default and the values of $LIB and $PLATFORM are the loader's
// own, as its --list-diagnostics prints them (no library is loaded for
// that); its hardware subfolders are those of the search path it prints
// while it lists this program's libraries (none of their code runs); the
// library cache is read from /etc/ld.so.cache; LD_LIBRARY_PATH and the
// preloads (LD_PRELOAD, /etc/ld.so.preload) are split as the loader splits
// them.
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

#include "library_file/load_set.h"
#include "library_file/loader.h"
#include "platform/files.h"

extern char** environ;

namespace qel {
namespace library_file {

namespace {

// How long the loader may take to describe itself, and the longest line
// of its description that is read.
constexpr int kLoaderMilliseconds = 5000;
constexpr size_t kMaxLoaderLine = 64 * 1024;
// A folder that does not exist, which the loader is asked to search.
constexpr char kProbeFolder[] = "/nonexistent/qel-loader-probe";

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

// Runs the loader `interpreter` with `arguments` and `environment`, and
// gives each line it writes on `stream` (1 or 2) to `take`, whatever their
// number; lines longer than kMaxLoaderLine are left out. False, with
// `reason`, when it cannot be run or has not ended within
// kLoaderMilliseconds.
template <typename Take>
bool RunLoader(const std::string& interpreter, std::vector<std::string> arguments,
               std::vector<std::string> environment, int stream, Take take, std::string& reason) {
  int ends[2];
  if (interpreter.empty()) {
    reason = "the program names no loader";
    return false;
  }
  if (pipe2(ends, O_CLOEXEC) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 3 - stream, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], stream);
  arguments.insert(arguments.begin(), interpreter);
  std::vector<char*> argv, envp;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  for (std::string& variable : environment) envp.push_back(&variable[0]);
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, interpreter.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  bool ended = false;
  if (spawned != 0) {
    reason = std::strerror(spawned);
  } else {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buffer[4096];
    std::string line;
    bool too_long = false;
    for (;;) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long elapsed =
          (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      struct pollfd ready = {ends[0], POLLIN, 0};
      const int polled = elapsed >= kLoaderMilliseconds
                             ? 0
                             : poll(&ready, 1, static_cast<int>(kLoaderMilliseconds - elapsed));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) {
        reason = "it did not answer within " + std::to_string(kLoaderMilliseconds / 1000) + " s";
        break;
      }
      const ssize_t count = read(ends[0], buffer, sizeof(buffer));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        ended = true;
        break;
      }
      for (ssize_t i = 0; i < count; ++i) {
        if (buffer[i] == '\n') {
          if (!too_long) take(line);
          line.clear();
          too_long = false;
        } else if (line.size() < kMaxLoaderLine) {
          line += buffer[i];
        } else {
          too_long = true;
        }
      }
    }
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(ends[0]);
  return ended;
}

// This process's environment without the variables named in `without`
// (each "NAME="), and with `with` added.
std::vector<std::string> Environment(const std::vector<std::string>& without,
                                     const std::vector<std::string>& with) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    bool left_out = false;
    for (const std::string& name : without)
      left_out = left_out || text.substr(0, name.size()) == name;
    if (!left_out) environment.emplace_back(text);
  }
  environment.insert(environment.end(), with.begin(), with.end());
  return environment;
}

// The value of a `key="..."` or `key[index]="..."` line of the loader's
// diagnostics, if the line is one.
bool Value(std::string_view line, const std::string& key, std::string& value) {
  if (line.substr(0, key.size()) != key) return false;
  std::string_view rest = line.substr(key.size());
  if (!rest.empty() && rest[0] == '[')
    rest.remove_prefix(std::min(rest.find(']') + 1, rest.size()));
  if (rest.size() >= 3 && rest[0] == '=' && rest[1] == '"' && rest.back() == '"') {
    value = std::string(rest.substr(2, rest.size() - 3));
  } else if (!rest.empty() && rest[0] == '=') {
    value = std::string(rest.substr(1));
  } else {
    return false;
  }
  return true;
}

// The subfolders the loader searches in each folder before the folder
// itself, in its order (glibc-hwcaps/x86-64-v3, ..., and in glibc before
// 2.37 the older tls/, haswell/, x86_64/ and their combinations): the
// search path it prints for LD_LIBRARY_PATH set to a folder that does not
// exist, while it lists the libraries of `program` (no code of it runs).
bool ProbeSubfolders(const std::string& interpreter, const std::string& program,
                     std::vector<std::string>& subfolders, std::string& reason) {
  const std::string probe = kProbeFolder;
  std::string search_path;
  const auto take = [&](const std::string& line) {
    const size_t start = line.find("search path=");
    const size_t end = line.rfind("(LD_LIBRARY_PATH)");
    if (search_path.empty() && start != std::string::npos && end != std::string::npos) {
      search_path = line.substr(start + 12, end - start - 12);
      while (!search_path.empty() && (search_path.back() == '\t' || search_path.back() == ' ')) {
        search_path.pop_back();
      }
    }
  };
  // Nothing else the environment asks of the loader: no preloads or audit
  // libraries (their code would run), no trace to a file.
  const std::vector<std::string> environment =
      Environment({"LD_LIBRARY_PATH=", "LD_PRELOAD=", "LD_AUDIT=", "LD_DEBUG=", "LD_DEBUG_OUTPUT=",
                   "LD_PROFILE=", "LD_TRACE_", "LD_VERBOSE=", "LD_WARN=", "LD_BIND_NOW="},
                  {"LD_LIBRARY_PATH=" + probe, "LD_DEBUG=libs"});
  RunLoader(interpreter, {"--list", program}, environment, 2, take, reason);
  if (search_path.empty()) {
    if (reason.empty()) reason = "it printed no search path";
    return false;
  }
  for (const std::string& folder : SplitSearchPath(search_path, ":")) {
    if (folder.size() > probe.size() + 1 && folder.compare(0, probe.size() + 1, probe + "/") == 0) {
      subfolders.push_back(folder.substr(probe.size() + 1));
    }
  }
  return true;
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
  const std::string self = platform::ExecutablePath();
  const std::string program = platform::JoinPath(platform::ParentPath(self), "QelRunPluginService");
  loader.program = platform::KindOfFile(program) == platform::FileKind::kFile ? program : self;
  if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
    loader.library_path = SplitSearchPath(path, ":;");
  }
  loader.cache = ReadLibraryCache(loader.machine);
  // The loader splits both lists at blanks and colons and skips empty names.
  const auto add_preloads = [&](const std::string& list, const char* separators) {
    for (std::string& name : SplitSearchPath(list, separators)) {
      if (!name.empty()) loader.preload.push_back(std::move(name));
    }
  };
  if (const char* preload = std::getenv("LD_PRELOAD")) add_preloads(preload, " :");
  std::string preload_file;
  if (platform::ReadFileBytes("/etc/ld.so.preload", size_t{1} << 20, preload_file)) {
    add_preloads(preload_file, " \t\n:");
  }

  // The program's interpreter: the loader asked below.
  LibraryFile file;
  std::string reason;
  ReadLibraryAt(loader.program, file, reason);
  const std::string interpreter = file.interpreter;
  // The loader's own account of its default folders, $LIB, $PLATFORM and
  // hardware subfolders, as it prints it (--list-diagnostics, which loads
  // nothing); of its many lines (one per environment variable, say) only
  // these are kept.
  std::string lib, platform_name, subdirs, active, value, why_not;
  const auto take = [&](const std::string& line) {
    if (Value(line, "path.system_dirs", value)) {
      if (value.size() > 1 && value.back() == '/') value.pop_back();
      loader.system_folders.push_back(value);
    }
    if (Value(line, "dl_dst_lib", value)) lib = value;
    if (Value(line, "dl_platform", value)) platform_name = value;
    if (Value(line, "dl_hwcaps_subdirs", value)) subdirs = value;
    if (Value(line, "dl_hwcaps_subdirs_active", value)) active = value;
  };
  if (!RunLoader(interpreter, {"--list-diagnostics"}, Environment({}, {}), 1, take, why_not) ||
      loader.system_folders.empty()) {
    if (why_not.empty()) why_not = "it named no default folders";
    loader.system_folders = {"/lib", "/usr/lib"};  // ld.so(8)
    loader.guessed = "the loader's own description of its search could not be had (" + why_not +
                     "): its default folders are taken as /lib and /usr/lib, $LIB as lib";
  }
  loader.lib_token = lib.empty() ? "lib" : lib;
  loader.platform_token = platform_name;
  std::string probe_failure;
  if (!ProbeSubfolders(interpreter, self, loader.hwcaps_subfolders, probe_failure)) {
    // The active subfolders are the last ones of the list: the bits of the
    // mask count from its end.
    const unsigned long mask = std::strtoul(active.c_str(), nullptr, 0);
    const std::vector<std::string> names = SplitSearchPath(subdirs, ":");
    for (size_t i = 0; i < names.size(); ++i) {
      if ((mask >> (names.size() - 1 - i)) & 1)
        loader.hwcaps_subfolders.push_back("glibc-hwcaps/" + names[i]);
    }
    if (loader.guessed.empty()) {
      loader.guessed = "the loader's list of hardware subfolders could not be had (" +
                       probe_failure + "): only its glibc-hwcaps subfolders are searched";
    }
  }
  return loader;
}

}  // namespace library_file
}  // namespace qel
