/*
** Host values and symbols: the value services of the host services table.
**
** Strings (type 7) are HostString payloads and blocks (type 6) begin with a
** HostBlock head; both are counted, and an Item that holds one owns one
** reference.  Put-string writes over the Item's own string when the Item is
** its only holder and the room suffices, so that an expression evaluated
** record after record into the same Item allocates nothing after the first
** time.  Reference counts are plain integers: values, like the driver, are
** used by one thread at a time.
**
** Symbols are interned texts that live as long as the program.  Each
** spelling is its own symbol (file names on this system are case-sensitive,
** so the text handed back must be the one given), and symbol-equal compares
** texts without regard to ASCII case, the way names are looked up.
**
** Layout of this file:
**   1. string payloads
**   2. counted references
**   3. the put-* services
**   4. string access
**   5. symbols
**   6. installation
*/
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/assert_sink.h"
#include "runtime/block.h"
#include "runtime/install.h"

namespace zx::rt {
namespace {

/* 1. String payloads. */

constexpr size_t kStringHead = offsetof(HostString, text);     // bytes before the text
constexpr size_t kMaxStringLength = UINT32_MAX - 64;           // longest text a payload holds

// Room is rounded up so that a string that grows by a few characters
// (a trimmed or padded result) still fits the payload it had.
uint32_t roomFor(size_t length) { return static_cast<uint32_t>(length | 15u); }

HostString* makeString(const char* text, size_t length) {
  if (length > kMaxStringLength) return nullptr;
  uint32_t capacity = roomFor(length);
  auto* s = static_cast<HostString*>(std::malloc(kStringHead + size_t{capacity} + 1));
  if (s == nullptr) return nullptr;
  s->refs = 1;
  s->length = static_cast<uint32_t>(length);
  s->capacity = capacity;
  if (length > 0) std::memcpy(s->text, text, length);
  s->text[length] = 0;
  return s;
}

bool isCounted(const Item* item) {
  return item != nullptr && item->v.p != nullptr &&
         (item->type == ITEM_STRING || item->type == ITEM_BLOCK);
}

/* 2. Counted references. */

void holdPayload(Item* item) {
  if (!isCounted(item)) return;
  if (item->type == ITEM_STRING)
    static_cast<HostString*>(item->v.p)->refs++;
  else
    static_cast<HostBlock*>(item->v.p)->refs++;
}

// Gives back the Item's reference; frees the payload with the last one.
void dropPayload(Item* item) {
  if (!isCounted(item)) return;
  if (item->type == ITEM_STRING) {
    auto* s = static_cast<HostString*>(item->v.p);
    if (s->refs <= 0) {
      assertionReport("s->refs > 0", "string released more often than held", __FILE__, __LINE__);
      return;
    }
    if (--s->refs == 0) std::free(s);
  } else {
    auto* b = static_cast<HostBlock*>(item->v.p);
    if (b->refs <= 0) {
      assertionReport("b->refs > 0", "block released more often than held", __FILE__, __LINE__);
      return;
    }
    if (--b->refs == 0 && b->destroy != nullptr) b->destroy(b);
  }
}

void clearItem(Item* item) {
  item->v.l = 0;
  item->type = ITEM_NONE;
  item->width = 0;
  item->decimals = 0;
}

void hostHoldValue(Item* item) { holdPayload(item); }

void hostReleaseValue(Item* item) {
  if (item == nullptr) return;
  dropPayload(item);
  clearItem(item);
}

void hostCopyValue(Item* dest, const Item* source) {
  if (dest == nullptr || dest == source) return;
  if (source == nullptr) {
    hostReleaseValue(dest);
    return;
  }
  Item copy = *source;  // taken first: source may live inside what dest releases
  holdPayload(&copy);
  dropPayload(dest);
  *dest = copy;
}

/* 3. The put-* services.  Each gives back what the Item held. */

void hostPutString(Item* item, const char* text, size_t length) {
  if (item == nullptr) return;
  if (text == nullptr) length = 0;
  if (item->type == ITEM_STRING && item->v.p != nullptr) {
    auto* s = static_cast<HostString*>(item->v.p);
    if (s->refs == 1 && s->capacity >= length) {
      // The text may be a part of this very string, hence memmove.
      if (length > 0) std::memmove(s->text, text, length);
      s->length = static_cast<uint32_t>(length);
      s->text[length] = 0;
      item->width = 0;
      item->decimals = 0;
      return;
    }
  }
  HostString* fresh = makeString(text, length);  // before the release: text may live in the old one
  dropPayload(item);
  clearItem(item);
  if (fresh == nullptr) return;  // too long or out of memory: no value
  item->v.p = fresh;
  item->type = ITEM_STRING;
}

uint16_t clampWord(int32_t n) {
  if (n <= 0) return 0;
  return n > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(n);
}

void hostPutNumber(Item* item, double value, int32_t width, int32_t decimals) {
  if (item == nullptr) return;
  dropPayload(item);
  clearItem(item);
  item->v.d = value;
  item->type = ITEM_FLOAT;
  item->width = clampWord(width);
  item->decimals = clampWord(decimals);
}

void hostPutInteger(Item* item, int64_t value) {
  if (item == nullptr) return;
  dropPayload(item);
  clearItem(item);
  item->v.l = value;
  item->type = (value >= INT32_MIN && value <= INT32_MAX) ? ITEM_INTEGER : ITEM_LONG;
}

void hostPutLogical(Item* item, int32_t flag) {
  if (item == nullptr) return;
  dropPayload(item);
  clearItem(item);
  item->v.l = flag != 0 ? 1 : 0;
  item->type = ITEM_LOGICAL;
}

void hostPutDate(Item* item, int32_t julian) {
  if (item == nullptr) return;
  dropPayload(item);
  clearItem(item);
  item->v.l = julian;
  item->type = ITEM_DATE;
}

void* hostNewString(const char* text) {
  if (text == nullptr) text = "";
  return makeString(text, std::strlen(text));
}

/* 4. String access. */

const HostString* stringOf(const Item* item) {
  if (item == nullptr || item->type != ITEM_STRING) return nullptr;
  return static_cast<const HostString*>(item->v.p);
}

uint32_t hostValueType(const Item* item) { return item == nullptr ? uint32_t{ITEM_NONE} : item->type; }

size_t hostStringLength(const void* payload) {
  return payload == nullptr ? 0 : static_cast<const HostString*>(payload)->length;
}

size_t hostStringValueLength(const Item* item) {
  const HostString* s = stringOf(item);
  return s == nullptr ? 0 : s->length;
}

size_t hostStringCopy(const Item* item, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const HostString* s = stringOf(item);
  size_t n = s == nullptr ? 0 : s->length;
  if (n > size - 1) n = size - 1;
  if (n > 0) std::memcpy(buffer, s->text, n);
  buffer[n] = 0;
  return n;
}

const char* hostStringText(const Item* item) {
  const HostString* s = stringOf(item);
  return s == nullptr ? "" : s->text;
}

/* 5. Symbols. */

struct Symbol {
  std::string text;  // the spelling it was made from
};

struct SymbolTable {
  std::mutex mutex;                                                 // guards symbols
  std::unordered_map<std::string, std::unique_ptr<Symbol>> symbols;  // spelling -> symbol
};

SymbolTable& symbolTable() {
  static SymbolTable* table = new SymbolTable;  // lives as long as the symbols it hands out
  return *table;
}

HostSymbol hostSymbolFromText(const char* text) {
  if (text == nullptr) return nullptr;
  SymbolTable& t = symbolTable();
  std::lock_guard<std::mutex> guard(t.mutex);
  auto& slot = t.symbols[text];
  if (!slot) slot = std::make_unique<Symbol>(Symbol{text});
  return slot.get();
}

const char* hostSymbolText(HostSymbol symbol) {
  return symbol == nullptr ? "" : static_cast<const Symbol*>(symbol)->text.c_str();
}

int32_t hostSymbolEqual(HostSymbol a, HostSymbol b) {
  if (a == b) return 1;
  const std::string& x = static_cast<const Symbol*>(a ? a : hostSymbolFromText(""))->text;
  const std::string& y = static_cast<const Symbol*>(b ? b : hostSymbolFromText(""))->text;
  if (x.size() != y.size()) return 0;
  for (size_t i = 0; i < x.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(x[i]), d = static_cast<unsigned char>(y[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (d >= 'a' && d <= 'z') d = static_cast<unsigned char>(d - 'a' + 'A');
    if (c != d) return 0;
  }
  return 1;
}

}  // namespace

/* 6. Installation. */

void installValues(HostServices* s) {
  s->valueType = hostValueType;
  s->putString = hostPutString;
  s->putNumber = hostPutNumber;
  s->putInteger = hostPutInteger;
  s->putLogical = hostPutLogical;
  s->putDate = hostPutDate;
  s->newString = hostNewString;
  s->stringLength = hostStringLength;
  s->stringValueLength = hostStringValueLength;
  s->stringCopy = hostStringCopy;
  s->stringText = hostStringText;
  s->holdValue = hostHoldValue;
  s->releaseValue = hostReleaseValue;
  s->copyValue = hostCopyValue;
  s->symbolFromText = hostSymbolFromText;
  s->symbolText = hostSymbolText;
  s->symbolEqual = hostSymbolEqual;
}

}  // namespace zx::rt
