/*
** Assembly of the host services table.  Each runtime unit that provides
** services fills its own entries of the table in its install function;
** services.cpp calls them all once, in this order.
*/
#ifndef ZX_RUNTIME_INSTALL_H
#define ZX_RUNTIME_INSTALL_H

#include "host/services.h"

namespace zx::rt {

void installMemory(HostServices* s);     // memory.cpp
void installFiles(HostServices* s);      // files.cpp: files, split-path, byte-range locks
void installPageCache(HostServices* s);  // pagecache.cpp
void installValues(HostServices* s);     // values.cpp: values and symbols
void installText(HostServices* s);       // text.cpp: numbers as text, find, compare, name-adjust
void installSettings(HostServices* s);   // settings.cpp: settings and options
void installCharsets(HostServices* s);   // charset.cpp
void installDates(HostServices* s);      // dates.cpp
void installMisc(HostServices* s);       // misc.cpp: assertion reports, method-table overlay
void installExpressions(HostServices* s); // expr/api.cpp: block queries

}  // namespace zx::rt

#endif
