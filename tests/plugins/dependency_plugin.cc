// A complete plugin that calls a function of another library, so that it
// loads only where the loader finds that library. Echo: the response is the
// request.
#include <qel/plugin.h>

extern "C" int QelDependencyFunction();

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString&) { return QelDependencyFunction(); }

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}
