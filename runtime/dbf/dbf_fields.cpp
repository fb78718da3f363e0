/*
** Field access: the xBase conversions between the record bytes and host
** values (C text, N/F right-aligned number text, D YYYYMMDD, L T/F/Y/N/?,
** M block number), and the field description methods.
**
** Layout of this file:
**   1. decoding a field into a value
**   2. encoding a value into field bytes (checked before anything changes)
**   3. ReadField, WriteField, FieldLength
**   4. names, details, text forms
*/
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/dbf/dbf.h"
#include "runtime/dbf/dbf_internal.h"

namespace zx::rt::dbf {

namespace {

/* 1. Decoding. */

std::string trimmed(const uint8_t* p, uint32_t length) {
  // Zero bytes count as blanks at both ends, and a text of nothing else comes back empty. " 12 "
  // gives b = 1 and e = 3, so "12".
  uint32_t b = 0, e = length;
  while (b < e && (p[b] == ' ' || p[b] == 0)) ++b;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  return std::string(reinterpret_cast<const char*>(p + b), e - b);
}

// The form nearly every number field holds: digits with an optional sign
// and point, at most 15 digits.  Such a number is an integer below 2^53
// over a power of ten no greater than 10^15, both exact as doubles, so one
// division rounds it correctly, as the library parser does; false for any
// other form, which goes to that parser.
bool parsePlainNumber(const char* b, const char* e, double* value) {
  // The index never leaves this table: count is held to 15 below, and decimals is no greater than
  // count.
  static const double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  bool negative = b != e && *b == '-';
  if (negative) ++b;
  // The cut before the loop also keeps digits from overflowing, since 16 digits fit easily in 64
  // bits. Sixteen digits without a point pass here and are turned away by the count below.
  if (e - b > 16) return false;  // more than 15 digits and a point
  uint64_t digits = 0;
  const char* point = nullptr;
  for (const char* c = b; c != e; ++c) {
    // Unsigned subtraction makes characters below '0' wrap to huge values, so the single
    // comparison with 10 rejects both sides of the digit range.
    unsigned d = static_cast<unsigned char>(*c) - static_cast<unsigned>('0');
    if (d < 10) {
      digits = digits * 10 + d;
    } else if (*c == '.' && point == nullptr) {
      point = c;
    } else {
      return false;
    }
  }
  // A lone "-" or "." has no digits and fails here. "12.50" gives digits = 1250, count = 4 and
  // decimals = 2, so 1250 / 100 = 12.5.
  long count = (e - b) - (point != nullptr ? 1 : 0);
  if (count == 0 || count > 15) return false;
  long decimals = point != nullptr ? e - point - 1 : 0;
  double v = static_cast<double>(digits) / kPowers[decimals];
  *value = negative ? -v : v;
  return true;
}

// Parses a whole number text; false when it is not one.  "nan" and "inf",
// which the library parser takes, are no xBase numbers.
bool parseNumber(const char* b, const char* e, double* value) {
  // std::from_chars accepts a leading minus but no plus, so the plus is stepped over here.
  if (b != e && *b == '+') ++b;
  if (b == e) return false;
  if (parsePlainNumber(b, e, value)) return true;
  // std::from_chars stops at the first character it cannot use. Requiring ptr == e refuses texts
  // such as "12abc", which would otherwise pass as 12.
  auto [ptr, ec] = std::from_chars(b, e, *value);
  return ec == std::errc() && ptr == e && std::isfinite(*value);
}

bool parseNumber(const std::string& text, double* value) {
  return parseNumber(text.data(), text.data() + text.size(), value);
}

// A number field's value: blank or damaged bytes read as zero, as dBASE
// shows them.
double fieldNumber(const uint8_t* p, uint32_t length) {
  // Trims in place instead of through trimmed(), so reading a number builds no string. A blank
  // between digits is not skipped: "1 2" fails to parse and reads as 0.
  const char* b = reinterpret_cast<const char*>(p);
  const char* e = b + length;
  while (b < e && (*b == ' ' || *b == 0)) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == 0)) --e;
  double value = 0;
  return parseNumber(b, e, &value) ? value : 0;
}

// A whole number of an N field without decimals goes on as a whole number.
bool wholeNumber(const FieldInfo& f, double value) {
  // The limit lies just under 2^53, so a whole number that passes is exact as a double and
  // converts to int64_t without loss. F fields stay floating point even with no decimals.
  return f.decimals == 0 && f.dbfType == 'N' && std::fabs(value) < 9.0e15 && value == std::floor(value);
}

void putFieldNumber(Item* out, double value, const FieldInfo& f) {
  if (wholeNumber(f, value)) {
    // The integer item is given the field's width afterwards, because putInteger, unlike
    // putNumber, takes no width or decimals.
    hs()->putInteger(out, static_cast<int64_t>(value));
    out->width = static_cast<uint16_t>(f.length);
    out->decimals = 0;
  } else {
    hs()->putNumber(out, value, static_cast<int32_t>(f.length), static_cast<int32_t>(f.decimals));
  }
}

// Reads eight bytes whatever the field's length, so callers must have that many. A blank field
// stops at the first byte and gives 0, the empty date; "20240230" is all digits, but the calendar
// has no such day and gives 0 too.
int32_t dateOf(const uint8_t* p) {
  int32_t parts[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  int pos = 0;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < widths[k]; ++i, ++pos) {
      if (p[pos] < '0' || p[pos] > '9') return 0;
      parts[k] = parts[k] * 10 + (p[pos] - '0');
    }
  }
  return hs()->julianFromDate(parts[0], parts[1], parts[2]);
}

}  // namespace

double decodeNumber(const FieldInfo& f, const uint8_t* record) {
  double value = fieldNumber(record + f.offset, f.length);
  // The trip through int64_t turns a stored "-0" into plain 0, the same value putFieldNumber hands
  // on as an integer.
  return wholeNumber(f, value) ? static_cast<double>(static_cast<int64_t>(value)) : value;
}

int32_t decodeDate(const FieldInfo& f, const uint8_t* record) { return dateOf(record + f.offset); }

bool decodeLogical(const FieldInfo& f, const uint8_t* record) {
  uint8_t c = record[f.offset];
  // The test for 0 is needed because strchr also finds the terminating zero of its string, so an
  // empty byte would read as true. Blank, "?" and other letters read as false.
  return c != 0 && std::strchr("TtYy", c) != nullptr;
}

void decodeField(const FieldInfo& f, const uint8_t* record, Item* out) {
  const uint8_t* p = record + f.offset;
  switch (f.type) {
    case FIELD_TYPE_CHARACTER:
      // The text keeps its full field length, trailing blanks included.
      hs()->putString(out, reinterpret_cast<const char*>(p), f.length);
      break;
    case FIELD_TYPE_NUMERIC:
      putFieldNumber(out, fieldNumber(p, f.length), f);
      break;
    case FIELD_TYPE_DATE:
      hs()->putDate(out, decodeDate(f, record));
      break;
    case FIELD_TYPE_LOGICAL:
      hs()->putLogical(out, decodeLogical(f, record));
      break;
    default:  // memo texts live in a memo driver's file
      hs()->putString(out, "", 0);
      break;
  }
}

namespace {

/* 2. Encoding. */

std::string typeName(uint32_t itemType) {
  switch (itemType) {
    case ITEM_NONE: return "no value";
    case ITEM_INTEGER: case ITEM_FLOAT: case ITEM_LONG: return "a number";
    case ITEM_DATE: return "a date";
    case ITEM_STRING: return "a string";
    case ITEM_LOGICAL: return "a logical";
    default: return "a value of type " + std::to_string(itemType);
  }
}

std::string fieldShape(const FieldInfo& f) {
  // Large enough for the longest form: two 32-bit numbers with letter, brackets, comma and closing
  // zero take 25 bytes.
  char text[32];
  if (f.type == FIELD_TYPE_NUMERIC)
    std::snprintf(text, sizeof text, "%c(%u,%u)", f.dbfType, f.length, f.decimals);
  else
    std::snprintf(text, sizeof text, "%c(%u)", f.dbfType, f.length);
  return text;
}

bool isNumber(uint32_t t) { return t == ITEM_INTEGER || t == ITEM_FLOAT || t == ITEM_LONG; }

// Integers and longs share v.l, and only floats use v.d. Call it after isNumber, since any other
// type would be read as v.l.
double numberOf(const Item* v) { return v->type == ITEM_FLOAT ? v->v.d : static_cast<double>(v->v.l); }

// Fills bytes (the field's length) from value; 0 or a raise result.
int32_t encode(WorkArea* lpa, uint32_t field, const Item* value, uint8_t* bytes) {
  const FieldInfo& f = lpa->fields[field - 1];
  uint32_t type = value ? value->type : static_cast<uint32_t>(ITEM_NONE);
  // Each case below writes over these blanks, which gives texts their padding on the right and
  // numbers theirs on the left. It also means bytes is changed even when the value is refused, so
  // callers pass a scratch buffer and not the record.
  std::memset(bytes, ' ', f.length);
  if (type == ITEM_NONE) return 0;  // no value blanks the field
  auto wrongType = [&](const char* wanted) {
    return raise(lpa, DBF_ERR_TYPE, fieldLabel(lpa, field) + " is " + fieldShape(f) + ": " +
                                        typeName(type) + " cannot be stored, it takes " + wanted);
  };
  switch (f.type) {
    case FIELD_TYPE_CHARACTER: {
      if (type != ITEM_STRING) return wrongType("a string");
      const char* text = hs()->stringText(value);
      size_t length = hs()->stringValueLength(value);
      // Only blanks beyond the field's width are dropped: "AB  " fits C(2), while "AB C" in C(3)
      // keeps used = 4 and is refused rather than cut.
      size_t used = length;
      while (used > f.length && text[used - 1] == ' ') --used;
      if (used > f.length)
        return raise(lpa, DBF_ERR_WIDTH, fieldLabel(lpa, field) + " is " + fieldShape(f) + ": a text of " +
                                             std::to_string(used) + " characters does not fit");
      std::memcpy(bytes, text, std::min<size_t>(length, f.length));
      return 0;
    }
    case FIELD_TYPE_NUMERIC: {
      if (!isNumber(type)) return wrongType("a number");
      double n = numberOf(value);
      char text[64];
      size_t got = 0;
      // Infinities and NaN skip the conversion; got stays 0 and the width error below reports
      // them.
      if (std::isfinite(n))
        got = hs()->numberToText(n, static_cast<int32_t>(f.length), static_cast<int32_t>(f.decimals),
                                 text, sizeof text);
      if (got > 0 && std::memchr(text, '*', got) != nullptr) {
        // A fraction one too wide drops the zero before its point, as dBASE
        // writes it: -0.5 in N(4,2) is "-.50".
        char wide[64];
        // One column more shows whether the zero alone is in the way. For -0.5 in N(4,2) wide is
        // "-0.50"; dropping the zero leaves the four characters "-.50".
        size_t w = hs()->numberToText(n, static_cast<int32_t>(f.length + 1), static_cast<int32_t>(f.decimals),
                                      wide, sizeof wide);
        const char* zero = w == f.length + 1 ? static_cast<const char*>(std::memchr(wide, '0', w)) : nullptr;
        // The zero must be the whole integer part. 10.5 in N(3,1) gives "10.5", where a 1 stands
        // before the zero, so nothing is dropped and the number is refused.
        if (zero != nullptr && zero + 1 < wide + w && zero[1] == '.' &&
            (zero == wide || zero[-1] == '-' || zero[-1] == ' ')) {
          got = 0;
          for (const char* c = wide; c < wide + w; ++c)
            if (c != zero) text[got++] = *c;
        }
      }
      if (!std::isfinite(n) || got == 0 || got > f.length || std::memchr(text, '*', got) != nullptr) {
        char shown[64];
        // The message needs the number itself, and text may hold only asterisks, so it is
        // converted again without the field's width.
        size_t s = std::isfinite(n) ? hs()->numberToText(n, 0, static_cast<int32_t>(f.decimals), shown, sizeof shown) : 0;
        std::string number = s > 0 ? trimmed(reinterpret_cast<uint8_t*>(shown), static_cast<uint32_t>(s)) : "the value";
        return raise(lpa, DBF_ERR_WIDTH, fieldLabel(lpa, field) + " is " + fieldShape(f) + ": " + number +
                                             " does not fit");
      }
      // Right-aligned: three characters in a field of five start at offset 2.
      std::memcpy(bytes + (f.length - got), text, got);
      return 0;
    }
    case FIELD_TYPE_DATE: {
      if (type != ITEM_DATE) return wrongType("a date");
      // Checked at full width before the cast below, which would otherwise cut a large value down
      // to some other day number.
      if (value->v.l < 0 || value->v.l > 0x7fffffff)
        return raise(lpa, DBF_ERR_WIDTH, fieldLabel(lpa, field) + ": the date is out of range");
      char digits[9];
      hs()->dateDigits(static_cast<int32_t>(value->v.l), digits);
      // Day 0 is the empty date and is stored as the blanks dateDigits gives. Any other day that
      // yields blanks lies outside years 1 to 9999 and is refused, so it cannot silently become an
      // empty date.
      if (value->v.l != 0) {
        for (int i = 0; i < 8; ++i)
          if (digits[i] < '0' || digits[i] > '9')
            return raise(lpa, DBF_ERR_WIDTH, fieldLabel(lpa, field) + ": the date has no 8-digit form");
      }
      std::memcpy(bytes, digits, 8);
      return 0;
    }
    case FIELD_TYPE_LOGICAL:
      if (type != ITEM_LOGICAL) return wrongType("a logical");
      bytes[0] = value->v.l ? 'T' : 'F';
      return 0;
    default: {  // memo: the block number only
      if (type == ITEM_STRING) {
        // An empty text leaves the field blank, which means no memo block.
        if (hs()->stringValueLength(value) == 0) return 0;
        return raise(lpa, DBF_ERR_MEMO, fieldLabel(lpa, field) +
                                            ": the DBF driver keeps no memo texts; open the table with a memo driver such as ZELTIX");
      }
      if (!isNumber(type)) return wrongType("a block number");
      double n = numberOf(value);
      // The range is tested on the double, before the conversion to an integer.
      if (n < 0 || n > 4294967295.0 || n != std::floor(n))
        return raise(lpa, DBF_ERR_WIDTH, fieldLabel(lpa, field) + ": memo block numbers are whole numbers from 0");
      uint64_t block = static_cast<uint64_t>(n);
      // Digits are written from the right end, so 1234 in a field of ten follows six blanks. Block
      // 0 writes nothing and leaves the field blank.
      for (uint32_t i = f.length; i > 0 && block != 0; --i, block /= 10)
        bytes[i - 1] = static_cast<uint8_t>('0' + block % 10);
      return 0;
    }
  }
}

}  // namespace

/* 3. Reading and writing. */

int32_t dbfReadField(WorkArea* lpa, uint32_t field, Item* out) {
  // The buffer is read only once the field number is known to exist and the current record has
  // been loaded.
  int32_t r = checkField(lpa, field);
  if (r == 0) r = ensureLoaded(lpa);
  if (r != 0) return r;
  decodeField(lpa->fields[field - 1], lpa->recordBuffer, out);
  return 0;
}

int32_t dbfWriteField(WorkArea* lpa, uint32_t field, Item* value) {
  int32_t r = checkField(lpa, field);
  if (r == 0) r = ensureLoaded(lpa);
  if (r != 0) return r;
  // checkWritable is asked only for a read-only area, so ordinary writes do not build the message
  // text.
  if (lpa->fReadOnly && (r = checkWritable(lpa, ("writing " + fieldLabel(lpa, field) + " is").c_str())) != 0)
    return r;
  if (!lpa->fRecordExists)
    return raise(lpa, DBF_ERR_NO_RECORD, "no current record (end of file); " + fieldLabel(lpa, field) +
                                             " is not written");
  const FieldInfo& f = lpa->fields[field - 1];
  // The field's new bytes, on the stack for the lengths tables have.
  uint8_t small[256];
  // Allocates only for fields longer than 256 bytes; bytes points to whichever buffer is in use.
  std::vector<uint8_t> large;
  uint8_t* bytes = small;
  if (f.length > sizeof small) {
    large.resize(f.length);
    bytes = large.data();
  }
  // Encoding comes before BeginEdit and the copy, so a refused value leaves the record buffer as
  // it was and starts no edit.
  if ((r = encode(lpa, field, value, bytes)) != 0) return r;
  // Needed only while the record is not yet being edited. It must succeed before the buffer
  // changes, and a failure returns with the old bytes in place.
  if (!lpa->fHotBuffer && (r = SELF_BeginEdit(lpa)) != 0) return r;
  std::memcpy(lpa->recordBuffer + f.offset, bytes, f.length);
  return 0;
}

// A trial run of encode into a scratch buffer that raises the same errors as a write. It neither
// loads a record nor checks that the area is writable or has a current record.
int32_t dbfCheckFieldValue(WorkArea* lpa, uint32_t field, const Item* value) {
  int32_t r = checkField(lpa, field);
  if (r != 0) return r;
  const FieldInfo& f = lpa->fields[field - 1];
  // Any value passes for a memo field, because its texts are a memo driver's concern.
  if (f.type == FIELD_TYPE_MEMO) return 0;
  std::vector<uint8_t> scratch(f.length);
  return encode(lpa, field, value, scratch.data());
}

int32_t dbfFieldLength(WorkArea* lpa, uint32_t field, uint32_t* length) {
  int32_t r = checkField(lpa, field);
  if (r != 0) return r;
  const FieldInfo& f = lpa->fields[field - 1];
  *length = f.type == FIELD_TYPE_MEMO ? 0 : f.length;
  return 0;
}

/* 4. Names and details. */

int32_t dbfFieldIndex(WorkArea* lpa, const char* name, uint32_t* field) {
  *field = 0;
  // A closed area or null name is answered with field 0 and no error, as is a name the table
  // lacks.
  if (!isOpen(lpa) || name == nullptr) return 0;
  for (uint32_t i = 0; i < lpa->fieldCount; ++i) {
    const char* a = lpa->fields[i].name;
    const char* b = name;
    // Compares without regard to case, and both names must end together, so "NAME" does not match
    // "NAME1". With duplicate names the first field wins.
    while (*a && *b && std::toupper(static_cast<unsigned char>(*a)) == std::toupper(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    if (*a == 0 && *b == 0) {
      *field = i + 1;
      return 0;
    }
  }
  return 0;
}

int32_t dbfFieldDetail(WorkArea* lpa, uint32_t field, uint32_t what, Item* out) {
  int32_t r = checkField(lpa, field);
  if (r != 0) return r;
  const FieldInfo& f = lpa->fields[field - 1];
  switch (what) {
    case FIELD_DETAIL_NAME: hs()->putString(out, f.name, std::strlen(f.name)); return 0;
    // Gives the type letter from the table, not the driver's own FIELD_TYPE_ code.
    case FIELD_DETAIL_TYPE: hs()->putString(out, &f.dbfType, 1); return 0;
    case FIELD_DETAIL_LENGTH: hs()->putInteger(out, f.length); return 0;
    case FIELD_DETAIL_DECIMALS: hs()->putInteger(out, f.decimals); return 0;
    default:
      return raise(lpa, DBF_ERR_ARGUMENT, "FieldDetail: unknown detail code " + std::to_string(what));
  }
}

int32_t dbfFieldName(WorkArea* lpa, uint32_t field, char* buffer) {
  int32_t r = checkField(lpa, field);
  if (r != 0) return r;
  // Copies the whole name array, whatever the name's length, so buffer must be at least that
  // large.
  std::memcpy(buffer, lpa->fields[field - 1].name, sizeof lpa->fields[field - 1].name);
  return 0;
}

int32_t dbfFieldCount(WorkArea* lpa, uint32_t* count) {
  *count = isOpen(lpa) ? lpa->fieldCount : 0;
  return 0;
}

int32_t dbfFieldToText(WorkArea* lpa, uint32_t field, Item* out) {
  int32_t r = checkField(lpa, field);
  if (r == 0) r = ensureLoaded(lpa);
  if (r != 0) return r;
  const FieldInfo& f = lpa->fields[field - 1];
  // Hands out the stored bytes undecoded and untrimmed; for a memo field that is the block number,
  // not its text.
  hs()->putString(out, reinterpret_cast<const char*>(lpa->recordBuffer + f.offset), f.length);
  return 0;
}

int32_t dbfFieldFromText(WorkArea* lpa, uint32_t field, const char* text) {
  int32_t r = checkField(lpa, field);
  if (r != 0) return r;
  const FieldInfo& f = lpa->fields[field - 1];
  std::string t = text ? text : "";
  std::string trim = trimmed(reinterpret_cast<const uint8_t*>(t.data()), static_cast<uint32_t>(t.size()));
  // A blank text for a number, date or logical field puts nothing in here, and the empty item goes
  // on to WriteField.
  Item value{};
  switch (f.type) {
    case FIELD_TYPE_NUMERIC: {
      double n = 0;
      if (!trim.empty() && !parseNumber(trim, &n))
        return raise(lpa, DBF_ERR_TYPE, fieldLabel(lpa, field) + ": \"" + t + "\" is not a number");
      if (!trim.empty()) hs()->putNumber(&value, n, static_cast<int32_t>(f.length), static_cast<int32_t>(f.decimals));
      break;
    }
    case FIELD_TYPE_DATE: {
      if (!trim.empty()) {
        // The length is tested first because dateOf reads eight bytes. "2024-1-5" has eight
        // characters too, but fails at the hyphen and gives 0.
        int32_t julian = trim.size() == 8 ? dateOf(reinterpret_cast<const uint8_t*>(trim.data())) : 0;
        if (julian == 0)
          return raise(lpa, DBF_ERR_TYPE, fieldLabel(lpa, field) + ": \"" + t + "\" is not a date YYYYMMDD");
        hs()->putDate(&value, julian);
      }
      break;
    }
    case FIELD_TYPE_LOGICAL: {
      // "?" is treated like a blank: the flag is unknown, which differs from a stored F.
      if (!trim.empty() && trim != "?") {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(trim[0])));
        if (trim.size() != 1 || std::strchr("TFYN", c) == nullptr)
          return raise(lpa, DBF_ERR_TYPE, fieldLabel(lpa, field) + ": \"" + t + "\" is not T, F, Y, N or ?");
        hs()->putLogical(&value, c == 'T' || c == 'Y');
      }
      break;
    }
    default:
      // Takes the untrimmed text, since leading blanks belong to a character value; encode drops
      // surplus trailing ones.
      hs()->putString(&value, t.data(), t.size());
      break;
  }
  // Writing through the WriteField method applies its checks for read-only areas, missing records
  // and width here as well.
  r = SELF_WriteField(lpa, field, &value);
  // Released whether or not the write succeeded. The error returns above leave before anything is
  // put into value.
  hs()->releaseValue(&value);
  return r;
}

}  // namespace zx::rt::dbf
