/*
** Texts at the API's boundary.  The program's texts are UTF-8; a work
** area's are in its table's code page: field values, expressions (their
** literals are compared with, and give keys from, the table's bytes),
** seek keys and scopes.  A work area opened while option 1 was on holds
** its table's texts as the host's text-from-table service gave them
** (Windows-1252 for the bytes that have a 1252 character, a one-to-one
** stand-in for the others); they are taken back to the table's bytes
** first, so to the program both kinds of work area read the same.
**
** Layout: what a work area holds, to the program, from the program.
*/
#include "runtime/api/api_internal.h"
#include "runtime/charset.h"
#include "host/dbf_format.h"

namespace zx::api {

/* What a work area holds. */

AreaText areaText(const WorkArea* lpa) {
  AreaText t;
  if (lpa == nullptr || lpa->tableName == nullptr) return t;
  t.language = lpa->tableHeader[DBF_HDR_LANGUAGE];
  t.page = rt::tableCodePage(t.language);
  if (!rt::convertiblePage(t.page)) t.page = 0;
  t.converted = lpa->fNoConversion == 0;
  return t;
}

/* To the program. */

std::string fromTableBytes(const WorkArea* lpa, std::string_view bytes) {
  return rt::toUtf8(areaText(lpa).page, bytes);
}

std::string fromArea(const WorkArea* lpa, std::string_view bytes) {
  AreaText t = areaText(lpa);
  if (!t.converted) return rt::toUtf8(t.page, bytes);
  std::string table(bytes);
  hs()->textToTable(table.data(), table.data(), table.size(), t.language);
  return rt::toUtf8(t.page, table);
}

std::string messageFromArea(const WorkArea* lpa, std::string_view text) {
  AreaText t = areaText(lpa);
  // an area that holds 1252 texts quotes them in 1252
  return rt::messageToUtf8(t.converted ? 1252 : t.page, text);
}

Value valueFromArea(const WorkArea* lpa, const Item& item) {
  Value v = fromItem(item);
  if (v.isString()) return Value(fromArea(lpa, v.string()));
  return v;
}

/* From the program. */

std::string textFault(int page, const std::string& utf8, const rt::TextFault& fault) {
  if (fault.kind == rt::TextFault::BadUtf8)
    return rt::describeFault(fault) + "; give the text in UTF-8";
  std::string p = std::to_string(page);
  std::string message = rt::describeFault(fault) + " is not a character of code page " + p +
                        ", the table's; use only characters that code page holds";
  if (int holder = rt::pageHolding(utf8))
    message += " (a table of code page " + std::to_string(holder) + " holds this text)";
  return message;
}

std::string toArea(WorkArea* lpa, const std::string& utf8, const std::string& what) {
  AreaText t = areaText(lpa);
  std::string bytes;
  rt::TextFault fault;
  if (!rt::fromUtf8(t.page, utf8, &bytes, &fault)) {
    std::string file = hs()->symbolText(lpa->tableName);
    Call call;
    call.finish(rt::raiseError(lpa, "API", rt::API_ERR_TEXT, 0, file,
                               file + ": " + what + ": " + textFault(t.page, utf8, fault)),
                what);
  }
  if (t.converted) hs()->textFromTable(bytes.data(), bytes.data(), bytes.size(), t.language);
  return bytes;
}

bool tryToArea(WorkArea* lpa, const std::string& utf8, std::string* bytes) {
  AreaText t = areaText(lpa);
  rt::TextFault fault;
  bytes->clear();
  if (!rt::fromUtf8(t.page, utf8, bytes, &fault)) return false;
  if (t.converted) hs()->textFromTable(bytes->data(), bytes->data(), bytes->size(), t.language);
  return true;
}

void valueToArea(WorkArea* lpa, const Value& value, Item* item, const std::string& what) {
  if (value.isString()) toItem(Value(toArea(lpa, value.string(), what)), item);
  else toItem(value, item);
}

}  // namespace zx::api
