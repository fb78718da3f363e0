/*
** SET(name): a setting as text, as programs test it (IF SET('TALK') = 'ON').
** Settings that are on or off give "ON" or "OFF", SET('DATE') the name of
** the date form, SET('DECIMALS') its number.  The name may be shortened to
** four letters.  It reads the host's settings and changes nothing.
**
** The least decimals of a quotient (SET DECIMALS) are read here too, for
** the operators and SQRT().
*/
#include <cstring>
#include <string>

#include "host/services.h"
#include "runtime/expr/functions.h"

namespace zx::rt::expr {

namespace {

enum class Shown { OnOff, Text, Number };

struct Named {
  const char* name;  // as SET() takes it, upper case
  uint32_t number;   // the host's setting
  Shown shown;       // how its value is given
};

const Named kSettings[] = {
    {"AUTOOPEN", HOST_SETTING_AUTOOPEN, Shown::OnOff}, {"CENTURY", HOST_SETTING_CENTURY, Shown::OnOff},
    {"CONSOLE", HOST_SETTING_CONSOLE, Shown::OnOff},   {"DATE", HOST_SETTING_DATEFORMAT, Shown::Text},
    {"DECIMALS", HOST_SETTING_DECIMALS, Shown::Number}, {"DELETED", HOST_SETTING_DELETED, Shown::OnOff},
    {"EXACT", HOST_SETTING_EXACT, Shown::OnOff},        {"NEAR", HOST_SETTING_NEAR, Shown::OnOff},
    {"SAFETY", HOST_SETTING_SAFETY, Shown::OnOff},      {"SOFTSEEK", HOST_SETTING_NEAR, Shown::OnOff},
    {"TALK", HOST_SETTING_TALK, Shown::OnOff},
};

// The entry name stands for: the whole name, or its first four letters or more.
const Named* lookup(const std::string& name) {
  for (const Named& s : kSettings)
    if (name == s.name) return &s;
  if (name.size() < 4) return nullptr;
  for (const Named& s : kSettings)
    if (std::strncmp(s.name, name.c_str(), name.size()) == 0) return &s;
  return nullptr;
}

}  // namespace

int32_t leastDecimals(const Ctx& c) {
  Item v{};
  c.hs->getSetting(HOST_SETTING_DECIMALS, &v);
  int64_t d = v.type == ITEM_INTEGER || v.type == ITEM_LONG ? v.v.l : 2;
  c.hs->releaseValue(&v);
  return d < 0 ? 0 : d > 15 ? 15 : static_cast<int32_t>(d);
}

ZX_EXPR_FN(fnSet) {
  std::string name;
  const char* text = strText(a[0]);
  for (size_t i = 0; i < strLen(a[0]); ++i)
    if (text[i] != ' ') name += static_cast<char>(text[i] >= 'a' && text[i] <= 'z' ? text[i] - 'a' + 'A' : text[i]);
  const Named* s = lookup(name);
  if (!s) {
    std::string known;
    for (const Named& k : kSettings) known += std::string(known.empty() ? "" : ", ") + k.name;
    return fail(c, n, EXPR_ERR_RANGE, "SET() knows no setting '" + name + "' (it knows " + known + ")");
  }
  Item v{};
  c.hs->getSetting(s->number, &v);
  std::string out;
  switch (s->shown) {
    case Shown::OnOff:
      out = (v.type == ITEM_LOGICAL || v.type == ITEM_INTEGER || v.type == ITEM_LONG) && v.v.l != 0 ? "ON" : "OFF";
      break;
    case Shown::Text:
      if (v.type == ITEM_STRING) out.assign(c.hs->stringText(&v), c.hs->stringValueLength(&v));
      break;
    case Shown::Number:
      out = std::to_string(v.type == ITEM_INTEGER || v.type == ITEM_LONG ? v.v.l : 0);
      break;
  }
  c.hs->releaseValue(&v);
  return putStr(c, n, out);
}

}  // namespace zx::rt::expr
