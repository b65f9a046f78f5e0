// A dynamic loader as the load model sees it: the files it takes and the
// places it searches, in its own order. The host's loader is described by
// host_loader_posix.cc or host_loader_win32.cc, from the loader itself where
// it tells (the ELF loader's --list-diagnostics), else from the system.
#ifndef QEL_LIBRARY_FILE_LOADER_H_
#define QEL_LIBRARY_FILE_LOADER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "library_file/library_file.h"

namespace qel {
namespace library_file {

// Paths are texts as platform/files.h takes them: UTF-8 on Windows, the
// system's bytes on POSIX.
struct Loader {
  Format format = Format::kElf;
  int bits = 0;
  uint32_t machine = 0;
  // Whether the system's places below are this machine's own: false when a
  // library of another platform is read, whose system libraries are not here.
  bool knows_system = false;
  // The program that loads the plugin: its libraries make the global scope
  // and are taken by name without a search; its RPATH serves the plugin's
  // needs. Empty: none is modelled.
  std::string program;

  // ELF: LD_LIBRARY_PATH as the loader splits it (an empty entry is the
  // current folder; an empty variable is none); the library cache as name,
  // file; the default folders; the subfolders searched first in each folder
  // (glibc-hwcaps/x86-64-v3, ...); and the values of $LIB and $PLATFORM.
  std::vector<std::string> library_path;
  std::vector<std::pair<std::string, std::string>> cache;
  std::vector<std::string> system_folders;
  std::vector<std::string> hwcaps_subfolders;
  std::string lib_token;
  std::string platform_token;
  // ELF: the libraries loaded before the program's own needs, which join
  // the global scope: LD_PRELOAD's, then /etc/ld.so.preload's, as named.
  std::vector<std::string> preload;

  // ELF: GNU OS ABI versions below this one are taken (glibc's
  // LIBC_ABI_MAX, which no loader prints: 4 in glibc 2.36).
  int gnu_abi_versions = 4;

  // What the model keeps of the files of one load, at most: past it a
  // library is not read and the load is not checked.
  uint64_t max_kept_bytes = uint64_t{256} << 20;
  // Why the system's places above are a guess rather than the loader's own
  // account ("the loader's own description could not be had: ..."); empty
  // when they are its own.
  std::string guessed;

  // PE: the system folder as the program names it (System32, which a
  // 32-bit program on a 64-bit Windows reads as SysWOW64), the 16-bit
  // system folder, the Windows folder; then the current folder and PATH.
  std::vector<std::string> later_folders;
};

// This host's loader, read from the system (and the environment) on each call.
Loader HostLoader();

// A loader for `format`, `bits` and `machine` of which nothing of the system
// is known: only the places a library names itself are searched.
Loader ForeignLoader(Format format, int bits, uint32_t machine);

// Splits a search path at its separators (":" and ";" for LD_LIBRARY_PATH,
// ":" for RUNPATH and RPATH), an empty entry standing for the current folder.
std::vector<std::string> SplitSearchPath(const std::string& value, const char* separators);

}  // namespace library_file
}  // namespace qel

#endif  // QEL_LIBRARY_FILE_LOADER_H_
