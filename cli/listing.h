/*
** The shell's output commands: ? and ??, LIST and DISPLAY (records in
** columns under a header line), LIST and DISPLAY STRUCTURE; and the text of
** a table's structure, which `zeltix info` prints too.
*/
#ifndef ZX_CLI_LISTING_H
#define ZX_CLI_LISTING_H

#include <zeltix/zeltix.h>

#include <string>

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

// ? expr, ...: ends the line ? or ?? left open, then prints the values,
// leaving the line open for a ?? that follows.
void cmdPrint(Session& s, Parser& p);
// ?? expr, ...: prints the values on the open line.
void cmdPrintOnLine(Session& s, Parser& p);

// LIST and DISPLAY [[FIELDS] expr, ...] [OFF] [scope] [TO FILE name].
void cmdList(Session& s, Parser& p);
void cmdDisplay(Session& s, Parser& p);

// LIST STRUCTURE and DISPLAY STRUCTURE [TO FILE name].
void cmdListStructure(Session& s, Parser& p);

// What DISPLAY STRUCTURE prints for t, one line each: the table's version,
// code page, record count and lengths, last update, memo file, production
// index, then its fields (marked when a tag of the production index has
// them in its key) and their total width.
std::string structureText(const Table& t);

// The name of a table's version byte ("dBASE IV with a memo file") and of
// its language-driver byte ("Windows ANSI (code page 1252)").
std::string versionName(uint8_t version);
std::string languageDriverName(uint8_t languageDriver);

}  // namespace zx::cli

#endif
