/*
** The names the program gives the expression language, and the mark of
** the evaluation it asked for itself.
*/
#include "runtime/expr/names.h"

#include <mutex>

#include "runtime/expr/program.h"

namespace zx::rt::expr {

namespace {
std::mutex namesMutex;                  // guards current
std::shared_ptr<const Names> current;   // the names in use
thread_local const void* directProgram = nullptr;  // the program of the marked evaluation
}  // namespace

void setNames(std::shared_ptr<const Names> n) {
  std::lock_guard<std::mutex> lock(namesMutex);
  current = std::move(n);
}

std::shared_ptr<const Names> names() {
  std::lock_guard<std::mutex> lock(namesMutex);
  return current;
}

DirectEvaluation::DirectEvaluation(const Item* block) : outer_(directProgram) { directProgram = programOf(block); }

DirectEvaluation::~DirectEvaluation() { directProgram = outer_; }

bool isDirect(const void* program) { return program != nullptr && program == directProgram; }

}  // namespace zx::rt::expr
