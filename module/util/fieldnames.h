/*
** The names an expression text uses as fields of its own work area, read
** from the text alone (util/fieldnames.cpp): every name that is not a
** function called, a dot word (.AND., .T.), a number, a quoted string, a
** code block's parameter, or a name behind another work area's alias.
** "FIELD->NAME" names the field NAME.  The text need not compile: this is
** how a refusal names the field an expression from a file lacks.
*/
#ifndef ZX_UTIL_FIELDNAMES_H
#define ZX_UTIL_FIELDNAMES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The next field name in text from *at on: its start, its length in
** *length, and *at moved behind it; NULL when there is none. */
const char* zxNextFieldName(const char* text, size_t* at, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
