/*
** The workspace: numbered work areas 1..1023 (0 unused) and their aliases.
** Runtime units that need another work area (the expression language for
** alias->field, relations) find it here; the public API opens, creates,
** selects and closes tables through it.
**
** A table opened with driver "DBF" uses the built-in DBF driver's methods
** directly; any other driver name is loaded as a module and stacked on
** the DBF driver through its RDDINIT.  Failures are reported through the
** host error system (runtime/report.h) and answered with 0 / non-zero.
**
** Threads: the drivers keep module-wide state, so the runtime is entered
** by one thread at a time.  The public API holds runtimeMutex() for every
** call; code that calls these functions directly holds it too.  The
** selected work area is the calling thread's own: a thread that has
** selected nothing has no current area.
*/
#ifndef ZX_RUNTIME_WORKSPACE_H
#define ZX_RUNTIME_WORKSPACE_H

#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"

namespace zx::rt {

// The one lock of the runtime.  Recursive, since API calls are made of
// other API calls.
std::recursive_mutex& runtimeMutex();

WorkArea* workspaceArea(uint32_t index);           // nullptr when the slot is empty
WorkArea* workspaceFindAlias(const char* alias);   // case-insensitive; nullptr when none
WorkArea* workspaceCurrent();                      // this thread's selected work area, or nullptr

struct AreaOpenOptions {
  std::string driver = "DBF";  // "DBF" or the name of a driver module
  std::string alias;           // "" = the file name without extension, upper case
  bool shared = false;         // share mode
  bool readOnly = false;       // nothing is written
};

// Opens a table in the lowest free work area and selects it in the calling
// thread.  Returns the
// area's index, 0 when it failed.
uint32_t workspaceOpen(const std::string& path, const AreaOpenOptions& options);
// Creates a table (and, through the driver, its memo file); 0 or the status.
int32_t workspaceCreate(const std::string& path, const ::FieldSpec* fields, uint32_t count,
                        const std::string& driver, uint8_t languageDriver);
// Closes the table of one area (relations into it are dropped); 0 or the status.
int32_t workspaceClose(uint32_t index);
int32_t workspaceCloseAll();
// Selects an area for the calling thread, open or not; false when the index
// is out of range.  The selection names the table open there now: when it
// is closed and the area reused, the thread has no current area.
bool workspaceSelect(uint32_t index);
uint32_t workspaceSelected();                     // 0 when this thread selected nothing
std::string workspaceAlias(uint32_t index);       // "" when the slot is empty
std::string workspaceDriver(uint32_t index);      // "" when the slot is empty
std::vector<uint32_t> workspaceOpenAreas();       // ascending
// A number that differs for every table opened in any area; 0 when empty.
uint64_t workspaceSerial(uint32_t index);
// The work area of index while it holds the opening of that serial number;
// nullptr once that table was closed (one lookup, for every API call).
WorkArea* workspaceOpening(uint32_t index, uint64_t serial);
// A work area on the DBF driver with no table, for expressions that need none.
WorkArea* workspaceScratch();

}  // namespace zx::rt

#endif
