/*
** Which code page a table's language-driver byte (byte 29 of the .DBF
** header) stands for, as the character-set services read it.  The
** conversions themselves are the text-to-table and text-from-table
** services.
*/
#ifndef ZX_RUNTIME_CHARSET_H
#define ZX_RUNTIME_CHARSET_H

#include <cstdint>

namespace zx::rt {

// 437, 850, 852, ... or 0 when the table's bytes are the program's own
// (Windows ANSI, and multi-byte sets that are left unconverted); a byte
// the runtime does not know gives 437.
int codePageOf(uint8_t languageDriver);

}  // namespace zx::rt

#endif
