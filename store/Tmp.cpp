/*
 * Allocates four bytes through OvMalloc, frees them at once and returns 1.
 */
#include "store/Alloc.h"
int OvPlaceholder() { void* p = OvMalloc(4); OvFree(p); return 1; }
