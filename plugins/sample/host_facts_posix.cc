/*
 * Fills both fact structures from POSIX calls. A failed gethostname, uname or stat leaves its
 * fields at their defaults.
 */
#include "host_facts.h"

#include <qel/text.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <ctime>

HostFacts ReadHostFacts() {
  HostFacts facts;
  char name[HOST_NAME_MAX + 1] = {};
  // The size passed is one less than the zeroed array, so its last element stays NUL even if the
  // name is cut off.
  if (gethostname(name, sizeof(name) - 1) == 0) facts.hostName = CString(name);
  struct utsname system;
  if (uname(&system) == 0) {
    facts.operatingSystem = CString(system.sysname);
    facts.operatingSystem += L" ";
    facts.operatingSystem += CString(system.release);
    facts.operatingSystem += L" ";
    facts.operatingSystem += CString(system.machine);
  }
  facts.processorCount = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  return facts;
}

FileFacts ReadFileFacts(const CString& path) {
  FileFacts facts;
  struct stat status;
  if (stat(qel::ToNativeText(path).c_str(), &status) != 0) return facts;
  facts.exists = true;
  facts.size = static_cast<long long>(status.st_size);
  struct tm local;
  char text[32];
  // strftime returns 0 when the text does not fit and leaves the array unspecified, so it is read
  // only after success.
  if (localtime_r(&status.st_mtime, &local) != nullptr &&
      std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) > 0) {
    facts.modified = CString(text);
  }
  return facts;
}
