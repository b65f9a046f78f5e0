// A position-independent executable that exports the three entry points:
// the loader refuses to load an executable as a library, whatever it exports.
#include <qel/plugin.h>

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}
QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString&) { return 0; }
QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}

int main() { return 0; }
