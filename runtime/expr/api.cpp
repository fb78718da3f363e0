/*
** The entry points of the expression language: the C++ API of
** runtime/expr/expr.h and the CompileText and EvaluateBlock slot entries of
** runtime/expr.h.
**
** Layout: handing a value over, compiling, evaluating, block queries (also
** a host service), the slot entries.
*/
#include "runtime/expr.h"

#include "host/dbf_format.h"
#include "runtime/expr/errors.h"
#include "runtime/install.h"
#include "runtime/expr/eval.h"
#include "runtime/expr/names.h"
#include "runtime/expr/parser.h"

namespace zx::rt::expr {

namespace {

// Puts v into result.  A string is copied into result's own string (which
// is rewritten in place when result holds it alone), so the caller never
// shares a payload with the block: the table driver converts results in
// place, and the block's next evaluation rewrites its own.
bool handOver(const HostServices* hs, const Item* v, Item* result, ExprError* err,
              const Program* prog) {
  if (v == result) return true;
  if (v->type == ITEM_STRING) {
    hs->putString(result, strText(v), strLen(v));
    if (result->type != ITEM_STRING) {
      return setError(err, EXPR_ERR_TOO_LONG, prog->text, 0, "out of memory for the result");
    }
    return true;
  }
  if (v->type == ITEM_BLOCK) {
    hs->copyValue(result, v);
    return true;
  }
  hs->releaseValue(result);
  *result = *v;
  return true;
}

}  // namespace

/* Compiling. */

const CaseMaps& casesFor(const WorkArea* lpa) {
  if (lpa == nullptr || lpa->tableName == nullptr) return caseMaps(1252);
  uint8_t language = lpa->tableHeader[DBF_HDR_LANGUAGE];
  return lpa->fNoConversion ? caseMaps(tableCodePage(language)) : convertedCaseMaps(language);
}

namespace {

// The program and the code blocks written in it work on the same texts.
void setCases(Program* prog, const CaseMaps* cases) {
  prog->cases = cases;
  for (Node& n : prog->nodes)
    if (Program* inner = programOf(&n.val)) setCases(inner, cases);
}

bool compileWith(WorkArea* lpa, std::string_view text, const CaseMaps* cases, Item* block,
                 ExprError* error) {
  ExprError local;
  ExprError* err = error ? error : &local;
  *err = ExprError{};
  if (!block) return setError(err, EXPR_ERR_BLOCK, text, 0, "no Item to leave the block in");
  std::unique_ptr<Program> prog = compileProgram(lpa, text, err);
  if (!prog) return false;
  setCases(prog.get(), cases);
  CompiledBlock* b = newBlock(std::move(prog));
  Item made{};
  made.type = ITEM_BLOCK;
  made.v.p = &b->head;
  HostServicesGet()->releaseValue(block);
  *block = made;
  return true;
}

}  // namespace

bool compile(WorkArea* lpa, std::string_view text, Item* block, ExprError* error) {
  return compileWith(lpa, text, &casesFor(lpa), block, error);
}

bool compile(WorkArea* lpa, std::string_view text, int page, Item* block, ExprError* error) {
  return compileWith(lpa, text, &caseMaps(page), block, error);
}

/* Evaluating. */

bool evaluate(WorkArea* lpa, const Item* block, Item* result, ExprError* error) {
  ExprError local;
  ExprError* err = error ? error : &local;
  *err = ExprError{};
  const HostServices* hs = HostServicesGet();
  if (block && block->type == ITEM_NATIVE) {
    const NativeBlock* nb = static_cast<const NativeBlock*>(block->v.p);
    if (!nb || !nb->call) {
      return setError(err, EXPR_ERR_BLOCK, "", 0, "the native block has no function");
    }
    int32_t status = nb->call(lpa, nb->user, result);
    if (status != 0) {
      setError(err, EXPR_ERR_METHOD, "", 0,
               "the native block failed with status " + std::to_string(status));
      err->status = status;
      return false;
    }
    return true;
  }
  Program* prog = programOf(block);
  if (!prog) {
    std::string what = !block ? "no block was given"
                       : block->type == ITEM_BLOCK
                           ? "the block was not compiled by the expression language"
                           : "a value of type " + std::to_string(block->type) + " is not a block";
    return setError(err, EXPR_ERR_BLOCK, "", 0, what);
  }
  // The block is held while it runs: result may be the very Item that
  // holds it, and storing the value releases what result held.
  Item held = *block;
  hs->holdValue(&held);
  Ctx c{lpa, nullptr, err, hs, prog->cases};
  c.userCalls = isDirect(prog);
  const Item* v = evalProgram(c, prog);
  bool ok = v && handOver(hs, v, result, err, prog);
  hs->releaseValue(&held);
  return ok;
}

bool evaluateText(WorkArea* lpa, std::string_view text, Item* result, ExprError* error) {
  Item block{};
  if (!compile(lpa, text, &block, error)) return false;
  bool ok = evaluate(lpa, &block, result, error);
  HostServicesGet()->releaseValue(&block);
  return ok;
}

/* Block queries. */

std::string blockText(const Item* block) {
  const Program* prog = programOf(block);
  return prog ? prog->source : std::string();
}

const char* blockEffect(const Item* block) {
  const Program* prog = programOf(block);
  if (!prog) return nullptr;
  if (prog->effect) return prog->effect->name;
  return prog->userEffect.empty() ? nullptr : prog->userEffect.c_str();
}

uint32_t blockResultType(const Item* block) {
  const Program* prog = programOf(block);
  if (!prog || prog->root < 0) return ITEM_NONE;
  switch (prog->nodes[static_cast<size_t>(prog->root)].kind) {
    case K_STRING: return ITEM_STRING;
    case K_NUMBER: return ITEM_FLOAT;
    case K_DATE: return ITEM_DATE;
    case K_LOGICAL: return ITEM_LOGICAL;
    case K_BLOCK: return ITEM_BLOCK;
    default: return ITEM_NONE;
  }
}

}  // namespace zx::rt::expr

namespace zx::rt {

void installExpressions(HostServices* s) { s->blockEffect = expr::blockEffect; }

}  // namespace zx::rt

/* The slot entries. */

using namespace zx::rt::expr;

namespace {

int32_t compileInto(WorkArea* lpa, const char* text, const zx::rt::CaseMaps* cases) {
  ExprError err;
  if (!lpa) {
    setError(&err, EXPR_ERR_BLOCK, "", 0, "no work area to leave the block in");
    return reportError(nullptr, err);
  }
  if (!text) {
    setError(&err, EXPR_ERR_SYNTAX, "", 0, "no expression text was given");
    return reportError(lpa, err);
  }
  if (!compileWith(lpa, text, cases ? cases : &casesFor(lpa), &lpa->compiled, &err)) {
    // No block stays behind: a handler that answers 0 must not leave the
    // previous text's block to be taken for this one.
    HostServicesGet()->releaseValue(&lpa->compiled);
    return reportError(lpa, err);
  }
  return 0;
}

}  // namespace

int32_t zx::rt::expr::compileText(WorkArea* lpa, const char* text, int page) {
  return compileInto(lpa, text, &caseMaps(page));
}

extern "C" int32_t rtCompileText(WorkArea* lpa, const char* text) { return compileInto(lpa, text, nullptr); }

extern "C" int32_t rtEvaluateBlock(WorkArea* lpa, Item* block) {
  if (!lpa) {
    ExprError err;
    setError(&err, EXPR_ERR_BLOCK, "", 0, "no work area to leave the value in");
    return reportError(nullptr, err);
  }
  ExprError err;
  if (!evaluate(lpa, block, &lpa->result.value, &err)) {
    // Nor does the previous record's value stay: it would pass for this one's.
    HostServicesGet()->releaseValue(&lpa->result.value);
    lpa->result.type = ITEM_NONE;
    lpa->result.length = 0;
    return reportError(lpa, err);
  }
  const Item& v = lpa->result.value;
  lpa->result.type = v.type;
  lpa->result.length = v.type == ITEM_STRING ? static_cast<uint32_t>(strLen(&v)) : 0;
  lpa->result.reserved = 0;
  return 0;
}
