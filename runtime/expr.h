/*
** The expression language as the rest of the runtime reaches it.  The DBF
** driver puts rtCompileText and rtEvaluateBlock into its CompileText and
** EvaluateBlock slots; both report failures through the work area's
** ReportError and return what it returned.  Other runtime units use the
** C++ API of runtime/expr/expr.h.
*/
#ifndef ZX_RUNTIME_EXPR_H
#define ZX_RUNTIME_EXPR_H

#include "host/host.h"

extern "C" {
// Compiles text; on success lpa->compiled holds a block (type 6) and 0 is returned.
int32_t rtCompileText(WorkArea* lpa, const char* text);
// Evaluates a block of type 6 or 9; the value goes to lpa->result.
int32_t rtEvaluateBlock(WorkArea* lpa, Item* block);
}

#endif
