/*
** The names an expression text uses as fields (see util/fieldnames.h).
** The scan follows the expression language's tokens only as far as it must
** to tell a field from the rest: strings ('..', "..", [..]), dot words
** and numbers, calls (a name before '('), aliases (a name before "->")
** and code blocks ({|a, b| ...}, whose parameters are no fields).
*/
#include "util/fieldnames.h"

#include <string.h>

#define FIELDNAMES_PARAMS 8  /* code-block parameters remembered */

static int nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
static int nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }
static int blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
static int upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

static int sameName(const char* a, size_t an, const char* b, size_t bn) {
  if (an != bn) return 0;
  for (size_t i = 0; i < an; i++)
    if (upper(a[i]) != upper(b[i])) return 0;
  return 1;
}

static size_t skipBlanks(const char* text, size_t i) {
  while (text[i] != 0 && blank(text[i])) i++;
  return i;
}

const char* zxNextFieldName(const char* text, size_t* at, size_t* length) {
  /* Parameters of the code blocks met so far; a name used as one anywhere
  ** after is taken for it. */
  const char* params[FIELDNAMES_PARAMS];
  size_t paramLength[FIELDNAMES_PARAMS];
  size_t paramCount = 0;
  int afterAlias = 0;  /* the previous token was "alias->" of another area */
  for (size_t i = 0; text != NULL && text[i] != 0;) {
    char c = text[i];
    if (c == '"' || c == '\'' || c == '[') {
      char close = c == '[' ? ']' : c;
      i++;
      while (text[i] != 0 && text[i] != close) i++;
      if (text[i] != 0) i++;
      afterAlias = 0;
      continue;
    }
    if (c >= '0' && c <= '9') {
      while (nameChar(text[i]) || text[i] == '.') i++;
      afterAlias = 0;
      continue;
    }
    if (c == '.') {
      /* A dot word: .T., .AND. and the like. */
      size_t e = i + 1;
      while (nameStart(text[e])) e++;
      i = e > i + 1 && text[e] == '.' ? e + 1 : i + 1;
      afterAlias = 0;
      continue;
    }
    if (c == '{') {
      size_t e = skipBlanks(text, i + 1);
      i++;
      if (text[e] != '|') continue;
      for (e++; text[e] != 0 && text[e] != '|'; e++) {
        if (!nameStart(text[e])) continue;
        size_t s = e;
        while (nameChar(text[e])) e++;
        if (paramCount < FIELDNAMES_PARAMS) {
          params[paramCount] = text + s;
          paramLength[paramCount++] = e - s;
        }
        e--;
      }
      i = text[e] != 0 ? e + 1 : e;
      continue;
    }
    if (!nameStart(c)) {
      i++;
      if (!blank(c)) afterAlias = 0;
      continue;
    }
    size_t start = i;
    while (nameChar(text[i])) i++;
    size_t n = i - start;
    size_t next = skipBlanks(text, i);
    if (text[next] == '(') {  /* a function called */
      afterAlias = 0;
      continue;
    }
    if (text[next] == '-' && text[next + 1] == '>') {
      /* FIELD-> names a field of this area; any other alias another area. */
      afterAlias = !sameName(text + start, n, "FIELD", 5);
      i = next + 2;
      continue;
    }
    if (afterAlias) {
      afterAlias = 0;
      continue;
    }
    int param = 0;
    for (size_t k = 0; k < paramCount && !param; k++) param = sameName(text + start, n, params[k], paramLength[k]);
    if (param) continue;
    if (*at <= start) {
      *at = i;
      *length = n;
      return text + start;
    }
  }
  return NULL;
}
