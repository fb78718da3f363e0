/*
** Index keys: building the fixed-length key of a host value, comparing two
** keys, and evaluating and caching the key of the current record.
**
** Keys are character text (blank-padded), 12-byte BCD numbers, or 8-byte
** IEEE doubles holding a date's day number.  The BCD form is
**   byte 0    exponent: 0x34 plus the digits before the point (minus the
**             zeros after the point for numbers below 1)
**   byte 1    sign (bit 7), digit count (bits 2..6), 01 (bits 0..1)
**   bytes 2+  up to 20 significant digits, two per byte, high half first
**
** Layout of this file:
**   1. (no module-wide key state: conversion is BuildKey's argument)
**   2. numeric keys
**   3. BuildKey
**   4. CompareKeys
**   5. EvaluateCurrentKey
*/
#include <string.h>

#include "driver/hostview.h"
#include "util/le.h"
#include "mdx/mdx.h"

/* 2. Numeric keys. */

/* Wide enough for every finite double (309 integer digits) with a sign,
** a point and the most decimals a tag carries (254). */
#define NUMBER_TEXT_WIDE 600
#define NUMBER_TEXT_ROOM 608

static void buildNumericKey(const Item* value, uint32_t width, uint32_t decimals,
                            uint8_t key[MDX_NUMERIC_KEY_LEN]) {
  const HostServices* host = zxHost();
  char text[NUMBER_TEXT_ROOM];
  size_t length = host->__Str(value, (int32_t)width, (int32_t)decimals, text, sizeof text);
  /* A number too wide for the key length comes back as asterisks, which
  ** hold no digits; such a number is written again in a wider field so
  ** that its key holds its digits instead of sorting as zero. */
  if (length > sizeof text - 1) length = sizeof text - 1;
  text[length] = 0;
  if (memchr(text, '*', length) != NULL) {
    length = host->__Str(value, NUMBER_TEXT_WIDE, (int32_t)decimals, text, sizeof text);
    if (length > sizeof text - 1) length = sizeof text - 1;
    text[length] = 0;
  }

  int exponent = MDX_BCD_EXPONENT_BASE;
  int negative = 0;
  int digits = 0;
  int afterPoint = 0;
  size_t i = 0;

  while (i < length && text[i] == ' ') i++;
  if (i < length && text[i] == '-') {
    negative = 1;
    i++;
  }
  while (i < length && (text[i] == ' ' || text[i] == '0')) i++;
  if (i < length && text[i] == '.') {
    i++;
    afterPoint = 1;
    int zeros = 0;
    while (i < length && text[i] == '0') {
      zeros++;
      i++;
    }
    if (i < length) exponent -= zeros;
  }
  /* Digits past the twenty the key stores are not kept, but those before
  ** the point still count in the exponent: 1e21 and 1e25 must not give
  ** the same key. */
  for (; i < length && (digits < MDX_BCD_MAX_DIGITS || !afterPoint); i++) {
    char c = text[i];
    if (c < '0' || c > '9') {
      afterPoint = 1;
      continue;
    }
    if (!afterPoint) exponent++;
    if (digits == MDX_BCD_MAX_DIGITS) continue;
    uint8_t* byte = &key[2 + digits / 2];
    *byte |= (uint8_t)((digits % 2 == 0) ? (c - '0') << 4 : (c - '0'));
    digits++;
  }
  /* The exponent is one byte: numbers of more than 203 integer digits all
  ** get the largest, and fractions with more than 52 zeros after the
  ** point the smallest. */
  if (exponent > 0xFF) exponent = 0xFF;
  if (exponent < 0) exponent = 0;
  /* A number without significant digits is zero whatever its sign; the
  ** test comes before the padding of whole numbers so that a "-0" from the
  ** host cannot give a negative zero that sorts below -0.05. */
  if (digits == 0) negative = 0;
  if (decimals == 0 && digits < 10) digits = 10;

  key[0] = (uint8_t)exponent;
  key[1] = (uint8_t)((negative ? 0x80 : 0) | (digits << 2) | 1);
}

/* 3. BuildKey. */
void BuildKey(const Item* value, uint32_t keyLength, uint32_t decimals,
              const KeyConversion* conversion, uint8_t* out) {
  const HostServices* host = zxHost();
  memset(out, 0, keyLength);
  switch (host->valueType(value)) {
    case ITEM_STRING: {
      size_t n = host->stringValueLength(value);
      if (n == 0) return;
      if (n > keyLength) n = keyLength;
      memset(out, ' ', keyLength);
      memcpy(out, host->stringText(value), n);
      if (conversion != NULL && conversion->toTable)
        host->textToTable((const char*)out, (char*)out, n, conversion->language);
      return;
    }
    case ITEM_INTEGER:
    case ITEM_FLOAT:
    case ITEM_LONG: {
      uint8_t key[MDX_NUMERIC_KEY_LEN] = {0};
      buildNumericKey(value, keyLength, decimals, key);
      memcpy(out, key, keyLength < sizeof key ? keyLength : sizeof key);
      return;
    }
    case ITEM_DATE: {
      uint32_t day = (uint32_t)value->v.l;
      uint8_t key[MDX_DATE_KEY_LEN];
      lePutDouble(key, day == 0 ? MDX_EMPTY_DATE_KEY : (double)day);
      memcpy(out, key, keyLength < sizeof key ? keyLength : sizeof key);
      return;
    }
    default:
      return;
  }
}

/* 4. CompareKeys. */
static int32_t compareNumeric(const uint8_t* a, const uint8_t* b) {
  int aNegative = (a[1] & 0x80) != 0;
  int bNegative = (b[1] & 0x80) != 0;
  if (!aNegative) {
    if (bNegative) return 1;
    if (a[0] != b[0]) return a[0] > b[0] ? 1 : -1;
  } else {
    if (!bNegative) return -1;
    if (a[0] != b[0]) return a[0] > b[0] ? -1 : 1;
  }
  uint32_t m = (a[1] >> 2) & 0x1f;
  uint32_t mb = (b[1] >> 2) & 0x1f;
  if (mb > m) m = mb;
  if (m > 10) m = 10;
  int32_t result = 0;
  for (uint32_t i = 0; i < m; i++) {
    if (a[2 + i] != b[2 + i]) {
      result = a[2 + i] > b[2 + i] ? 1 : -1;
      break;
    }
  }
  return aNegative ? -result : result;
}

int32_t CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length, char keyType) {
  switch (keyType) {
    case 'D': {
      double x = leGetDouble(a);
      double y = leGetDouble(b);
      if (x == y) return 0;
      return (x - y < -1e-13) ? -1 : 1;
    }
    case 'N':
    case 'F':
      return compareNumeric(a, b);
    default:
      return zxHost()->compareBytes(a, b, length);
  }
}

/* 5. EvaluateCurrentKey. */
int32_t EvaluateCurrentKey(WorkArea* lpa, MdxFile* mdx, uint32_t recno) {
  if (mdx->ActiveTag == 0 || mdx->ActiveTag > MDX_MAX_TAGS) return 1;
  TagInfo* tag = mdx->TagInfo[mdx->ActiveTag];
  if (tag == NULL || tag->currentKey == NULL) return 1;
  if (recno == tag->currentRecno && !mdx->fShared) return 0;
  tag->currentRecno = 0;
  if (SELF_EvaluateBlock(lpa, &tag->keyBlock) != 0) return 1;
  BuildKey(&lpa->result.value, tag->keyLength, tag->decimals, NULL, tag->currentKey);
  tag->currentRecno = recno;
  return 0;
}
