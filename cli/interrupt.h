/*
** Ctrl-C.  A SIGINT handler only notes the interrupt: it sets a flag and
** writes a byte to a pipe.  Long loops over records ask interrupted()
** between records, never within one, so an interrupted command leaves every
** record whole; the line readers wait on the pipe beside their input, so a
** Ctrl-C at the prompt is seen at once.
**
** The handler is installed with SA_RESTART: a write to the terminal or to
** a table file that the signal meets goes on instead of failing, and the
** command learns of the interrupt at its next record.  INDEX ON learns of
** it from the build's progress and stops when that loses nothing (a tag
** new to its bag); PACK and REINDEX, which the driver runs in one piece,
** finish, and the interrupt stops what comes after them.
*/
#ifndef ZX_CLI_INTERRUPT_H
#define ZX_CLI_INTERRUPT_H

#include <cstdint>
#include <string>

#include "cli/error.h"

namespace zx::cli {

// What an interrupted command throws: a ShellError that a command may
// catch to add what it leaves behind.
class Interrupted : public ShellError {
 public:
  using ShellError::ShellError;
};

// Installs the SIGINT handler; once per program.  Returns false (and
// leaves SIGINT as it was) when the pipe or the handler cannot be set up.
bool catchInterrupts();

// Whether Ctrl-C was pressed since the last clearInterrupt().
bool interrupted();

// Forgets an interrupt, for the next command at the prompt.
void clearInterrupt();

// The pipe's end that becomes readable on an interrupt; -1 when
// catchInterrupts() has not run.  Readers poll it beside their input.
int interruptFd();

// Throws Interrupted ("CMD: interrupted after N records" and note) when
// Ctrl-C was pressed; done counts the records the command has finished.
void checkInterrupt(const char* cmd, uint64_t done, const char* note = "");

}  // namespace zx::cli

#endif
