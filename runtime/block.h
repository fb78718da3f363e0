/*
** The common head of every block payload (type 6 values).  The values
** service counts references through it and, when the last one goes, calls
** destroy, which the unit that made the block supplies.
*/
#ifndef ZX_RUNTIME_BLOCK_H
#define ZX_RUNTIME_BLOCK_H

#include <stdint.h>

namespace zx::rt {

struct HostBlock {
  int32_t refs;                       // references held by Items
  void (*destroy)(HostBlock* block);  // frees the whole block
};

}  // namespace zx::rt

#endif
