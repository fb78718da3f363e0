/*
** The dBASE settings programs use: SET TALK, SET CONSOLE, SET SAFETY, SET
** NEAR (and SET SOFTSEEK, its other name), SET DATE, SET CENTURY and SET
** DECIMALS (rows of the command table in commands.cpp); what the other
** commands read of them; and the talk line a command writes while SET TALK
** is ON.
*/
#ifndef ZX_CLI_SETTINGS_H
#define ZX_CLI_SETTINGS_H

#include <zeltix/zeltix.h>

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "cli/parser.h"
#include "cli/shell.h"

namespace zx::cli {

// The ON or OFF that ends a SET command; cmd names it in the error.
bool onOff(Parser& p, const char* cmd);

void cmdSetTalk(Session& session, Parser& args);
void cmdSetConsole(Session& session, Parser& args);
void cmdSetSafety(Session& session, Parser& args);
void cmdSetNear(Session& session, Parser& args);
void cmdSetDate(Session& session, Parser& args);
void cmdSetCentury(Session& session, Parser& args);
void cmdSetDecimals(Session& session, Parser& args);

// SET TALK as the shell sets it itself (ON at the prompt).
void setTalk(Session& session, bool on);

// Writes line and a line end to the session's output while SET TALK is
// ON ("3 records counted"); says nothing otherwise.
void talk(Session& session, const std::string& line);

// While it lives, with SET CONSOLE OFF, the session's output goes nowhere;
// runCommand holds one around each command.
class ConsoleGate {
 public:
  explicit ConsoleGate(Session& session);
  ~ConsoleGate();
  ConsoleGate(const ConsoleGate&) = delete;
  ConsoleGate& operator=(const ConsoleGate&) = delete;

 private:
  Session& session_;                       // whose output it holds back
  std::unique_ptr<std::streambuf> nowhere_;  // drops what is written
  std::unique_ptr<std::ostream> hidden_;   // the stream over it
  std::ostream* shown_ = nullptr;          // the output it stands in for; null = it stands in for none
};

// SET DECIMALS: the decimals an average or a quotient shows at least.
int decimalPlaces();

// A date as ? and LIST show it under SET DATE and SET CENTURY: YYYY-MM-DD
// by default, else the dBASE form (BRITISH 25/12/26, with CENTURY
// 25/12/2026); the empty date as blanks of that width.
std::string shownDate(const Date& date);

}  // namespace zx::cli

#endif
