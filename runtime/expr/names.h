/*
** Names the program using the expression language gives it: its memory
** variables and functions of its own (the shell's user functions).  The
** compiler asks for them after its own names (a field of the work area
** wins over a variable, a library function over a user function), and the
** evaluator fetches a variable's value or calls the function each time
** the node is evaluated.
**
** A user function runs a part of the program, which may change tables, so
** it counts as a function with effects (blockEffect names it: an index key
** or tag condition that calls it is refused), and it runs only in an
** evaluation the program asked for itself (DirectEvaluation below): a
** filter, a relation or a condition the driver evaluates while it moves
** refuses it, since the program's work could move the very table the
** driver is moving.
*/
#ifndef ZX_RUNTIME_EXPR_NAMES_H
#define ZX_RUNTIME_EXPR_NAMES_H

#include <functional>
#include <memory>
#include <string>

#include "host/host.h"

namespace zx::rt::expr {

struct Names {
  // Whether a variable of that upper-case name exists now.
  std::function<bool(const std::string& name)> isVariable;
  // Its value into *value (released first), texts as lpa holds them; false
  // with *error saying why when there is none now.
  std::function<bool(WorkArea* lpa, const std::string& name, Item* value, std::string* error)> variable;
  // Whether the program has a function of that upper-case name.
  std::function<bool(const std::string& name)> isFunction;
  // Calls it with count arguments; the value into *result (released first).
  // false with *error saying why when it fails.
  std::function<bool(WorkArea* lpa, const std::string& name, const Item* const* args, int count, Item* result,
                     std::string* error)>
      call;
};

// The names in use from now on; nullptr for none.  Blocks compiled before
// keep the variables and functions they found.
void setNames(std::shared_ptr<const Names> names);
std::shared_ptr<const Names> names();

// Marks the evaluation of block in this thread as one the program asked
// for itself, for as long as it lives: user functions may run in it.
class DirectEvaluation {
 public:
  explicit DirectEvaluation(const Item* block);
  ~DirectEvaluation();
  DirectEvaluation(const DirectEvaluation&) = delete;
  DirectEvaluation& operator=(const DirectEvaluation&) = delete;

 private:
  const void* outer_;  // the program marked before, put back at the end
};

// Whether the block's program is the one marked in this thread.
bool isDirect(const void* program);

}  // namespace zx::rt::expr

#endif
