/*
** The function library: the table the compiler looks names up in, and the
** implementations, which live in one unit per group (fn_string.cpp,
** fn_number.cpp, fn_date.cpp, fn_table.cpp, fn_order.cpp, fn_lock.cpp,
** fn_transform.cpp, fn_setting.cpp).  No function
** reaches the operating system: none runs programs, opens files, reads the
** environment or loads code, since index files from elsewhere carry
** expressions that are evaluated for every record.
**
** Every implementation is called with arguments of the kinds its table
** entry accepts (the evaluator checks them), in the number it allows.
*/
#ifndef ZX_RUNTIME_EXPR_FUNCTIONS_H
#define ZX_RUNTIME_EXPR_FUNCTIONS_H

#include <string_view>

#include "runtime/expr/eval.h"

namespace zx::rt::expr {

// The function named (upper case): an exact name, or at least four leading
// letters of exactly one name, as older programs abbreviate (SUBS, TRAN).
// nullptr when there is none; *ambiguous tells a prefix of several names.
const Function* findFunction(std::string_view name, bool* ambiguous);

// Every entry of the table, for documentation checks and tests.
const Function* functionTable(size_t* count);

/* Implementations, by group. */
#define ZX_EXPR_FN(name) const Item* name(Ctx& c, Node& n, const Item* const* a)

// fn_string.cpp
ZX_EXPR_FN(fnUpper); ZX_EXPR_FN(fnLower); ZX_EXPR_FN(fnSubstr); ZX_EXPR_FN(fnLeft);
ZX_EXPR_FN(fnRight); ZX_EXPR_FN(fnTrim); ZX_EXPR_FN(fnLtrim); ZX_EXPR_FN(fnAlltrim);
ZX_EXPR_FN(fnLen); ZX_EXPR_FN(fnSpace); ZX_EXPR_FN(fnReplicate); ZX_EXPR_FN(fnPadl);
ZX_EXPR_FN(fnPadr); ZX_EXPR_FN(fnPadc); ZX_EXPR_FN(fnAt); ZX_EXPR_FN(fnRat);
ZX_EXPR_FN(fnStuff); ZX_EXPR_FN(fnAsc); ZX_EXPR_FN(fnChr); ZX_EXPR_FN(fnIsAlpha);
ZX_EXPR_FN(fnIsDigit); ZX_EXPR_FN(fnIsUpper); ZX_EXPR_FN(fnIsLower); ZX_EXPR_FN(fnSoundex);
ZX_EXPR_FN(fnLike);
// fn_number.cpp
ZX_EXPR_FN(fnStr); ZX_EXPR_FN(fnStrZero); ZX_EXPR_FN(fnVal); ZX_EXPR_FN(fnAbs);
ZX_EXPR_FN(fnInt); ZX_EXPR_FN(fnRound); ZX_EXPR_FN(fnMod); ZX_EXPR_FN(fnSqrt);
ZX_EXPR_FN(fnMax); ZX_EXPR_FN(fnMin); ZX_EXPR_FN(fnEmpty); ZX_EXPR_FN(fnValType);
ZX_EXPR_FN(fnEval); ZX_EXPR_FN(fnCeiling); ZX_EXPR_FN(fnFloor); ZX_EXPR_FN(fnSign);
// fn_date.cpp
ZX_EXPR_FN(fnDtos); ZX_EXPR_FN(fnStod); ZX_EXPR_FN(fnDtoc); ZX_EXPR_FN(fnCtod);
ZX_EXPR_FN(fnDate); ZX_EXPR_FN(fnYear); ZX_EXPR_FN(fnMonth); ZX_EXPR_FN(fnDay);
ZX_EXPR_FN(fnDow); ZX_EXPR_FN(fnCdow); ZX_EXPR_FN(fnCmonth);
// fn_table.cpp
ZX_EXPR_FN(fnDeleted); ZX_EXPR_FN(fnRecno); ZX_EXPR_FN(fnReccount); ZX_EXPR_FN(fnBof);
ZX_EXPR_FN(fnEof); ZX_EXPR_FN(fnFound);
// fn_order.cpp
ZX_EXPR_FN(fnOrdCount); ZX_EXPR_FN(fnOrdName); ZX_EXPR_FN(fnOrdKey); ZX_EXPR_FN(fnOrdFor);
ZX_EXPR_FN(fnOrdNumber); ZX_EXPR_FN(fnOrdDescend); ZX_EXPR_FN(fnOrdUnique); ZX_EXPR_FN(fnIndexOrd);
ZX_EXPR_FN(fnOrdBagName); ZX_EXPR_FN(fnOrdKeyCount); ZX_EXPR_FN(fnOrdKeyNo); ZX_EXPR_FN(fnOrdKeyVal);
ZX_EXPR_FN(fnOrdScope); ZX_EXPR_FN(fnSeek); ZX_EXPR_FN(fnOrdKeyGoto);
// fn_lock.cpp
ZX_EXPR_FN(fnRlock); ZX_EXPR_FN(fnFlock);
// fn_transform.cpp
ZX_EXPR_FN(fnTransform);
// fn_setting.cpp
ZX_EXPR_FN(fnSet);

/* Helpers shared by the groups. */

// The text of a number as STR shows it (host __Str service), width and
// decimals as given; width -1 takes the value's own, 0 as many as the text
// needs.  Written into *out, whose room is kept from one evaluation to the
// next.
void numberText(const HostServices* hs, const Item* number, int32_t width, int32_t decimals,
                std::string* out);
// SET DECIMALS: the decimals of a quotient, a power and SQRT() at least
// (fn_setting.cpp).
int32_t leastDecimals(const Ctx& c);
// A value as text for PADL and friends: strings as they are, numbers
// without leading blanks, dates as DTOC, logicals T or F.
void valueText(Ctx& c, const Item* v, std::string* out);

}  // namespace zx::rt::expr

#endif
