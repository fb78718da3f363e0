// Tests of the value and symbol services: string payloads and their reuse in
// place, reference counting of strings and blocks, the put-* services, the
// string accessors, and symbols.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/services.h"
#include "runtime/assert_sink.h"
#include "runtime/block.h"

namespace {

const HostServices* hs() { return HostServicesGet(); }

HostString* payload(const Item& item) { return static_cast<HostString*>(item.v.p); }

// A block whose destruction is observable.
struct CountedBlock {
  zx::rt::HostBlock head;  // refs and destroy
  int* destroyed;          // incremented by destroy
};

void destroyCounted(zx::rt::HostBlock* b) {
  auto* c = reinterpret_cast<CountedBlock*>(b);
  ++*c->destroyed;
  delete c;
}

Item blockItem(int* destroyed) {
  auto* c = new CountedBlock{{1, destroyCounted}, destroyed};
  Item item{};
  item.type = ITEM_BLOCK;
  item.v.p = &c->head;
  return item;
}

TEST(Values, PutStringCopiesAnyBytes) {
  Item item{};
  const char bytes[] = {'a', 0, 'b', '\xff'};
  hs()->putString(&item, bytes, sizeof bytes);
  EXPECT_EQ(hs()->valueType(&item), ITEM_STRING);
  EXPECT_EQ(hs()->stringValueLength(&item), 4u);
  EXPECT_EQ(std::memcmp(hs()->stringText(&item), bytes, 4), 0);
  EXPECT_EQ(hs()->stringText(&item)[4], 0);  // NUL after the text
  EXPECT_EQ(payload(item)->refs, 1);
  hs()->releaseValue(&item);
  EXPECT_EQ(item.type, ITEM_NONE);
}

TEST(Values, PutStringReusesTheOnlyReferenceInPlace) {
  Item item{};
  hs()->putString(&item, "ABCDEFGH", 8);
  HostString* first = payload(item);
  // Same width over and over: the payload stays, so nothing is allocated.
  for (int i = 0; i < 100; ++i) {
    // append(), not "X" + std::to_string(): GCC 12 at -O3 warns falsely
    // (-Wrestrict) inside std::string on a literal plus a temporary string.
    std::string text = std::string("R").append(std::to_string(1000000 + i));
    hs()->putString(&item, text.c_str(), text.size());
    ASSERT_EQ(payload(item), first);
    ASSERT_STREQ(hs()->stringText(&item), text.c_str());
  }
  // Shorter fits too; the length follows.
  hs()->putString(&item, "xy", 2);
  EXPECT_EQ(payload(item), first);
  EXPECT_EQ(hs()->stringValueLength(&item), 2u);
  // A text taken from the string itself is moved, not corrupted.
  hs()->putString(&item, "0123456789", 10);
  hs()->putString(&item, hs()->stringText(&item) + 3, 4);
  EXPECT_STREQ(hs()->stringText(&item), "3456");
  hs()->releaseValue(&item);
}

TEST(Values, PutStringNeverWritesOverASharedOrSmallString) {
  Item a{}, b{};
  hs()->putString(&a, "shared", 6);
  hs()->copyValue(&b, &a);
  EXPECT_EQ(payload(a), payload(b));
  EXPECT_EQ(payload(a)->refs, 2);
  hs()->putString(&a, "other", 5);  // a gets its own; b keeps the old text
  EXPECT_NE(payload(a), payload(b));
  EXPECT_STREQ(hs()->stringText(&b), "shared");
  EXPECT_EQ(payload(b)->refs, 1);

  // Too long for the room: a new payload, and the text may come from the old.
  HostString* old = payload(a);
  std::string longText(old->capacity + 1, 'z');
  hs()->putString(&a, longText.c_str(), longText.size());
  EXPECT_EQ(hs()->stringValueLength(&a), longText.size());
  hs()->putString(&b, hs()->stringText(&b), 3);  // from itself, in place
  EXPECT_STREQ(hs()->stringText(&b), "sha");
  hs()->releaseValue(&a);
  hs()->releaseValue(&b);
}

TEST(Values, PutsReleaseWhatTheItemHeld) {
  int destroyed = 0;
  Item item = blockItem(&destroyed);
  hs()->putInteger(&item, 7);
  EXPECT_EQ(destroyed, 1);

  Item s{};
  hs()->putString(&s, "x", 1);
  Item other{};
  hs()->copyValue(&other, &s);
  hs()->putLogical(&s, 5);  // gives back one of two references
  EXPECT_EQ(payload(other)->refs, 1);
  EXPECT_EQ(s.type, ITEM_LOGICAL);
  EXPECT_EQ(s.v.l, 1);
  hs()->releaseValue(&other);
}

TEST(Values, NumbersIntegersAndDates) {
  Item item{};
  hs()->putNumber(&item, 3.25, 8, 2);
  EXPECT_EQ(item.type, ITEM_FLOAT);
  EXPECT_EQ(item.v.d, 3.25);
  EXPECT_EQ(item.width, 8);
  EXPECT_EQ(item.decimals, 2);
  hs()->putNumber(&item, 1, -5, -1);  // width <= 0: the default
  EXPECT_EQ(item.width, 0);
  EXPECT_EQ(item.decimals, 0);

  struct Case {
    int64_t value;
    uint32_t type;
  } cases[] = {{0, ITEM_INTEGER},          {INT32_MAX, ITEM_INTEGER},
               {INT32_MIN, ITEM_INTEGER},  {int64_t{INT32_MAX} + 1, ITEM_LONG},
               {int64_t{INT32_MIN} - 1, ITEM_LONG}, {INT64_MIN, ITEM_LONG}};
  for (const Case& c : cases) {
    hs()->putInteger(&item, c.value);
    EXPECT_EQ(item.type, c.type) << c.value;
    EXPECT_EQ(item.v.l, c.value);
  }
  hs()->putDate(&item, 2451545);
  EXPECT_EQ(item.type, ITEM_DATE);
  EXPECT_EQ(item.v.l, 2451545);
}

TEST(Values, HoldAndReleaseCountBlocksAndStrings) {
  int destroyed = 0;
  Item block = blockItem(&destroyed);
  hs()->holdValue(&block);
  Item copy = block;  // a second holder of the held reference
  hs()->releaseValue(&block);
  EXPECT_EQ(block.type, ITEM_NONE);
  EXPECT_EQ(destroyed, 0);
  hs()->releaseValue(&copy);
  EXPECT_EQ(destroyed, 1);

  // A native block is not counted: release only forgets it.
  NativeBlock native{nullptr, nullptr};
  Item n{};
  n.type = ITEM_NATIVE;
  n.v.p = &native;
  hs()->holdValue(&n);
  hs()->releaseValue(&n);
  EXPECT_EQ(n.type, ITEM_NONE);

  // Releasing once too often is reported, never freed twice.
  Item s{};
  hs()->putString(&s, "x", 1);
  Item stale = s;
  hs()->releaseValue(&s);
  HostString dead{};  // stands for a payload already given back
  stale.v.p = &dead;
  zx::rt::AssertionCapture capture;
  hs()->releaseValue(&stale);
  EXPECT_EQ(capture.records().size(), 1u);
}

TEST(Values, CopyValueHoldsItsOwnReference) {
  Item a{}, b{};
  hs()->putString(&a, "text", 4);
  hs()->putInteger(&b, 1);
  hs()->copyValue(&b, &a);
  EXPECT_EQ(payload(a)->refs, 2);
  hs()->copyValue(&b, &b);  // onto itself: unchanged
  EXPECT_EQ(payload(a)->refs, 2);
  hs()->copyValue(&a, &b);  // same payload both sides
  EXPECT_EQ(payload(a)->refs, 2);
  hs()->releaseValue(&a);
  EXPECT_STREQ(hs()->stringText(&b), "text");
  hs()->releaseValue(&b);
}

TEST(Values, NewStringAndAccessors) {
  void* p = hs()->newString("hello");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(hs()->stringLength(p), 5u);
  Item item{};
  item.type = ITEM_STRING;  // the caller sets the type; the payload's reference moves in
  item.v.p = p;

  char buf[4];
  EXPECT_EQ(hs()->stringCopy(&item, buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "hel");
  char big[16];
  EXPECT_EQ(hs()->stringCopy(&item, big, sizeof big), 5u);
  EXPECT_STREQ(big, "hello");
  char one[1] = {'?'};
  EXPECT_EQ(hs()->stringCopy(&item, one, 1), 0u);
  EXPECT_EQ(one[0], 0);
  hs()->releaseValue(&item);

  Item number{};
  hs()->putInteger(&number, 3);
  EXPECT_EQ(hs()->stringValueLength(&number), 0u);
  EXPECT_STREQ(hs()->stringText(&number), "");
  EXPECT_EQ(hs()->stringCopy(&number, big, sizeof big), 0u);
  EXPECT_STREQ(big, "");
}

TEST(Values, NullPointersAreHarmless) {
  hs()->putString(nullptr, "x", 1);
  hs()->putNumber(nullptr, 1, 0, 0);
  hs()->putInteger(nullptr, 1);
  hs()->putLogical(nullptr, 1);
  hs()->putDate(nullptr, 1);
  hs()->holdValue(nullptr);
  hs()->releaseValue(nullptr);
  hs()->copyValue(nullptr, nullptr);
  EXPECT_EQ(hs()->valueType(nullptr), ITEM_NONE);
  EXPECT_EQ(hs()->stringLength(nullptr), 0u);
  EXPECT_EQ(hs()->stringValueLength(nullptr), 0u);
  EXPECT_STREQ(hs()->stringText(nullptr), "");
  EXPECT_EQ(hs()->stringCopy(nullptr, nullptr, 5), 0u);

  Item item{};
  hs()->putString(&item, nullptr, 10);  // no text: the empty string
  EXPECT_EQ(item.type, ITEM_STRING);
  EXPECT_EQ(hs()->stringValueLength(&item), 0u);
  hs()->copyValue(&item, nullptr);  // from nothing: no value
  EXPECT_EQ(item.type, ITEM_NONE);
  void* empty = hs()->newString(nullptr);
  EXPECT_EQ(hs()->stringLength(empty), 0u);
  item.type = ITEM_STRING;
  item.v.p = empty;
  hs()->releaseValue(&item);
}

TEST(Symbols, KeepTheirSpellingAndCompareWithoutCase) {
  HostSymbol a = hs()->symbolFromText("People.dbf");
  HostSymbol b = hs()->symbolFromText("PEOPLE.DBF");
  HostSymbol c = hs()->symbolFromText("People.dbf");
  EXPECT_EQ(a, c);  // interned
  EXPECT_NE(a, b);  // each spelling kept
  EXPECT_STREQ(hs()->symbolText(a), "People.dbf");
  EXPECT_STREQ(hs()->symbolText(b), "PEOPLE.DBF");
  EXPECT_TRUE(hs()->symbolEqual(a, b));
  EXPECT_FALSE(hs()->symbolEqual(a, hs()->symbolFromText("People.db")));
  EXPECT_FALSE(hs()->symbolEqual(a, hs()->symbolFromText("Peoplf.dbf")));
  EXPECT_FALSE(hs()->symbolEqual(hs()->symbolFromText("@"), hs()->symbolFromText("`")));

  EXPECT_STREQ(hs()->symbolText(nullptr), "");
  EXPECT_EQ(hs()->symbolFromText(nullptr), nullptr);
  EXPECT_TRUE(hs()->symbolEqual(nullptr, nullptr));
  EXPECT_TRUE(hs()->symbolEqual(nullptr, hs()->symbolFromText("")));  // none reads as ""
  EXPECT_FALSE(hs()->symbolEqual(nullptr, a));
}

}  // namespace
