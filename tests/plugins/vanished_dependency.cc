// The DLL that MissingDependencyPlugin imports from; it is built into a
// folder of its own, where loading the plugin never finds it.
extern "C" __declspec(dllexport) int QelVanishedFunction() { return 0; }
