/*
** The runtime's settings and options as programs and tests change them.
** Drivers read them through the get-setting, read-option and seek-compare
** flag services; this header is the side that sets them.
**
** Settings are host values by number (HOST_SETTING_* in host/services.h):
**   1   SET EXACT            logical, default false
**   11  SET DELETED          logical, default false (hide deleted records)
**   104 open the production index with the table, logical, default true
**   200 lock retry time in milliseconds, integer, default 5000
**   300 to 306, the settings of programs (SET DATE, CENTURY, DECIMALS,
**       TALK, CONSOLE, NEAR, SAFETY): kept for the shell and for SET(); the
**       expressions read DECIMALS, no driver reads any of them
** Any other number is unknown (type 0) until a value is set for it.
** Options are whole numbers; option 1 (convert character sets between the
** program and the table) defaults to 0.
**
** Layout: settings, options, the character order, defaults.
*/
#ifndef ZX_RUNTIME_SETTINGS_H
#define ZX_RUNTIME_SETTINGS_H

#include <cstdint>

#include "host/item.h"

namespace zx::rt {

// Stores a copy of value (strings are copied, blocks and native blocks are
// refused: a setting outlives the code that made them).  A value of type 0
// makes the setting unknown.  Returns false when the value was refused.
bool setSetting(uint32_t number, const Item& value);
void setSettingLogical(uint32_t number, bool on);
void setSettingInteger(uint32_t number, int64_t value);
// The setting as a flag: logical true, or a non-zero number.
bool settingLogical(uint32_t number);
// The setting as a whole number: an integer, a float cut toward zero (within
// the 64-bit range), a logical as 0 or 1; 0 for anything else.
int64_t settingInteger(uint32_t number);

void setOption(uint32_t number, int64_t value);
int64_t option(uint32_t number);

// How the program orders texts.  Byte order is the only order the
// compare-bytes service knows; any other tells seeks (through the
// seek-compare flag) that a short key must be looked for by its bounds.
enum class CharacterOrder {
  Bytes,    // unsigned byte values (the default)
  Language  // the order of a language's collation
};
void setCharacterOrder(CharacterOrder order);
CharacterOrder characterOrder();

// Every setting, option and the character order back to its default.
void resetSettings();

}  // namespace zx::rt

#endif
