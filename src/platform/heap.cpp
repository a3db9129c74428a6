#include "platform/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv::platform {

void set_heap_policy() {
#if defined(__GLIBC__)
  // Setting the bound also stops glibc moving it and its top-trim bound.
  mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
#endif
}

void trim_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace qv::platform
