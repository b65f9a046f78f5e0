// Advice for a plugin that was not called because of how its path was made.
#ifndef QEL_SERVICE_PLUGIN_NAME_HINT_H_
#define QEL_SERVICE_PLUGIN_NAME_HINT_H_

#include <qel/cstring.h>

// The plugin path is the -w value `workingDirectory` followed by
// `pluginName`, as they stand, so a plugin name that is an absolute path
// (/opt/plugins/P.so) gives a path that is not it (.//opt/plugins/P.so).
// When that made the load fail (no file at the joined path, while the name
// itself is a file), the hint to give the name's folder with -w; else empty.
CString AbsolutePluginNameHint(const CString& workingDirectory, const CString& pluginName);

#endif  // QEL_SERVICE_PLUGIN_NAME_HINT_H_
