/*
** The dBASE settings of programs and what the commands read of them.
**
** Each setting is kept in the runtime's settings (Setting::Talk and the
** others), where SET() in expressions reads it; SAFETY, NEAR (SOFTSEEK),
** TALK and CONSOLE are also fields of the session, which the commands
** read.  SET DATE and SET CENTURY change only how the shell shows a date
** (? and LIST): files get YYYY-MM-DD or YYYYMMDD whatever they say, and
** DTOC() and CTOD() keep MM/DD/YY, so that a key an index file stores
** never changes with a setting.
**
** Layout: 1. parsing ON|OFF, 2. talk and the console, 3. dates,
** 4. the commands.
*/
#include "cli/settings.h"

#include <cctype>
#include <cstdio>
#include <ostream>
#include <streambuf>

#include "cli/error.h"

namespace zx::cli {

/* 1. ON|OFF. */

bool onOff(Parser& p, const char* cmd) {
  bool on;
  if (p.acceptKeyword("ON")) on = true;
  else if (p.acceptKeyword("OFF")) on = false;
  else throw ShellError(std::string(cmd) + ": expected ON or OFF");
  p.expectEnd(cmd);
  return on;
}

namespace settings {
namespace {

std::string upperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

/* 2. Talk and the console. */

// Takes what is written and drops it.
class Nowhere : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

/* 3. Dates. */

// How a form lays out a date: the order of its parts and the character
// between them.
struct DateForm {
  const char* name;  // as SET DATE TO names it
  char order[4];     // 'Y', 'M', 'D' in the order shown
  char separator;    // between the parts
};

const DateForm kForms[] = {
    {"ISO", "YMD", '-'},     {"ANSI", "YMD", '.'},    {"AMERICAN", "MDY", '/'}, {"BRITISH", "DMY", '/'},
    {"FRENCH", "DMY", '/'},  {"GERMAN", "DMY", '.'},  {"ITALIAN", "DMY", '-'},  {"YMD", "YMD", '/'},
    {"DMY", "DMY", '/'},     {"MDY", "MDY", '/'},
};

const DateForm& currentForm() {
  Value v = zx::setting(Setting::DateFormat);
  if (v.isString())
    for (const DateForm& f : kForms)
      if (v.string() == f.name) return f;
  return kForms[0];
}

}  // namespace
}  // namespace settings

/* 2. Talk and the console. */

void talk(Session& s, const std::string& line) {
  if (s.talk) *s.out << line << '\n';
}

ConsoleGate::ConsoleGate(Session& s) : session_(s) {
  if (s.console) return;
  nowhere_ = std::make_unique<settings::Nowhere>();
  hidden_ = std::make_unique<std::ostream>(nowhere_.get());
  shown_ = s.out;
  s.out = hidden_.get();
}

// A line ? left open while nothing was shown is not ended where it is shown.
ConsoleGate::~ConsoleGate() {
  if (!shown_) return;
  session_.out = shown_;
  session_.lineOpen = false;
}

int decimalPlaces() {
  Value v = zx::setting(Setting::Decimals);
  return v.isNumber() ? static_cast<int>(v.number()) : 2;
}

/* 3. Dates. */

std::string shownDate(const Date& d) {
  const settings::DateForm& form = settings::currentForm();
  bool iso = form.name == settings::kForms[0].name;
  bool century = iso || zx::setting(Setting::Century) == Value(true);
  std::string out;
  for (int i = 0; i < 3; ++i) {
    if (i) out += form.separator;
    char part[8];
    switch (form.order[i]) {
      case 'Y':
        if (century) std::snprintf(part, sizeof part, "%04d", d.year());
        else std::snprintf(part, sizeof part, "%02d", d.year() % 100);
        break;
      case 'M': std::snprintf(part, sizeof part, "%02d", d.month()); break;
      default: std::snprintf(part, sizeof part, "%02d", d.day()); break;
    }
    out += d.empty() ? std::string(std::string(part).size(), ' ') : part;
  }
  // the empty date: blanks, with the separators of the dBASE forms
  if (d.empty() && iso) return std::string(out.size(), ' ');
  return out;
}

/* 4. The commands. */

void setTalk(Session& s, bool on) {
  s.talk = on;
  zx::setSetting(Setting::Talk, Value(on));
}

void cmdSetTalk(Session& s, Parser& p) { setTalk(s, onOff(p, "SET TALK")); }

// Output leaves through the session's stream unless this turns it off; a
// line ? left open is ended while it can still be seen.
void cmdSetConsole(Session& s, Parser& p) {
  bool on = onOff(p, "SET CONSOLE");
  if (!on && s.console) endLine(s);
  s.console = on;
  zx::setSetting(Setting::Console, Value(on));
}

void cmdSetSafety(Session& s, Parser& p) {
  s.safety = onOff(p, "SET SAFETY");
  zx::setSetting(Setting::Safety, Value(s.safety));
}

// SET NEAR and SET SOFTSEEK: one setting under its two names.
void cmdSetNear(Session& s, Parser& p) {
  s.softSeek = onOff(p, "SET NEAR");
  zx::setSetting(Setting::Near, Value(s.softSeek));
}

void cmdSetCentury(Session&, Parser& p) { zx::setSetting(Setting::Century, Value(onOff(p, "SET CENTURY"))); }

void cmdSetDate(Session&, Parser& p) {
  p.acceptKeyword("TO");
  std::string name = settings::upperCase(p.name("a date form after SET DATE TO"));
  p.expectEnd("SET DATE");
  for (const settings::DateForm& f : settings::kForms)
    if (name == f.name) {
      zx::setSetting(Setting::DateFormat, Value(f.name));
      return;
    }
  std::string known;
  for (const settings::DateForm& f : settings::kForms) known += std::string(known.empty() ? "" : ", ") + f.name;
  throw ShellError("SET DATE: " + name + " is not a date form (use one of " + known + ")");
}

void cmdSetDecimals(Session&, Parser& p) {
  p.expectKeyword("TO", "SET DECIMALS");
  long long n = p.integer("a number of decimals after SET DECIMALS TO");
  p.expectEnd("SET DECIMALS");
  if (n < 0 || n > 15)
    throw ShellError("SET DECIMALS TO " + std::to_string(n) + ": give a whole number of decimals from 0 to 15");
  zx::setSetting(Setting::Decimals, Value(n));
}

}  // namespace zx::cli
