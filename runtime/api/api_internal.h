/*
** Shared pieces of the public API's implementation: the runtime lock every
** entry point holds, turning method results into zx::Error, and values
** into host Items and back.
*/
#ifndef ZX_RUNTIME_API_API_INTERNAL_H
#define ZX_RUNTIME_API_API_INTERNAL_H

#include <mutex>
#include <string>
#include <string_view>

#include "host/host.h"
#include "runtime/charset.h"
#include "runtime/report.h"
#include "runtime/workspace.h"
#include "zeltix/zeltix.h"

namespace zx::api {

inline const HostServices* hs() { return HostServicesGet(); }

// Held for the whole of every public entry point, before anything else it
// does (an api::Call included, since the error count is shared): the
// drivers keep module-wide state, so one thread at a time runs in them.
// Nested entries (a call made of other calls) take it again.
class Guard {
 public:
  Guard() : lock_(rt::runtimeMutex()) {}

 private:
  std::lock_guard<std::recursive_mutex> lock_;  // rt::runtimeMutex()
};

// Brackets one API call: errors reported during it make finish() throw.
class Call {
 public:
  Call();
  // Throws when status is non-zero or an error was reported since the start.
  void finish(int32_t status, const std::string& what) const;
  // Whether finish(status, ...) would return: calls made many times build
  // the text for finish only when it is to throw.
  bool ok(int32_t status) const;

 private:
  uint64_t before_;  // error count at the start
};

// Throws the error the workspace or a method reported, or a general one.
[[noreturn]] void throwLast(const std::string& what);
[[noreturn]] void throwApi(uint32_t code, const std::string& file, const std::string& message);
Error errorFrom(const rt::ErrorRecord& record);

// An Item that gives its reference back when it goes.
struct HeldItem {
  Item item{};  // the value
  HeldItem() = default;
  HeldItem(const HeldItem&) = delete;
  HeldItem& operator=(const HeldItem&) = delete;
  ~HeldItem() {
    if (item.type != ITEM_NONE) hs()->releaseValue(&item);
  }
};

void toItem(const Value& value, Item* item);
Value fromItem(const Item& item);

// The code page evaluate() compiles a text with no table in, for the
// values of the program's names in it (api_names.cpp).
extern thread_local int scratchPage;

/* Texts (api_text.cpp): the program's are UTF-8, a work area's are in its
** table's code page, or in Windows-1252 when option 1 was on as the table
** was opened.  Every text that crosses the API goes through these. */
struct AreaText {
  int page = 0;          // the table's code page; 0: its texts are kept byte for byte
  uint8_t language = 0;  // the language-driver byte, header byte 29
  bool converted = false;  // the area holds the texts in Windows-1252 (the host's conversion)
};
AreaText areaText(const WorkArea* lpa);  // of a work area with no table: all 0
// A text as lpa holds it, in UTF-8.
std::string fromArea(const WorkArea* lpa, std::string_view bytes);
// A text in the table's own bytes (what a stacked driver evaluates when
// option 1 converts), in UTF-8.
std::string fromTableBytes(const WorkArea* lpa, std::string_view bytes);
// A message that may quote lpa's texts, in UTF-8.
std::string messageFromArea(const WorkArea* lpa, std::string_view text);
Value valueFromArea(const WorkArea* lpa, const Item& item);  // strings in UTF-8
// A UTF-8 text as lpa holds texts.  A text that is not UTF-8 or has a
// character the table's code page lacks is raised through lpa (API 3012:
// the table, what (such as "field 2 (NAME)"), the character and what to do)
// and thrown.
std::string toArea(WorkArea* lpa, const std::string& utf8, const std::string& what);
// The same without raising: false when toArea would refuse the text.
bool tryToArea(WorkArea* lpa, const std::string& utf8, std::string* bytes);
void valueToArea(WorkArea* lpa, const Value& value, Item* item, const std::string& what);
// The message of toArea's refusal after the "what: ".
std::string textFault(int page, const std::string& utf8, const rt::TextFault& fault);

}  // namespace zx::api

#endif
