/*
** The table of functions: name, argument counts, the kinds each argument
** accepts, the kind of the value and the implementation.  IIF (and its
** other name IF) is not here: it evaluates only the branch it chooses, so
** the compiler gives it a node operation of its own.
*/
#include "runtime/expr/functions.h"

#include <cstring>

namespace zx::rt::expr {

namespace {

constexpr uint8_t S = K_STRING, N = K_NUMBER, D = K_DATE, L = K_LOGICAL, B = K_BLOCK;
constexpr uint8_t ANY = K_ANY;
constexpr uint8_t SNDL = S | N | D | L;
constexpr uint8_t SND = S | N | D;
constexpr uint8_t SAME = 0;  // the kind of the first argument

const Function kFunctions[] = {
    // name        min max  arguments              value  implementation
    {"ABS",        1, 1, {N, 0, 0, 0},             N,     fnAbs},
    {"ALLTRIM",    1, 1, {S, 0, 0, 0},             S,     fnAlltrim},
    {"ASC",        1, 1, {S, 0, 0, 0},             N,     fnAsc},
    {"AT",         2, 2, {S, S, 0, 0},             N,     fnAt},
    {"BOF",        0, 0, {0, 0, 0, 0},             L,     fnBof},
    {"CEILING",    1, 1, {N, 0, 0, 0},             N,     fnCeiling},
    {"CDOW",       1, 1, {D, 0, 0, 0},             S,     fnCdow},
    {"CHR",        1, 1, {N, 0, 0, 0},             S,     fnChr},
    {"CMONTH",     1, 1, {D, 0, 0, 0},             S,     fnCmonth},
    {"CTOD",       1, 1, {S, 0, 0, 0},             D,     fnCtod},
    {"DATE",       0, 0, {0, 0, 0, 0},             D,     fnDate},
    {"DAY",        1, 1, {D, 0, 0, 0},             N,     fnDay},
    {"DELETED",    0, 0, {0, 0, 0, 0},             L,     fnDeleted},
    {"DOW",        1, 1, {D, 0, 0, 0},             N,     fnDow},
    {"DTOC",       1, 1, {D, 0, 0, 0},             S,     fnDtoc},
    {"DTOS",       1, 1, {D, 0, 0, 0},             S,     fnDtos},
    {"EMPTY",      1, 1, {ANY, 0, 0, 0},           L,     fnEmpty},
    {"EOF",        0, 0, {0, 0, 0, 0},             L,     fnEof},
    {"EVAL",       1, 1, {B, 0, 0, 0},             ANY,   fnEval},
    {"FOUND",      0, 0, {0, 0, 0, 0},             L,     fnFound},
    {"FLOCK",      0, 0, {0, 0, 0, 0},             L,     fnFlock},
    {"FLOOR",      1, 1, {N, 0, 0, 0},             N,     fnFloor},
    {"INT",        1, 1, {N, 0, 0, 0},             N,     fnInt},
    {"ISALPHA",    1, 1, {S, 0, 0, 0},             L,     fnIsAlpha},
    {"ISDIGIT",    1, 1, {S, 0, 0, 0},             L,     fnIsDigit},
    {"ISLOWER",    1, 1, {S, 0, 0, 0},             L,     fnIsLower},
    {"ISUPPER",    1, 1, {S, 0, 0, 0},             L,     fnIsUpper},
    {"LEFT",       2, 2, {S, N, 0, 0},             S,     fnLeft},
    {"LEN",        1, 1, {S, 0, 0, 0},             N,     fnLen},
    {"LIKE",       2, 2, {S, S, 0, 0},             L,     fnLike},
    {"LOWER",      1, 1, {S, 0, 0, 0},             S,     fnLower},
    {"LTRIM",      1, 1, {S, 0, 0, 0},             S,     fnLtrim},
    {"MAX",        2, 2, {SND, SND, 0, 0},         SAME,  fnMax},
    {"MIN",        2, 2, {SND, SND, 0, 0},         SAME,  fnMin},
    {"MOD",        2, 2, {N, N, 0, 0},             N,     fnMod},
    {"MONTH",      1, 1, {D, 0, 0, 0},             N,     fnMonth},
    {"PADC",       2, 3, {SNDL, N, S, 0},          S,     fnPadc},
    {"PADL",       2, 3, {SNDL, N, S, 0},          S,     fnPadl},
    {"PADR",       2, 3, {SNDL, N, S, 0},          S,     fnPadr},
    {"RAT",        2, 2, {S, S, 0, 0},             N,     fnRat},
    {"RECCOUNT",   0, 0, {0, 0, 0, 0},             N,     fnReccount},
    {"RECNO",      0, 0, {0, 0, 0, 0},             N,     fnRecno},
    {"REPLICATE",  2, 2, {S, N, 0, 0},             S,     fnReplicate},
    {"RIGHT",      2, 2, {S, N, 0, 0},             S,     fnRight},
    {"RLOCK",      0, 1, {N, 0, 0, 0},             L,     fnRlock},
    {"ROUND",      2, 2, {N, N, 0, 0},             N,     fnRound},
    {"RTRIM",      1, 1, {S, 0, 0, 0},             S,     fnTrim},
    {"SIGN",       1, 1, {N, 0, 0, 0},             N,     fnSign},
    {"SOUNDEX",    1, 1, {S, 0, 0, 0},             S,     fnSoundex},
    {"SPACE",      1, 1, {N, 0, 0, 0},             S,     fnSpace},
    {"SQRT",       1, 1, {N, 0, 0, 0},             N,     fnSqrt},
    {"STOD",       1, 1, {S, 0, 0, 0},             D,     fnStod},
    {"STR",        1, 3, {N, N, N, 0},             S,     fnStr},
    {"STRZERO",    1, 3, {N, N, N, 0},             S,     fnStrZero},
    {"STUFF",      4, 4, {S, N, N, S},             S,     fnStuff},
    {"SUBSTR",     2, 3, {S, N, N, 0},             S,     fnSubstr},
    {"TRANSFORM",  2, 2, {SNDL, S, 0, 0},          S,     fnTransform},
    {"TRIM",       1, 1, {S, 0, 0, 0},             S,     fnTrim},
    {"UPPER",      1, 1, {S, 0, 0, 0},             S,     fnUpper},
    {"VAL",        1, 1, {S, 0, 0, 0},             N,     fnVal},
    {"VALTYPE",    1, 1, {ANY, 0, 0, 0},           S,     fnValType},
    {"YEAR",       1, 1, {D, 0, 0, 0},             N,     fnYear},
};

constexpr size_t kMinAbbreviation = 4;  // letters an abbreviated name needs

}  // namespace

const Function* findFunction(std::string_view name, bool* ambiguous) {
  *ambiguous = false;
  for (const Function& f : kFunctions) {
    if (name == f.name) return &f;
  }
  if (name.size() < kMinAbbreviation) return nullptr;
  const Function* found = nullptr;
  for (const Function& f : kFunctions) {
    if (std::strncmp(f.name, name.data(), name.size()) == 0 && std::strlen(f.name) > name.size()) {
      if (found) {
        *ambiguous = true;
        return nullptr;
      }
      found = &f;
    }
  }
  return found;
}

const Function* functionTable(size_t* count) {
  *count = sizeof kFunctions / sizeof kFunctions[0];
  return kFunctions;
}

}  // namespace zx::rt::expr
