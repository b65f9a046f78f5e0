// A library that test plugins depend on. It defines QEL_DEPENDENCY_FUNCTION
// and, when QEL_DEPENDENCY_CALLS is defined, calls that function of a
// library of its own: a chain of dependencies, one library per link.
#if defined(_WIN32)
#define DEPENDENCY_EXPORT extern "C" __declspec(dllexport)
#else
#define DEPENDENCY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(QEL_DEPENDENCY_CALLS)
extern "C" int QEL_DEPENDENCY_CALLS();
DEPENDENCY_EXPORT int QEL_DEPENDENCY_FUNCTION() { return QEL_DEPENDENCY_CALLS(); }
#else
DEPENDENCY_EXPORT int QEL_DEPENDENCY_FUNCTION() { return 0; }
#endif
