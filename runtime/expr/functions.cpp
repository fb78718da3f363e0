/*
** The table of functions: name, argument counts, the kinds each argument
** accepts, the kind of the value, whether it has effects and the
** implementation.  A function has effects when calling it locks, unlocks
** or changes anything (RLOCK, FLOCK; SEEK and ORDKEYGOTO move the record
** pointer); an expression stored in an index file may call none of them.  IIF (and its
** other name IF) is not here: it evaluates only the branch it chooses, so
** the compiler gives it a node operation of its own.
*/
#include "runtime/expr/functions.h"

#include <cstring>

namespace zx::rt::expr {

namespace {

// One-letter names keep the table's rows narrow. Each stands for one kind of value, and kinds are
// joined with | into a mask, so a single byte can say that an argument takes several: S | N admits
// text or a number.
constexpr uint8_t S = K_STRING, N = K_NUMBER, D = K_DATE, L = K_LOGICAL, B = K_BLOCK;
constexpr uint8_t ANY = K_ANY;
// For functions that turn a value into text first, the PAD family and TRANSFORM. Blocks are left
// out, as they have no text form in valueText().
constexpr uint8_t SNDL = S | N | D | L;
constexpr uint8_t SND = S | N | D;
constexpr uint8_t SN = S | N;  // an order: its tag name or its position
// Used in the value column by MAX and MIN, whose result kind is known only at the call: a date as
// first argument makes the result a date. The same 0 in an argument column means that no argument
// is taken there.
constexpr uint8_t SAME = 0;  // the kind of the first argument
// A new function that locks or moves the record pointer must carry this mark, since nothing here
// works it out from the implementation. It has the same type as the kinds, so a value put in the
// wrong column still compiles.
constexpr uint8_t FX = 1;    // has effects: takes or gives up locks, moves the record pointer

// Arguments between min and max are optional, and an implementation that cares looks at kidCount,
// as SUBSTR does for its third. The kinds matter for more than messages: fnLeft, for one, reads
// its first argument as text without looking at its type. Four columns is the widest call, used in
// full by STUFF. The rows are only roughly alphabetical (CEILING stands before CDOW), so a search
// must not rely on their order. Two names may share an implementation, as TRIM and RTRIM do.
const Function kFunctions[] = {
    // name        min max  arguments              value  effects  implementation
    {"ABS",        1, 1, {N, 0, 0, 0},             N,     0,       fnAbs},
    {"ALLTRIM",    1, 1, {S, 0, 0, 0},             S,     0,       fnAlltrim},
    {"ASC",        1, 1, {S, 0, 0, 0},             N,     0,       fnAsc},
    {"AT",         2, 2, {S, S, 0, 0},             N,     0,       fnAt},
    {"BOF",        0, 0, {0, 0, 0, 0},             L,     0,       fnBof},
    {"CEILING",    1, 1, {N, 0, 0, 0},             N,     0,       fnCeiling},
    {"CDOW",       1, 1, {D, 0, 0, 0},             S,     0,       fnCdow},
    {"CHR",        1, 1, {N, 0, 0, 0},             S,     0,       fnChr},
    {"CMONTH",     1, 1, {D, 0, 0, 0},             S,     0,       fnCmonth},
    {"CTOD",       1, 1, {S, 0, 0, 0},             D,     0,       fnCtod},
    {"DATE",       0, 0, {0, 0, 0, 0},             D,     0,       fnDate},
    {"DAY",        1, 1, {D, 0, 0, 0},             N,     0,       fnDay},
    {"DELETED",    0, 0, {0, 0, 0, 0},             L,     0,       fnDeleted},
    {"DOW",        1, 1, {D, 0, 0, 0},             N,     0,       fnDow},
    {"DTOC",       1, 1, {D, 0, 0, 0},             S,     0,       fnDtoc},
    {"DTOS",       1, 1, {D, 0, 0, 0},             S,     0,       fnDtos},
    {"EMPTY",      1, 1, {ANY, 0, 0, 0},           L,     0,       fnEmpty},
    {"EOF",        0, 0, {0, 0, 0, 0},             L,     0,       fnEof},
    {"EVAL",       1, 1, {B, 0, 0, 0},             ANY,   0,       fnEval},
    {"FOUND",      0, 0, {0, 0, 0, 0},             L,     0,       fnFound},
    {"FLOCK",      0, 0, {0, 0, 0, 0},             L,     FX,      fnFlock},
    {"FLOOR",      1, 1, {N, 0, 0, 0},             N,     0,       fnFloor},
    {"INDEXORD",   0, 0, {0, 0, 0, 0},             N,     0,       fnIndexOrd},
    {"INT",        1, 1, {N, 0, 0, 0},             N,     0,       fnInt},
    {"ISALPHA",    1, 1, {S, 0, 0, 0},             L,     0,       fnIsAlpha},
    {"ISDIGIT",    1, 1, {S, 0, 0, 0},             L,     0,       fnIsDigit},
    {"ISLOWER",    1, 1, {S, 0, 0, 0},             L,     0,       fnIsLower},
    {"ISUPPER",    1, 1, {S, 0, 0, 0},             L,     0,       fnIsUpper},
    {"LEFT",       2, 2, {S, N, 0, 0},             S,     0,       fnLeft},
    {"LEN",        1, 1, {S, 0, 0, 0},             N,     0,       fnLen},
    {"LIKE",       2, 2, {S, S, 0, 0},             L,     0,       fnLike},
    {"LOWER",      1, 1, {S, 0, 0, 0},             S,     0,       fnLower},
    {"LTRIM",      1, 1, {S, 0, 0, 0},             S,     0,       fnLtrim},
    {"MAX",        2, 2, {SND, SND, 0, 0},         SAME,  0,       fnMax},
    {"MIN",        2, 2, {SND, SND, 0, 0},         SAME,  0,       fnMin},
    {"MOD",        2, 2, {N, N, 0, 0},             N,     0,       fnMod},
    {"MONTH",      1, 1, {D, 0, 0, 0},             N,     0,       fnMonth},
    {"ORDBAGNAME", 0, 1, {SN, 0, 0, 0},            S,     0,       fnOrdBagName},
    {"ORDCOUNT",   0, 0, {0, 0, 0, 0},             N,     0,       fnOrdCount},
    {"ORDDESCEND", 0, 1, {SN, 0, 0, 0},            L,     0,       fnOrdDescend},
    {"ORDFOR",     0, 1, {SN, 0, 0, 0},            S,     0,       fnOrdFor},
    {"ORDKEY",     0, 1, {SN, 0, 0, 0},            S,     0,       fnOrdKey},
    {"ORDKEYCOUNT", 0, 1, {SN, 0, 0, 0},           N,     0,       fnOrdKeyCount},
    {"ORDKEYGOTO", 1, 1, {N, 0, 0, 0},             L,     FX,      fnOrdKeyGoto},
    {"ORDKEYNO",   0, 1, {SN, 0, 0, 0},            N,     0,       fnOrdKeyNo},
    {"ORDKEYVAL",  0, 0, {0, 0, 0, 0},             ANY,   0,       fnOrdKeyVal},
    {"ORDNAME",    0, 1, {N, 0, 0, 0},             S,     0,       fnOrdName},
    {"ORDNUMBER",  0, 1, {S, 0, 0, 0},             N,     0,       fnOrdNumber},
    {"ORDSCOPE",   1, 1, {N, 0, 0, 0},             ANY,   0,       fnOrdScope},
    {"ORDUNIQUE",  0, 1, {SN, 0, 0, 0},            L,     0,       fnOrdUnique},
    {"PADC",       2, 3, {SNDL, N, S, 0},          S,     0,       fnPadc},
    {"PADL",       2, 3, {SNDL, N, S, 0},          S,     0,       fnPadl},
    {"PADR",       2, 3, {SNDL, N, S, 0},          S,     0,       fnPadr},
    {"RAT",        2, 2, {S, S, 0, 0},             N,     0,       fnRat},
    {"RECCOUNT",   0, 0, {0, 0, 0, 0},             N,     0,       fnReccount},
    {"RECNO",      0, 0, {0, 0, 0, 0},             N,     0,       fnRecno},
    {"REPLICATE",  2, 2, {S, N, 0, 0},             S,     0,       fnReplicate},
    {"RIGHT",      2, 2, {S, N, 0, 0},             S,     0,       fnRight},
    {"RLOCK",      0, 1, {N, 0, 0, 0},             L,     FX,      fnRlock},
    {"ROUND",      2, 2, {N, N, 0, 0},             N,     0,       fnRound},
    {"RTRIM",      1, 1, {S, 0, 0, 0},             S,     0,       fnTrim},
    {"SEEK",       1, 2, {SND, SN, 0, 0},          L,     FX,      fnSeek},
    {"SET",        1, 1, {S, 0, 0, 0},             S,     0,       fnSet},
    {"SIGN",       1, 1, {N, 0, 0, 0},             N,     0,       fnSign},
    {"SOUNDEX",    1, 1, {S, 0, 0, 0},             S,     0,       fnSoundex},
    {"SPACE",      1, 1, {N, 0, 0, 0},             S,     0,       fnSpace},
    {"SQRT",       1, 1, {N, 0, 0, 0},             N,     0,       fnSqrt},
    {"STOD",       1, 1, {S, 0, 0, 0},             D,     0,       fnStod},
    {"STR",        1, 3, {N, N, N, 0},             S,     0,       fnStr},
    {"STRZERO",    1, 3, {N, N, N, 0},             S,     0,       fnStrZero},
    {"STUFF",      4, 4, {S, N, N, S},             S,     0,       fnStuff},
    {"SUBSTR",     2, 3, {S, N, N, 0},             S,     0,       fnSubstr},
    {"TAG",        0, 1, {N, 0, 0, 0},             S,     0,       fnOrdName},
    {"TRANSFORM",  2, 2, {SNDL, S, 0, 0},          S,     0,       fnTransform},
    {"TRIM",       1, 1, {S, 0, 0, 0},             S,     0,       fnTrim},
    {"UPPER",      1, 1, {S, 0, 0, 0},             S,     0,       fnUpper},
    {"VAL",        1, 1, {S, 0, 0, 0},             N,     0,       fnVal},
    {"VALTYPE",    1, 1, {ANY, 0, 0, 0},           S,     0,       fnValType},
    {"YEAR",       1, 1, {D, 0, 0, 0},             N,     0,       fnYear},
};

// Shorter names must match in full: INT and AT are found, SUB is not taken for SUBSTR.
constexpr size_t kMinAbbreviation = 4;  // letters an abbreviated name needs

}  // namespace

// Finds a row by full name or by a unique abbreviation. The comparison is exact as to case and the
// table is in upper case, so the name must arrive in upper case. Null means no row was chosen;
// ambiguous then tells a name that fits several rows from one that fits none.
const Function* findFunction(std::string_view name, bool* ambiguous) {
  *ambiguous = false;
  // Full names go first, over the whole table, because one can be the start of others: ORDKEY also
  // begins ORDKEYNO and ORDKEYVAL, and would be ambiguous by the second loop's rule.
  for (const Function& f : kFunctions) {
    if (name == f.name) return &f;
  }
  // This also stops the empty name, which would otherwise match every row, as strncmp over 0
  // characters finds no difference.
  if (name.size() < kMinAbbreviation) return nullptr;
  const Function* found = nullptr;
  for (const Function& f : kFunctions) {
    // The name is a view and need not end in a zero byte, so its size bounds the comparison. The
    // length test also turns away a name with a zero byte inside, where strncmp would stop early
    // and report a match.
    if (std::strncmp(f.name, name.data(), name.size()) == 0 && std::strlen(f.name) > name.size()) {
      // A second match settles it, whatever the order of the rows: ORDN fits ORDNAME and
      // ORDNUMBER, so neither is taken. Adding a function can therefore make an abbreviation that
      // worked before ambiguous.
      if (found) {
        *ambiguous = true;
        return nullptr;
      }
      // The search goes on after a match, as a later row may fit too. REPL reaches the end with
      // REPLICATE alone.
      found = &f;
    }
  }
  return found;
}

// Gives the rows themselves, not a copy; they last as long as the program. The count follows from
// the array's size, so a new row needs no change here.
const Function* functionTable(size_t* count) {
  *count = sizeof kFunctions / sizeof kFunctions[0];
  return kFunctions;
}

}  // namespace zx::rt::expr
