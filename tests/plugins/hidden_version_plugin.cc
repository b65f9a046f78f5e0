// Exports Initialize only under a non-default version (Initialize@QEL_OLD,
// as a library keeps an old symbol for old callers): a lookup by the plain
// name, as the program's, does not find it.
#include <qel/plugin.h>

extern "C" __attribute__((visibility("default"))) void QEL_PLUGIN_CALL OldInitialize(CString) {}
__asm__(".symver OldInitialize, Initialize@QEL_OLD");
QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString&) { return 0; }
QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}
