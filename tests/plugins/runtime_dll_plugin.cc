// A DLL linked with MinGW's runtime as DLLs (libstdc++-6.dll, libgcc_s_*.dll)
// rather than statically: in the 32-bit build an exception it throws ends
// in terminate. QelCheckPlugin warns of it.
#include <stdexcept>

extern "C" __declspec(dllexport) int QelRuntimeFunction(int value) {
  try {
    if (value > 0) throw std::runtime_error("thrown");
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}
