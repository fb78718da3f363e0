/*
** TRANSFORM(value, picture): a value as text shaped by a picture.
**
** A picture is an optional function part, '@' and letters up to a blank,
** then a template.  Functions: ! upper case, Z blanks for zero, B left-
** aligned, R template literals are inserted (without R a literal takes the
** place of the character under it).  Template characters: 9 # digit or
** character positions, X A N L Y ! character positions (! upper-cases), for
** numbers . the point and , a separator shown only between digits, * and $
** digit positions that fill with themselves instead of blanks; every other
** character is copied.  Dates come out as DTOC, logicals as T/F (Y/N with a
** template of Y).
**
** Layout: picture parsing, characters, numbers, the function.
*/
#include <cmath>
#include <string>

#include "runtime/expr/datetext.h"
#include "runtime/expr/functions.h"

namespace zx::rt::expr {

namespace {

struct Picture {
  bool upper = false;      // @!
  bool blankZero = false;  // @Z
  bool left = false;       // @B
  bool insert = false;     // @R
  std::string_view tmpl;   // the template
};

Picture parsePicture(std::string_view pic) {
  Picture p;
  if (!pic.empty() && pic[0] == '@') {
    size_t i = 1;
    for (; i < pic.size() && pic[i] != ' '; i++) {
      switch (pic[i]) {
        case '!': p.upper = true; break;
        case 'Z': case 'z': p.blankZero = true; break;
        case 'B': case 'b': p.left = true; break;
        case 'R': case 'r': p.insert = true; break;
        default: break;  // other functions do not change the text here
      }
    }
    p.tmpl = i < pic.size() ? pic.substr(i + 1) : std::string_view();
  } else {
    p.tmpl = pic;
  }
  return p;
}

// Moves leading blanks to the end.
void leftAlign(std::string* s) {
  size_t i = s->find_first_not_of(' ');
  if (i == std::string::npos || i == 0) return;
  s->erase(0, i);
  s->append(i, ' ');
}

/* Characters. */

bool isCharSlot(char t) {
  switch (t) {
    case '9': case '#': case 'X': case 'x': case 'A': case 'a': case 'N': case 'n':
    case 'L': case 'l': case 'Y': case 'y': case '!': return true;
    default: return false;
  }
}

void shapeText(std::string_view in, const Picture& p, const CaseMaps& cases, std::string& out) {
  out.clear();
  if (p.tmpl.empty()) {
    out.assign(in);
  } else {
    size_t k = 0;
    for (char t : p.tmpl) {
      if (isCharSlot(t)) {
        char ch = k < in.size() ? in[k] : ' ';
        k++;
        if (t == '!') ch = static_cast<char>(cases.upper[static_cast<unsigned char>(ch)]);
        out += ch;
      } else {
        out += t;
        if (!p.insert) k++;  // the literal stands where a character was
      }
    }
  }
  if (p.upper) {
    for (char& ch : out) ch = static_cast<char>(cases.upper[static_cast<unsigned char>(ch)]);
  }
}

/* Numbers. */

bool isDigitSlot(char t) { return t == '9' || t == '#' || t == '*' || t == '$'; }

void shapeNumber(Ctx& c, const Item* v, const Picture& p, std::string& out) {
  double value = numOf(v);
  if (p.tmpl.empty()) {
    numberText(c.hs, v, -1, decOf(v), &out);
    if (p.blankZero && value == 0) out.assign(out.size(), ' ');
    else if (p.left) leftAlign(&out);
    return;
  }
  size_t point = p.tmpl.find('.');
  std::string_view intPart = p.tmpl.substr(0, point);
  std::string_view fracPart = point == std::string_view::npos ? std::string_view()
                                                               : p.tmpl.substr(point + 1);
  size_t intSlots = 0, fracSlots = 0;
  for (char t : intPart) intSlots += isDigitSlot(t);
  for (char t : fracPart) fracSlots += (t == '9' || t == '#');
  if (p.blankZero && value == 0) {
    out.assign(p.tmpl.size(), ' ');
    return;
  }

  char buf[512];
  size_t len = c.hs->numberToText(std::fabs(value), 0, static_cast<int32_t>(fracSlots), buf,
                                  sizeof buf);
  std::string_view digits(buf, len);
  size_t dot = digits.find('.');
  std::string_view whole = digits.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : digits.substr(dot + 1);
  bool negative = value < 0 && digits.find_first_not_of("0.") != std::string_view::npos;
  if (whole == "0" && intSlots == 0) whole = std::string_view();
  if (len == 0 || whole.size() + (negative ? 1 : 0) > intSlots) {
    out.assign(p.tmpl.size(), '*');
    return;
  }

  out.assign(intPart);
  size_t next = whole.size();  // digits of whole still to place, from the right
  bool signPlaced = !negative;
  for (size_t i = intPart.size(); i-- > 0;) {
    char t = intPart[i];
    char fill = (t == '*' || t == '$') ? t : ' ';
    if (isDigitSlot(t)) {
      if (next > 0) {
        out[i] = whole[--next];
      } else if (!signPlaced) {
        out[i] = '-';
        signPlaced = true;
      } else {
        out[i] = fill;
      }
    } else if (t == ',') {
      out[i] = next > 0 ? ',' : ' ';
    }
  }
  if (point != std::string_view::npos) {
    out += '.';
    size_t k = 0;
    for (char t : fracPart) {
      if (t == '9' || t == '#') out += k < frac.size() ? frac[k++] : '0';
      else out += t;
    }
  }
  if (p.left) leftAlign(&out);
}

}  // namespace

/* The function. */

ZX_EXPR_FN(fnTransform) {
  Picture p = parsePicture(std::string_view(strText(a[1]), strLen(a[1])));
  const Item* v = a[0];
  switch (v->type) {
    case ITEM_STRING:
      shapeText(std::string_view(strText(v), strLen(v)), p, casesOf(c), c.prog->scratch);
      return putStr(c, n, c.prog->scratch);
    case ITEM_DATE: {
      std::string s = americanDate(dateOf(v));
      if (p.blankZero && dateOf(v) == 0) s.assign(s.size(), ' ');
      return putStr(c, n, s);
    }
    case ITEM_LOGICAL: {
      bool yes = p.tmpl.size() > 0 && (p.tmpl[0] == 'Y' || p.tmpl[0] == 'y');
      const char* s = v->v.l ? (yes ? "Y" : "T") : (yes ? "N" : "F");
      return putStr(c, n, s, 1);
    }
    default:
      shapeNumber(c, v, p, c.prog->scratch);
      return putStr(c, n, c.prog->scratch);
  }
}

}  // namespace zx::rt::expr
