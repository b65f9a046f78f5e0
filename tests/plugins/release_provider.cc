// QelReleaseProvider: a library that DependencyReleasePlugin depends on. It
// exports a function named Release, which is not that plugin's entry point:
// the host must never call it, and the process ends if it does.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void Release(void*) { std::abort(); }
