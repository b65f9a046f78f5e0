// QelVersioned as a release that keeps its function only under a version
// that is not the default (QelDependencyFunction@QEL_V1, as `.symver` leaves
// an old one behind). Its map says whether QEL_V1 is the library's first
// version or comes after another.
extern "C" __attribute__((visibility("default"))) int QelKeptDefinition() { return 0; }
__asm__(".symver QelKeptDefinition,QelDependencyFunction@QEL_V1");
