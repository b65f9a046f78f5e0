// OtherWordSizePlugin: a complete plugin built for the other Windows word
// size (a 64-bit DLL for the 32-bit program, and the reverse). Every entry
// point is there, yet the program cannot load the library at all. It never
// runs, so it needs nothing but the three exports.
#include <cstdint>

#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#if defined(_WIN64)
#define PLUGIN_CALL
#else
#define PLUGIN_CALL __stdcall
#endif

PLUGIN_EXPORT void PLUGIN_CALL Initialize(std::intptr_t) {}
PLUGIN_EXPORT int PLUGIN_CALL RequestService(std::intptr_t) { return 0; }
PLUGIN_EXPORT void PLUGIN_CALL Release(std::intptr_t) {}
