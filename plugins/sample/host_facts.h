// What the sample plugin reports about the machine and its files; one
// implementation per platform.
#ifndef QEL_PLUGINS_SAMPLE_HOST_FACTS_H_
#define QEL_PLUGINS_SAMPLE_HOST_FACTS_H_

#include <qel/cstring.h>

struct HostFacts {
  CString hostName;
  CString operatingSystem;  // name, release and processor architecture
  int processorCount = 0;
};

struct FileFacts {
  bool exists = false;
  long long size = 0;
  CString modified;  // local time, "YYYY-MM-DD HH:MM:SS"
};

HostFacts ReadHostFacts();
// `path` relative to the working directory, which the host sets to its own
// executable's folder. Windows finds the file by its wide name, never through
// the ANSI code page, which would replace characters it lacks by look-alikes.
FileFacts ReadFileFacts(const CString& path);

#endif  // QEL_PLUGINS_SAMPLE_HOST_FACTS_H_
