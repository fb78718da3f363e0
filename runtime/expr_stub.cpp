// Placeholder until the expression language is written.
#include "runtime/expr.h"

extern "C" int32_t rtCompileText(WorkArea*, const char*) { return -1; }
extern "C" int32_t rtEvaluateBlock(WorkArea*, Item*) { return -1; }
