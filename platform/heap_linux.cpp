#include "platform/heap.h"

#include <malloc.h>

namespace orlen {

void ReturnLargeBlocksAtOnce() {
  // A fixed threshold: glibc's own rises to the size of the largest block
  // freed, and the blocks below it then stay in the heap after use.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace orlen
