#include "platform/heap.h"

namespace orlen {

// Nothing to set: the Windows heap hands blocks of about a megabyte and more
// straight to and from the system's virtual memory, so a freed large block
// goes back at once already.
void ReturnLargeBlocksAtOnce() {}

}  // namespace orlen
