/*
** What the runtime's memory service can tell about the blocks it handed
** out: the count and bytes of blocks not yet freed, and how many frees it
** refused.  Tests use it to see
** that a piece of code gives back what it took.
*/
#ifndef ZX_RUNTIME_IO_MEMORY_H
#define ZX_RUNTIME_IO_MEMORY_H

#include <cstddef>

namespace zx::rt {

size_t liveBlockCount();  // blocks allocated and not yet freed
size_t liveBlockBytes();  // their sizes added up
size_t badFreeCount();    // frees refused: addresses the service did not hand out

}  // namespace zx::rt

#endif
