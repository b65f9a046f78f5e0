// MissingDependencyPlugin: a complete plugin that imports a function from
// another DLL, which lies where the loader never looks. Loading it fails
// for the missing dependency; the program must report that, not wait on a
// system error box.
#include <qel/plugin.h>

extern "C" __declspec(dllimport) int QelVanishedFunction();

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString&) { return QelVanishedFunction(); }

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}
