// DecoratedOnlyPlugin: its entry points leave the DLL only under their
// decorated __stdcall names ("Initialize@4" and so on), as they do from a
// 32-bit DLL linked without --kill-at. The host looks for the plain names,
// so it must refuse the library without calling it. Built without the SDK:
// nothing here is ever called, and the SDK would export the plain names.
#include <cstdint>

#define DECORATED_EXPORT extern "C" __declspec(dllexport)

DECORATED_EXPORT void __stdcall Initialize(std::intptr_t) {}
DECORATED_EXPORT int __stdcall RequestService(std::intptr_t) { return 0; }
DECORATED_EXPORT void __stdcall Release(std::intptr_t) {}
