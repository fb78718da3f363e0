/*
** Settings, options and the character order: the get-setting, read-option
** and seek-compare flag services, and their setters (runtime/settings.h).
**
** Settings are kept as plain copies, not as counted values: a string
** setting read by two threads hands each a string of its own, so no
** reference count is shared between threads.  One mutex guards all.
**
** Layout: 1. the stored values and their defaults, 2. the services,
** 3. the setters, 4. installation.
*/
#include "runtime/settings.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "host/lock_protocol.h"
#include "runtime/install.h"

namespace zx::rt {
namespace {

/* 1. Stored values and their defaults. */

struct Stored {
  uint32_t type = ITEM_NONE;  // ITEM_* of the value
  int64_t l = 0;              // integer, date, logical, long, handle
  double d = 0;               // float
  uint16_t width = 0;         // numbers: display width
  uint16_t decimals = 0;      // numbers: decimals
  std::string text;           // strings
};

Stored logical(bool on) {
  Stored s;
  s.type = ITEM_LOGICAL;
  s.l = on ? 1 : 0;
  return s;
}

Stored integer(int64_t n) {
  Stored s;
  s.type = (n >= INT32_MIN && n <= INT32_MAX) ? ITEM_INTEGER : ITEM_LONG;
  s.l = n;
  return s;
}

struct State {
  std::mutex mutex;                         // guards everything below
  std::map<uint32_t, Stored> settings;      // number -> value
  std::map<uint32_t, int64_t> options;      // number -> value; absent = 0
  CharacterOrder order = CharacterOrder::Bytes;  // the program's text order
};

void loadDefaults(State& s) {
  s.settings.clear();
  s.settings[HOST_SETTING_EXACT] = logical(false);
  s.settings[HOST_SETTING_DELETED] = logical(false);
  s.settings[HOST_SETTING_AUTOOPEN] = logical(true);
  s.settings[HOST_SETTING_LOCKTIMEOUT] = integer(LOCK_TIMEOUT_DEFAULT);
  Stored iso;
  iso.type = ITEM_STRING;
  iso.text = "ISO";
  s.settings[HOST_SETTING_DATEFORMAT] = iso;
  s.settings[HOST_SETTING_CENTURY] = logical(false);
  s.settings[HOST_SETTING_DECIMALS] = integer(2);
  s.settings[HOST_SETTING_TALK] = logical(false);
  s.settings[HOST_SETTING_CONSOLE] = logical(true);
  s.settings[HOST_SETTING_NEAR] = logical(false);
  s.settings[HOST_SETTING_SAFETY] = logical(true);
  s.options.clear();
  s.options[HOST_OPTION_CONVERT] = 0;
  s.order = CharacterOrder::Bytes;
}

State& state() {
  static State* s = [] {
    auto* fresh = new State;  // read by drivers until the very end of the program
    loadDefaults(*fresh);
    return fresh;
  }();
  return *s;
}

bool lookup(uint32_t number, Stored* out) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto it = s.settings.find(number);
  if (it == s.settings.end()) return false;
  *out = it->second;
  return true;
}

/* 2. The services. */

void hostGetSetting(uint32_t number, Item* value) {
  if (value == nullptr) return;
  const HostServices* hs = HostServicesGet();
  hs->releaseValue(value);
  Stored v;
  if (!lookup(number, &v)) return;
  switch (v.type) {
    case ITEM_STRING:
      hs->putString(value, v.text.data(), v.text.size());
      return;
    case ITEM_FLOAT:
      hs->putNumber(value, v.d, v.width, v.decimals);
      return;
    default:
      value->v.l = v.l;
      value->type = v.type;
      value->width = v.width;
      value->decimals = v.decimals;
  }
}

int64_t hostReadOption(uint32_t number) { return option(number); }

// The three arguments are unused; a non-zero answer tells a seek that the
// program does not order texts by bytes.
int32_t hostSeekCompareFlag(int32_t, int32_t, int32_t) {
  return characterOrder() == CharacterOrder::Bytes ? 0 : 1;
}

}  // namespace

/* 3. The setters. */

bool setSetting(uint32_t number, const Item& value) {
  Stored v;
  v.type = value.type;
  v.width = value.width;
  v.decimals = value.decimals;
  switch (value.type) {
    case ITEM_NONE: {
      State& s = state();
      std::lock_guard<std::mutex> guard(s.mutex);
      s.settings.erase(number);
      return true;
    }
    case ITEM_BLOCK:
    case ITEM_NATIVE:
      return false;
    case ITEM_STRING:
      v.text.assign(HostServicesGet()->stringText(&value), HostServicesGet()->stringValueLength(&value));
      break;
    case ITEM_FLOAT:
      v.d = value.v.d;
      break;
    case ITEM_INTEGER:
    case ITEM_DATE:
    case ITEM_LOGICAL:
    case ITEM_LONG:
    case ITEM_HANDLE:
      v.l = value.v.l;
      break;
    default:
      return false;  // a type this runtime does not know
  }
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.settings[number] = std::move(v);
  return true;
}

void setSettingLogical(uint32_t number, bool on) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.settings[number] = logical(on);
}

void setSettingInteger(uint32_t number, int64_t value) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.settings[number] = integer(value);
}

bool settingLogical(uint32_t number) {
  Stored v;
  if (!lookup(number, &v)) return false;
  switch (v.type) {
    case ITEM_LOGICAL:
    case ITEM_INTEGER:
    case ITEM_LONG:
      return v.l != 0;
    case ITEM_FLOAT:
      return v.d != 0;
    default:
      return false;
  }
}

int64_t settingInteger(uint32_t number) {
  Stored v;
  if (!lookup(number, &v)) return 0;
  switch (v.type) {
    case ITEM_LOGICAL:
    case ITEM_INTEGER:
    case ITEM_LONG:
      return v.l;
    case ITEM_FLOAT:
      // Only values that fit: the cast of anything else is undefined.
      if (std::isfinite(v.d) && v.d > -9.2e18 && v.d < 9.2e18) return static_cast<int64_t>(v.d);
      return 0;
    default:
      return 0;
  }
}

void setOption(uint32_t number, int64_t value) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.options[number] = value;
}

int64_t option(uint32_t number) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto it = s.options.find(number);
  return it == s.options.end() ? 0 : it->second;
}

void setCharacterOrder(CharacterOrder order) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.order = order;
}

CharacterOrder characterOrder() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.order;
}

void resetSettings() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  loadDefaults(s);
}

/* 4. Installation. */

void installSettings(HostServices* s) {
  s->getSetting = hostGetSetting;
  s->readOption = hostReadOption;
  s->seekCompareFlag = hostSeekCompareFlag;
}

}  // namespace zx::rt
