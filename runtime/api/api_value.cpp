/*
** zx::Error, zx::Date and zx::Value, and the conversions between values
** and host Items.
**
** Layout: errors and calls, dates, values, Item conversion.
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/api/api_internal.h"
#include "runtime/workspace.h"

namespace zx {

// text becomes what() through std::runtime_error, while description_ keeps the bare message apart
// from it; errorFrom fills the first from rt::errorText and the second from the record's
// description.
Error::Error(std::string subsystem, uint32_t driverCode, uint32_t generalCode, uint32_t systemCode,
             std::string file, std::string description, const std::string& text)
    : std::runtime_error(text),
      subsystem_(std::move(subsystem)),
      driverCode_(driverCode),
      generalCode_(generalCode),
      systemCode_(systemCode),
      file_(std::move(file)),
      description_(std::move(description)) {}

namespace api {

// A message may quote the work area's texts (an expression, a key): the
// program reads them in UTF-8.
Error errorFrom(const rt::ErrorRecord& r) {
  // An areaIndex of 0 leaves lpa null, and areaText then returns its default AreaText instead of
  // reading a table header.
  const WorkArea* lpa = r.areaIndex ? rt::workspaceArea(r.areaIndex) : nullptr;
  return Error(r.subsystem, r.driverCode, r.generalCode, r.systemCode, r.fileText,
               messageFromArea(lpa, r.description), messageFromArea(lpa, rt::errorText(r)));
}

// The record is filled in here and thrown at once, without passing through rt::raiseError. The
// code lands in driverCode, so that is the field a program tests.
void throwApi(uint32_t code, const std::string& file, const std::string& message) {
  rt::ErrorRecord r;
  r.subsystem = "API";
  r.driverCode = code;
  r.severity = 2;
  r.fileText = file;
  r.description = message;
  throw errorFrom(r);
}

// A recorded error wins over what, which is used only when the runtime left no record to report.
void throwLast(const std::string& what) {
  if (const rt::ErrorRecord* last = rt::lastError()) throw errorFrom(*last);
  throwApi(rt::API_ERR_FAILED, "", what + " failed");
}

// Make the Call before the runtime call it judges: the constructor notes the error count and
// clears the last error, so one made afterwards would hide the failure from finish. Each further
// step needs a Call of its own, as in evaluate.
Call::Call() : before_(rt::errorCount()) { rt::clearLastError(); }

// A status of 0 is not enough: an error counted since the constructor ran also makes the call a
// failure.
bool Call::ok(int32_t status) const { return status == 0 && rt::errorCount() == before_; }

// With before_ at 3, status 0 and a count still at 3 returns; status 0 and a count of 4 throws the
// last error. A nonzero status with no record is reported by its number, which would otherwise be
// lost.
void Call::finish(int32_t status, const std::string& what) const {
  if (status == 0 && rt::errorCount() == before_) return;
  if (status != 0 && rt::lastError() == nullptr)
    throwApi(rt::API_ERR_FAILED, "", what + " failed with status " + std::to_string(status));
  throwLast(what);
}

}  // namespace api

/* Dates. */

Date Date::fromYmd(int year, int month, int day) {
  // Julian 0 stands for the empty date throughout this file, so a 0 from the host is refused here
  // and fromYmd never returns an empty Date.
  int32_t j = api::hs()->julianFromDate(year, month, day);
  if (j == 0) {
    // Three ints of at most 11 characters, two dashes and the 14 characters of the ending come to
    // 49, so 64 bytes hold the message for any arguments.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d is not a date", year, month, day);
    api::throwApi(rt::API_ERR_VALUE, "", buf);
  }
  return Date{j};
}

// Reads back what digits() writes: an empty or all-blank string gives the empty Date, and
// "20240131" gives fromYmd(2024, 1, 31).
Date Date::fromDigits(const std::string& s) {
  if (s.find_first_not_of(' ') == std::string::npos) return Date{};
  // Exactly eight digits get past this test, so the std::stoi calls below cannot throw or
  // overflow. A partly blank text such as "202401  " is refused.
  if (s.size() != 8 || s.find_first_not_of("0123456789") != std::string::npos)
    api::throwApi(rt::API_ERR_VALUE, "", "\"" + s + "\" is not a date YYYYMMDD");
  return fromYmd(std::stoi(s.substr(0, 4)), std::stoi(s.substr(4, 2)), std::stoi(s.substr(6, 2)));
}

Date Date::today() { return Date{api::hs()->today()}; }

namespace {
// The zeros are set first so that year(), month() and day() of the empty date each return 0.
void ymd(int32_t julian, int32_t* y, int32_t* m, int32_t* d) {
  *y = *m = *d = 0;
  if (julian != 0) api::hs()->dateFromJulian(julian, y, m, d);
}
}  // namespace

int Date::year() const { int32_t y, m, d; ymd(julian, &y, &m, &d); return y; }
int Date::month() const { int32_t y, m, d; ymd(julian, &y, &m, &d); return m; }
int Date::day() const { int32_t y, m, d; ymd(julian, &y, &m, &d); return d; }

// The buffer starts as eight blanks, which is what the empty date returns; fromDigits turns them
// back into Date{}.
std::string Date::digits() const {
  char d[9] = "        ";
  if (julian != 0) api::hs()->dateDigits(julian, d);
  return std::string(d, 8);
}

/* Values. */

Value::Value(const char* text) : kind_(Kind::String), string_(text ? text : "") {}
Value::Value(std::string text) : kind_(Kind::String), string_(std::move(text)) {}
Value::Value(double number) : kind_(Kind::Number), number_(number) {}
Value::Value(int number) : kind_(Kind::Number), number_(number) {}
Value::Value(long number) : kind_(Kind::Number), number_(static_cast<double>(number)) {}
// A double holds whole numbers exactly up to 2^53; a larger one may be rounded, as
// 9007199254740993 becomes 9007199254740992.
Value::Value(long long number) : kind_(Kind::Number), number_(static_cast<double>(number)) {}
// A string literal would convert to bool sooner than to std::string; the const char* constructor
// above keeps Value("x") a string.
Value::Value(bool flag) : kind_(Kind::Logical), logical_(flag) {}
Value::Value(Date date) : kind_(Kind::Date), julian_(date.julian) {}

// Width and decimals only travel with the number, for text() and toItem; the value itself is not
// rounded to them.
Value Value::number(double value, int width, int decimals) {
  Value v(value);
  v.width_ = width;
  v.decimals_ = decimals;
  return v;
}

namespace {
const char* kindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::Nil: return "nil";
    case Value::Kind::String: return "a string";
    case Value::Kind::Number: return "a number";
    case Value::Kind::Date: return "a date";
    default: return "a logical";
  }
}
[[noreturn]] void wrongKind(Value::Kind have, const char* want) {
  api::throwApi(rt::API_ERR_VALUE, "", std::string("the value is ") + kindName(have) + ", not " + want);
}
}  // namespace

// The reference points into this Value, so it lasts no longer than the Value does.
const std::string& Value::string() const {
  if (kind_ != Kind::String) wrongKind(kind_, "a string");
  return string_;
}
double Value::number() const {
  if (kind_ != Kind::Number) wrongKind(kind_, "a number");
  return number_;
}
Date Value::date() const {
  if (kind_ != Kind::Date) wrongKind(kind_, "a date");
  return Date{julian_};
}
bool Value::logical() const {
  if (kind_ != Kind::Logical) wrongKind(kind_, "a logical");
  return logical_;
}

std::string Value::text() const {
  switch (kind_) {
    case Kind::Nil: return "NIL";
    case Kind::String: return string_;
    case Kind::Logical: return logical_ ? ".T." : ".F.";
    case Kind::Date: return Date{julian_}.digits();
    case Kind::Number: {
      char buf[64];
      // A width hands the formatting to the host, and the n it returns sets the length of the
      // result.
      if (width_ > 0) {
        size_t n = api::hs()->numberToText(number_, width_, decimals_, buf, sizeof buf);
        return std::string(buf, n);
      }
      // Without width or decimals, 2.0 gives "2" and one third gives "0.3333333333"; a whole
      // number of 1e18 or more takes the %.10g form, so 1e20 gives "1e+20".
      if (decimals_ > 0) std::snprintf(buf, sizeof buf, "%.*f", decimals_, number_);
      else if (number_ == std::floor(number_) && std::fabs(number_) < 1e18) std::snprintf(buf, sizeof buf, "%.0f", number_);
      else std::snprintf(buf, sizeof buf, "%.10g", number_);
      return buf;
    }
  }
  return "";
}

// Width and decimals are left out of the comparison, so 5 equals Value::number(5, 10, 2). Kinds
// must agree: the number 1 does not equal true.
bool Value::operator==(const Value& o) const noexcept {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Nil: return true;
    case Kind::String: return string_ == o.string_;
    case Kind::Number: return number_ == o.number_;
    case Kind::Date: return julian_ == o.julian_;
    default: return logical_ == o.logical_;
  }
}

/* Items. */
namespace api {

// The item must be initialized, since an old value is released according to its type before the
// new one is put in.
void toItem(const Value& v, Item* item) {
  if (item->type != ITEM_NONE) hs()->releaseValue(item);
  switch (v.kind()) {
    case Value::Kind::Nil: *item = Item{}; break;
    case Value::Kind::String: hs()->putString(item, v.string().data(), v.string().size()); break;
    case Value::Kind::Date: hs()->putDate(item, v.date().julian); break;
    case Value::Kind::Logical: hs()->putLogical(item, v.logical() ? 1 : 0); break;
    case Value::Kind::Number: {
      double n = v.number();
      // 9.0e15 lies below 2^53, so the cast to int64_t is exact and cannot overflow. 5 is stored
      // as an integer; 5 with two decimals, 5.5 and 1e16 go through putNumber.
      if (v.decimals() == 0 && n == std::floor(n) && std::fabs(n) < 9.0e15) {
        hs()->putInteger(item, static_cast<int64_t>(n));
        // putInteger takes no width, so it is set afterwards; fromItem reads it back from here.
        item->width = static_cast<uint16_t>(v.width());
      } else {
        hs()->putNumber(item, n, v.width(), v.decimals());
      }
      break;
    }
  }
}

// Strings are copied by their length, so a zero byte inside one survives. Both integer types come
// back as double, and a type without a case gives a default Value.
Value fromItem(const Item& item) {
  switch (item.type) {
    case ITEM_STRING: return Value(std::string(hs()->stringText(&item), hs()->stringValueLength(&item)));
    case ITEM_INTEGER: case ITEM_LONG:
      return Value::number(static_cast<double>(item.v.l), item.width, item.decimals);
    case ITEM_FLOAT: return Value::number(item.v.d, item.width, item.decimals);
    case ITEM_DATE: return Value(Date{static_cast<int32_t>(item.v.l)});
    case ITEM_LOGICAL: return Value(item.v.l != 0);
    default: return Value();
  }
}

}  // namespace api
}  // namespace zx
