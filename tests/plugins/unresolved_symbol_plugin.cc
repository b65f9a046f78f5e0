// UnresolvedSymbolPlugin: exports all three entry points but needs a symbol
// that no library defines, so loading it with every symbol bound at once
// fails.
#include <qel/plugin.h>

extern "C" int qel_test_symbol_defined_nowhere();

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString&) {
  return qel_test_symbol_defined_nowhere();
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}
