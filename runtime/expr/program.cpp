/*
** Life of compiled programs and of the block payloads that carry them.
*/
#include "runtime/expr/program.h"

#include <type_traits>

namespace zx::rt::expr {

namespace {

// Ties a program's life to the reference-counted block carrying it: newBlock takes ownership,
// destroyBlock ends it, and programOf recognises such blocks by their destroy pointer.
static_assert(std::is_standard_layout_v<CompiledBlock>,
              "the payload must start with its HostBlock");

void destroyBlock(HostBlock* head) {
  CompiledBlock* block = reinterpret_cast<CompiledBlock*>(head);
  // Runs ~Program on return, after the block is deleted, which releases the node values.
  std::unique_ptr<Program> program(block->program);
  delete block;
}

}  // namespace

Program::~Program() {
  const HostServices* hs = HostServicesGet();
  for (Node& n : nodes) hs->releaseValue(&n.val);
}

CompiledBlock* newBlock(std::unique_ptr<Program> program) {
  CompiledBlock* block = new CompiledBlock;
  block->head.refs = 1;
  block->head.destroy = destroyBlock;
  block->program = program.release();
  return block;
}

Program* programOf(const Item* block) {
  if (!block || block->type != ITEM_BLOCK || !block->v.p) return nullptr;
  const HostBlock* head = static_cast<const HostBlock*>(block->v.p);
  // A type 6 payload with another destroy function has a different layout, so the cast below would
  // misread it.
  if (head->destroy != destroyBlock) return nullptr;
  return reinterpret_cast<const CompiledBlock*>(head)->program;
}

}  // namespace zx::rt::expr
