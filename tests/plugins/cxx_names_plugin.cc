// CxxNamesPlugin: its entry points are exported, but without extern "C":
// under their C++ names (_Z10Initialize7CString and so on), which the
// program does not look up. Nothing here is ever called, so it does without
// the SDK.
class CString;

#if defined(_WIN32)
#define CXX_EXPORT __declspec(dllexport)
#else
#define CXX_EXPORT __attribute__((visibility("default")))
#endif

CXX_EXPORT void Initialize(CString*) {}
CXX_EXPORT int RequestService(CString&) { return 0; }
CXX_EXPORT void Release(CString*) {}
