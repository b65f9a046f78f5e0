// Needs a function no library defines, but weakly: it loads, and calls the
// function only where it exists.
#include <qel/plugin.h>

extern "C" __attribute__((weak)) int qel_test_weak_symbol_defined_nowhere();
QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}
QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString&) {
  return qel_test_weak_symbol_defined_nowhere != nullptr ? qel_test_weak_symbol_defined_nowhere()
                                                         : 0;
}
QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}
