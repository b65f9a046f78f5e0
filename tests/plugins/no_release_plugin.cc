// NoReleasePlugin: lacks the Release entry point, so the host must refuse to
// call it at all. Initialize records its call (RECORD=<file> in the request)
// so that a test can tell that it never ran.
#include <qel/plugin.h>

#include "record.h"

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString request) {
  char path[4096];
  if (qel_test::FindRecordPath(request, path)) qel_test::AppendRecord(path, "Initialize", request);
}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString&) { return 0; }
