// The MDX engine on real files through the host page cache: the layout of
// a new file, the five searches and the steps, page splits and deletions,
// damaged pages, and random insertions and deletions of every key type
// checked against a model and the structural checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/hostview.h"
#include "util/le.h"
#include "mdx/mdx.h"
#include "tests/support/mdx_fake_area.h"
#include "tests/support/mdx_support.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_dir.h"

using mdxt::Bag;
using mdxt::FixtureTag;
using mdxt::TestValue;

namespace {

using Key = std::vector<uint8_t>;

Key ck(const std::string& text, uint32_t length) {
  Key k(length, ' ');
  std::memcpy(k.data(), text.data(), std::min<size_t>(text.size(), length));
  return k;
}

Key nk(double d, uint32_t decimals) {
  Key k(MDX_NUMERIC_KEY_LEN);
  BuildKey(TestValue::number(d, static_cast<uint16_t>(decimals)).item(), MDX_NUMERIC_KEY_LEN,
           decimals, nullptr, k.data());
  return k;
}

Key dk(uint32_t julian) {
  Key k(MDX_DATE_KEY_LEN);
  BuildKey(TestValue::date(julian).item(), MDX_DATE_KEY_LEN, 0, nullptr, k.data());
  return k;
}

std::string text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

class MdxEngineTest : public ::testing::Test {
 protected:
  // Writes a file with these tags and opens it; tag 1 is active.
  void open(const std::vector<FixtureTag>& tags) {
    bag.reset();
    path = dir.file("people.mdx");
    mdxt::writeMdx(path, "PEOPLE", tags);
    bag = std::make_unique<Bag>(path);
  }
  void reopen() {
    bag.reset();
    bag = std::make_unique<Bag>(path);
  }
  MdxFile* mdx() { return bag->mdx(); }
  TagInfo* tag() { return mdx()->TagInfo[mdx()->ActiveTag]; }
  uint8_t* th() { return mdx()->tagHeader[mdx()->ActiveTag]; }
  const uint8_t* page(uint32_t block) {
    return zxHost()->readPage(mdx()->handle, uint64_t{block} * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
  }
  uint8_t* pageForUpdate(uint32_t block) {
    return zxHost()->updatePage(mdx()->handle, uint64_t{block} * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
  }
  uint32_t count(uint32_t block) { return leGet32(page(block)); }
  uint32_t number(uint32_t block, uint32_t item) {
    return leGet32(page(block) + MDX_NODE_ITEMS + item * tag()->itemLength);
  }
  std::string keyText(uint32_t block, uint32_t item) {
    return text(page(block) + MDX_NODE_ITEMS + item * tag()->itemLength + MDX_ITEM_KEY,
                tag()->keyLength);
  }
  uint32_t rootBlock() { return tag()->rootPosition / MDX_BLOCK_SIZE; }
  void insert(const Key& k, uint32_t recno) { ASSERT_EQ(mdxInsertKey(mdx(), k.data(), recno), 1); }
  void expectSound() {
    std::vector<std::string> faults = bag->check(mdx()->ActiveTag);
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
  }
  // Whether the descent reported a page that is not a valid index page.
  bool reportedInvalidPage() {
    for (const auto& a : host.asserts)
      if (a.message == "MDX: index corrupt - invalid page" && a.file == "descend at module/mdx/mdx1.cpp")
        return true;
    return false;
  }

  mdxt::TestHost host;
  zx::test::TempDir dir;
  std::filesystem::path path;
  std::unique_ptr<Bag> bag;
};

// ---- the file ----

TEST_F(MdxEngineTest, NewFileAndTagsByteForByte) {
  std::vector<uint8_t> empty = mdxt::mdxImage("PEOPLE", {});
  ASSERT_EQ(empty.size(), 2048u);
  std::vector<uint8_t> expected(2048, 0);
  expected[0] = 2;
  std::memcpy(&expected[4], "PEOPLE", 6);
  expected[20] = 2;
  expected[22] = 0x00, expected[23] = 0x04;
  expected[25] = 48;
  expected[26] = 32;
  expected[32] = 4;
  EXPECT_EQ(empty, expected);

  open({{.name = "NAME", .keyType = 'C', .keyLength = 10},
        {.name = "AGE", .keyType = 'N'},
        {.name = "BORN", .keyType = 'D'}});
  // The first tag header, byte for byte.
  std::vector<uint8_t> th(MDX_PAGE_SIZE, 0);
  th[0] = 6;                   // root page
  th[4] = 2;                   // blocks in use
  th[8] = 0x10;                // key format
  th[9] = 'C';
  th[12] = 10;                 // key length
  th[14] = 63;                 // keys per page
  th[18] = 16;                 // item length
  std::memcpy(&th[24], "KEY", 3);
  th[248] = 6;                 // first page
  th[252] = 6;                 // page-chain head
  EXPECT_EQ(std::vector<uint8_t>(mdx()->tagHeader[1], mdx()->tagHeader[1] + MDX_PAGE_SIZE), th);
  EXPECT_EQ(std::vector<uint8_t>(page(6), page(6) + MDX_PAGE_SIZE), std::vector<uint8_t>(MDX_PAGE_SIZE, 0));

  struct Geometry { uint32_t keyLength, itemLength, keysPerPage; };
  const Geometry g[] = {{10, 16, 63}, {12, 16, 63}, {8, 12, 84}};
  for (uint32_t slot = 1; slot <= 3; slot++) {
    TagInfo* t = bag->tag(slot);
    EXPECT_EQ(t->keyLength, g[slot - 1].keyLength);
    EXPECT_EQ(t->itemLength, g[slot - 1].itemLength);
    EXPECT_EQ(t->keysPerPage, g[slot - 1].keysPerPage);
    const uint8_t* h = mdx()->tagHeader[slot];
    EXPECT_EQ(leGet32(h + MDX_TH_ROOT), mdxt::fixtureRootBlock(slot - 1));
    EXPECT_EQ(leGet32(h + MDX_TH_BLOCKS_USED), 2u);
    EXPECT_EQ(h[MDX_TH_KEY_FORMAT], 0x10);
    EXPECT_EQ(leGet32(h + MDX_TH_FIRST_PAGE), leGet32(h + MDX_TH_CHAIN_HEAD));
    EXPECT_STREQ(reinterpret_cast<const char*>(h + MDX_TH_KEY_EXPR), "KEY");
  }
  // The directory: NAME at the root, AGE to its left, BORN right of AGE.
  const uint8_t* table = mdx()->tagTable;
  EXPECT_EQ(table[MDX_TE_RIGHT], 1);
  EXPECT_EQ(table[32 + MDX_TE_LEFT], 2);
  EXPECT_EQ(table[64 + MDX_TE_RIGHT], 3);
  EXPECT_EQ(table[96 + MDX_TE_PARENT], 2);
  EXPECT_EQ(mdx()->nextFreeBlock, 16u);
  for (uint32_t slot = 1; slot <= 3; slot++) EXPECT_TRUE(bag->check(slot).empty()) << slot;
}

// ---- search ----

class MdxSearchTest : public MdxEngineTest {
 protected:
  void SetUp() override {
    open({{.name = "T", .keyType = 'C', .keyLength = 2}});
    const char* keys[] = {"AA", "BB", "BB", "CC"};
    for (uint32_t r = 1; r <= 4; r++) insert(ck(keys[r - 1], 2), r);
  }
  uint32_t find(const char* k, int32_t mode, uint32_t length = 2) {
    return FindKey(mdx(), ck(k, 2).data(), length, mode);
  }
};

TEST_F(MdxSearchTest, FiveModes) {
  EXPECT_EQ(find("BB", MDX_FIND_EXACT), 2u);
  EXPECT_EQ(text(tag()->currentKey, 2), "BB");
  EXPECT_EQ(find("BC", MDX_FIND_EXACT), 0u);
  EXPECT_EQ(find("BC", MDX_FIND_SOFT), 4u);
  // After: the position is CC's item, so the step back reaches the last BB.
  EXPECT_EQ(find("BB", MDX_FIND_AFTER), 0u);
  EXPECT_EQ(tag()->Stack[1].index, 3u);
  EXPECT_EQ(PrevKey(mdx()), 3u);
  EXPECT_EQ(find("", MDX_FIND_LAST), 4u);
  EXPECT_EQ(find("", MDX_FIND_FIRST), 1u);
  // Behind every key: nothing, but the position steps back to the last.
  EXPECT_EQ(find("DD", MDX_FIND_SOFT), 0u);
  EXPECT_EQ(tag()->Top, 1u);
  EXPECT_EQ(PrevKey(mdx()), 4u);
  // A prefix finds the first key that begins with it; a length beyond the
  // key length is cut to it.
  EXPECT_EQ(find("B", MDX_FIND_EXACT, 1), 2u);
  EXPECT_EQ(find("CC", MDX_FIND_EXACT, 40), 4u);
}

TEST_F(MdxSearchTest, StepsAndSkips) {
  EXPECT_EQ(find("", MDX_FIND_FIRST), 1u);
  EXPECT_EQ(NextKey(mdx()), 2u);
  EXPECT_EQ(SkipKeys(mdx(), 2), 4u);
  EXPECT_EQ(NextKey(mdx()), 0u);
  EXPECT_EQ(tag()->Top, 0u);
  EXPECT_EQ(NextKey(mdx()), 0u);
  EXPECT_EQ(text(tag()->currentKey, 2), "CC");  // unchanged by the run off the end

  EXPECT_EQ(find("BB", MDX_FIND_EXACT), 2u);
  EXPECT_EQ(SkipKeys(mdx(), -3), 0u);
  EXPECT_EQ(find("BB", MDX_FIND_EXACT), 2u);
  EXPECT_EQ(SkipKeys(mdx(), -1), 1u);
  EXPECT_EQ(SkipKeys(mdx(), 0), 0u);
  EXPECT_EQ(PrevKey(mdx()), 0u);

  // A soft search that ends behind a leaf's last key steps on forward
  // without reading behind it.
  EXPECT_EQ(find("DD", MDX_FIND_SOFT), 0u);
  EXPECT_EQ(NextKey(mdx()), 0u);
}

TEST_F(MdxSearchTest, LocateRecord) {
  EXPECT_EQ(LocateRecord(mdx(), ck("BB", 2).data(), 2, 3), 3u);
  EXPECT_EQ(tag()->currentRecno, 3u);
  EXPECT_EQ(LocateRecord(mdx(), ck("BB", 2).data(), 2, 1), 0u);  // stored under AA
  EXPECT_EQ(LocateRecord(mdx(), ck("AA", 2).data(), 2, 4), 4u);  // walks on past the run
}

// A record whose key was changed behind this tag's back (by another
// process sharing the bag) is landed on with the key the page holds now.
TEST_F(MdxSearchTest, LandingTakesTheKeyInThePage) {
  ASSERT_EQ(find("BB", MDX_FIND_EXACT), 2u);
  ASSERT_EQ(mdxRemoveKey(mdx(), ck("BB", 2).data(), 2), 1);
  insert(ck("DD", 2), 2);
  EXPECT_EQ(find("DD", MDX_FIND_EXACT), 2u);
  EXPECT_EQ(text(tag()->currentKey, 2), "DD");
  EXPECT_EQ(PrevKey(mdx()), 4u);
  EXPECT_EQ(NextKey(mdx()), 2u);
  EXPECT_EQ(text(tag()->currentKey, 2), "DD");
}

TEST_F(MdxEngineTest, EmptyTagFindsNothing) {
  open({{.name = "T", .keyType = 'C', .keyLength = 2}});
  for (int32_t mode = MDX_FIND_EXACT; mode <= MDX_FIND_FIRST; mode++)
    EXPECT_EQ(FindKey(mdx(), ck("AA", 2).data(), 2, mode), 0u) << mode;
  FindKey(mdx(), ck("AA", 2).data(), 2, MDX_FIND_EXACT);
  EXPECT_EQ(tag()->Top, 1u);
  EXPECT_EQ(tag()->Stack[1].index, 0u);
  EXPECT_EQ(NextKey(mdx()), 0u);
  EXPECT_TRUE(host.asserts.empty());
}

TEST_F(MdxEngineTest, DescendingTag) {
  open({{.name = "T", .keyType = 'C', .keyLength = 2, .descending = true}});
  insert(ck("BB", 2), 2);
  insert(ck("CC", 2), 3);
  insert(ck("AA", 2), 1);
  EXPECT_EQ(FindKey(mdx(), nullptr, 0, MDX_FIND_FIRST), 3u);
  EXPECT_EQ(NextKey(mdx()), 2u);
  EXPECT_EQ(NextKey(mdx()), 1u);
  EXPECT_EQ(FindKey(mdx(), ck("BB", 2).data(), 2, MDX_FIND_SOFT), 2u);
  EXPECT_EQ(FindKey(mdx(), ck("DD", 2).data(), 2, MDX_FIND_EXACT), 0u);
  EXPECT_EQ(FindKey(mdx(), ck("BA", 2).data(), 2, MDX_FIND_SOFT), 1u);
  expectSound();
}

TEST_F(MdxEngineTest, UniqueTagRefusesEqualKeys) {
  open({{.name = "T", .keyType = 'N', .unique = true}});
  EXPECT_EQ(mdxInsertKey(mdx(), nk(12.5, 1).data(), 1), 1);
  EXPECT_EQ(mdxInsertKey(mdx(), nk(12.5, 2).data(), 2), 0);
  EXPECT_EQ(FindKey(mdx(), nk(12.5, 2).data(), 12, MDX_FIND_EXACT), 1u);
  EXPECT_EQ(NextKey(mdx()), 0u);
}

// ---- insertion and split ----

class MdxSplitTest : public MdxEngineTest {
 protected:
  // A root leaf of 63 keys "K000".."K124" (even numbers), records 1..63.
  void SetUp() override {
    open({{.name = "T", .keyType = 'C', .keyLength = 10}});
    for (uint32_t r = 1; r <= 63; r++) insert(ck(name(2 * (r - 1)), 10), r);
    ASSERT_EQ(count(rootBlock()), 63u);
    // 63 items of 16 bytes fill bytes 8..1015; the terminator's number is
    // at 1016..1019.
    EXPECT_EQ(number(rootBlock(), 62), 63u);
    EXPECT_EQ(leGet32(page(rootBlock()) + 1016), 0u);
  }
  static std::string name(uint32_t n) {
    char b[8];
    std::snprintf(b, sizeof b, "K%03u", n);
    return b;
  }
};

TEST_F(MdxSplitTest, FullRootLeafSplitsIntoTwoUnderANewRoot) {
  const uint32_t oldRoot = rootBlock();
  const uint32_t end = mdx()->nextFreeBlock;
  insert(ck(name(79), 10), 100);  // goes to index 40
  EXPECT_EQ(mdx()->nextFreeBlock, end + 4);
  const uint32_t root = rootBlock();
  EXPECT_NE(root, oldRoot);
  EXPECT_EQ(leGet32(th() + MDX_TH_ROOT), root);
  EXPECT_EQ(root, end);  // the new root is taken first, then the left page
  const uint32_t left = end + 2;
  EXPECT_EQ(count(root), 1u);
  EXPECT_EQ(number(root, 0), left);
  EXPECT_EQ(number(root, 1), oldRoot);
  EXPECT_EQ(count(left), 31u);
  EXPECT_EQ(count(oldRoot), 33u);
  EXPECT_EQ(keyText(root, 0), text(ck(name(60), 10).data(), 10));  // left's greatest
  EXPECT_EQ(number(left, 31), 0u);     // terminator
  EXPECT_EQ(number(oldRoot, 33), 0u);
  EXPECT_EQ(number(oldRoot, 9), 100u);  // index 40 - 31
  // The chain: header -> left -> root -> old root -> 0.
  EXPECT_EQ(leGet32(th() + MDX_TH_CHAIN_HEAD), left);
  EXPECT_EQ(leGet32(page(left) + MDX_NODE_CHAIN), root);
  EXPECT_EQ(leGet32(page(root) + MDX_NODE_CHAIN), oldRoot);
  EXPECT_EQ(leGet32(th() + MDX_TH_BLOCKS_USED), 6u);
  EXPECT_EQ(tag()->Top, 0u);
  expectSound();
}

TEST_F(MdxSplitTest, WhereTheNewKeyGoes) {
  struct Case {
    std::string key;
    uint32_t left, right;  // keys in the halves
    uint32_t side, slot;   // where the new key lands: 0 left, 1 right
  };
  const Case cases[] = {
      {name(9), 32, 32, 0, 5},     // left of the cut
      {"A", 32, 32, 0, 0},         // the first slot
      {name(61), 31, 33, 1, 0},    // the first slot of the right half
      {"Z", 31, 33, 1, 32},        // behind the last key
  };
  for (const Case& c : cases) {
    SetUp();
    insert(ck(c.key, 10), 100);
    const uint32_t root = rootBlock();
    const uint32_t half[2] = {number(root, 0), number(root, 1)};
    EXPECT_EQ(count(half[0]), c.left) << c.key;
    EXPECT_EQ(count(half[1]), c.right) << c.key;
    EXPECT_EQ(number(half[c.side], c.slot), 100u) << c.key;
    EXPECT_EQ(keyText(root, 0), keyText(half[0], c.left - 1)) << c.key;
    expectSound();
  }
}

TEST_F(MdxSplitTest, SplitBelowTheRootAddsAParentItemInFront) {
  insert(ck(name(79), 10), 100);
  const uint32_t root = rootBlock();
  const uint32_t right = number(root, 1);
  // Fill the right leaf (33 keys) up to 63, then one more splits it.
  for (uint32_t r = 0; count(right) < 63; r++) insert(ck(name(200 + r), 10), 200 + r);
  insert(ck(name(123), 10), 300);
  EXPECT_EQ(rootBlock(), root);
  EXPECT_EQ(count(root), 2u);
  EXPECT_EQ(number(root, 2), right);  // the split page stays rightmost
  EXPECT_EQ(count(number(root, 1)), 31u);
  EXPECT_EQ(count(right), 33u);
  expectSound();
}

TEST_F(MdxEngineTest, PagesComeFromTheFreeListHead) {
  open({{.name = "T", .keyType = 'C', .keyLength = 10, .keysPerPage = 4},
        {.name = "U", .keyType = 'C', .keyLength = 10}});
  // Two spare pages at the end of the file, freed in turn.
  uint32_t a = AllocatePage(mdx()), b = AllocatePage(mdx());
  FreePage(mdx(), a);
  FreePage(mdx(), b);
  EXPECT_EQ(mdx()->freeListHead, b);
  EXPECT_EQ(mdx()->freeBlockCount, 4u);
  const uint32_t end = mdx()->nextFreeBlock;
  for (uint32_t r = 1; r <= 5; r++) insert(ck(std::to_string(r), 10), r);  // one root split
  EXPECT_EQ(rootBlock(), b);
  EXPECT_EQ(mdx()->freeListHead, 0u);
  EXPECT_EQ(mdx()->freeBlockCount, 0u);
  EXPECT_EQ(mdx()->nextFreeBlock, end);
  expectSound();
}

TEST_F(MdxEngineTest, FreeListNeverHandsOutTheHeaderOrTheTagTable) {
  open({{.name = "T", .keyType = 'C', .keyLength = 10}});
  std::vector<uint8_t> head(page(0), page(0) + MDX_PAGE_SIZE);
  FreePage(mdx(), 0);
  FreePage(mdx(), 2);
  FreePage(mdx(), 7);
  FreePage(mdx(), mdx()->nextFreeBlock);
  EXPECT_EQ(mdx()->freeListHead, 0u);
  EXPECT_EQ(host.asserts.size(), 4u);
  // A damaged head is dropped, and the page comes from the end of the file.
  mdx()->freeListHead = 2;
  mdx()->freeBlockCount = 2;
  const uint32_t end = mdx()->nextFreeBlock;
  EXPECT_EQ(AllocatePage(mdx()), end);
  EXPECT_EQ(mdx()->freeListHead, 0u);
  EXPECT_EQ(mdx()->freeBlockCount, 0u);
  EXPECT_EQ(std::vector<uint8_t>(page(0), page(0) + MDX_PAGE_SIZE), head);
}

TEST_F(MdxEngineTest, PageCacheFailuresLeaveTheTreeAlone) {
  open({{.name = "T", .keyType = 'C', .keyLength = 2}});
  insert(ck("AA", 2), 1);
  static int32_t failing;
  failing = 0;
  static const HostServices* realHost;
  realHost = HostServicesGet();
  host.services.readPage = [](int32_t h, uint64_t p, size_t n) -> uint8_t* {
    return failing ? nullptr : realHost->readPage(h, p, n);
  };
  host.services.updatePage = [](int32_t h, uint64_t p, size_t n) -> uint8_t* {
    return failing ? nullptr : realHost->updatePage(h, p, n);
  };
  failing = 1;
  EXPECT_EQ(FindKey(mdx(), ck("AA", 2).data(), 2, MDX_FIND_EXACT), 0u);
  EXPECT_EQ(tag()->Top, 0u);
  // An insertion at a position whose page cannot be had is skipped.
  tag()->Top = 1;
  tag()->Stack[1] = {tag()->rootPosition, 1, 1};
  mdxPendingNumber = 2;
  std::memcpy(mdxPendingKey, "BB", 2);
  EXPECT_EQ(__AddKey(mdx()), -1);
  EXPECT_EQ(tag()->Top, 0u);
  EXPECT_EQ(mdxInsertKey(mdx(), ck("CC", 2).data(), 3), -1);
  failing = 0;
  EXPECT_EQ(count(rootBlock()), 1u);
  EXPECT_EQ(FindKey(mdx(), nullptr, 0, MDX_FIND_LAST), 1u);
  EXPECT_TRUE(host.asserts.empty());
}

TEST_F(MdxEngineTest, EqualKeysKeepTheirInsertionOrderAcrossPages) {
  open({{.name = "T", .keyType = 'C', .keyLength = 2, .keysPerPage = 4}});
  std::vector<uint32_t> same;  // records of key "MM", in insertion order
  for (uint32_t r = 1; r <= 300; r++) {
    bool equal = r % 3 != 0;
    insert(ck(equal ? "MM" : (r % 2 ? "AA" : "ZZ"), 2), r);
    if (equal) same.push_back(r);
  }
  expectSound();
  std::vector<uint32_t> got;
  for (uint32_t r = FindKey(mdx(), ck("MM", 2).data(), 2, MDX_FIND_EXACT); r != 0 && text(tag()->currentKey, 2) == "MM";
       r = NextKey(mdx()))
    got.push_back(r);
  EXPECT_EQ(got, same);
  for (uint32_t r : {same[0], same[77], same.back()}) EXPECT_EQ(LocateRecord(mdx(), ck("MM", 2).data(), 2, r), r);
  EXPECT_EQ(mdxRemoveKey(mdx(), ck("MM", 2).data(), same[77]), 1);
  same.erase(same.begin() + 77);
  got.clear();
  for (uint32_t r = FindKey(mdx(), ck("MM", 2).data(), 2, MDX_FIND_EXACT); r != 0 && text(tag()->currentKey, 2) == "MM";
       r = NextKey(mdx()))
    got.push_back(r);
  EXPECT_EQ(got, same);
  expectSound();
}

// ---- deletion ----

TEST_F(MdxEngineTest, DeletingTheOnlyKeyLeavesAnEmptyRoot) {
  open({{.name = "T", .keyType = 'D'}});
  insert(dk(2451545), 1);
  EXPECT_EQ(th()[MDX_TH_HAS_KEYS], 1);
  const uint32_t end = mdx()->nextFreeBlock;
  EXPECT_EQ(mdxRemoveKey(mdx(), dk(2451545).data(), 1), 1);
  EXPECT_EQ(th()[MDX_TH_HAS_KEYS], 0);
  EXPECT_EQ(count(rootBlock()), 0u);
  EXPECT_EQ(number(rootBlock(), 0), 0u);
  EXPECT_EQ(mdx()->nextFreeBlock, end);
  EXPECT_EQ(mdxRemoveKey(mdx(), dk(2451545).data(), 1), 0);
  expectSound();
}

class MdxDeleteTest : public MdxEngineTest {
 protected:
  // Three leaves of 4 keys (capacity 4) under one root: A1..A4 | B1..B4 | C1..C4.
  void SetUp() override {
    open({{.name = "T", .keyType = 'C', .keyLength = 2, .keysPerPage = 4}});
    const char* keys[] = {"A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "C1", "C2", "C3", "C4"};
    uint32_t r = 1;
    for (const char* k : keys) insert(ck(k, 2), r++);
    expectSound();
  }
};

TEST_F(MdxDeleteTest, LastKeyOfALeafRepairsTheParentKey) {
  const uint32_t root = rootBlock();
  ASSERT_GE(count(root), 1u);
  const uint32_t leaf = number(root, 0);
  std::string last = keyText(leaf, count(leaf) - 1);
  std::string before = keyText(leaf, count(leaf) - 2);
  ASSERT_EQ(keyText(root, 0), last);
  uint32_t recno = number(leaf, count(leaf) - 1);
  EXPECT_EQ(mdxRemoveKey(mdx(), ck(last, 2).data(), recno), 1);
  EXPECT_EQ(keyText(root, 0), before);
  expectSound();
}

TEST_F(MdxDeleteTest, EmptiedLeafLeavesTheParentAndStaysAsItWas) {
  const uint32_t root = rootBlock();
  const uint32_t children = count(root) + 1;
  const uint32_t leaf = number(root, 0);
  // Remove all keys of the first leaf but one, then the last one.
  while (count(leaf) > 1) {
    uint32_t i = count(leaf) - 1;
    ASSERT_EQ(mdxRemoveKey(mdx(), ck(keyText(leaf, i), 2).data(), number(leaf, i)), 1);
  }
  std::vector<uint8_t> image(page(leaf), page(leaf) + MDX_PAGE_SIZE);
  ASSERT_EQ(mdxRemoveKey(mdx(), ck(keyText(leaf, 0), 2).data(), number(leaf, 0)), 1);
  EXPECT_EQ(count(root) + 1, children - 1);
  EXPECT_NE(number(root, 0), leaf);
  EXPECT_EQ(std::vector<uint8_t>(page(leaf), page(leaf) + MDX_PAGE_SIZE), image);
  expectSound();
  EXPECT_EQ(FindKey(mdx(), nullptr, 0, MDX_FIND_FIRST), number(number(root, 0), 0));
}

// ---- damaged files ----

TEST_F(MdxEngineTest, RootPositionZeroIsReportedAndFindsNothing) {
  open({{.name = "T", .keyType = 'C', .keyLength = 2}});
  insert(ck("AA", 2), 1);
  tag()->rootPosition = 0;
  EXPECT_EQ(FindKey(mdx(), ck("AA", 2).data(), 2, MDX_FIND_EXACT), 0u);
  EXPECT_EQ(tag()->Top, 0u);
  ASSERT_EQ(host.asserts.size(), 1u);
  EXPECT_EQ(host.asserts[0].expression, "FALSE");
  EXPECT_EQ(host.asserts[0].message, "MDX: index corrupt - invalid page");
  EXPECT_EQ(host.asserts[0].file, "descend at module/mdx/mdx1.cpp");
  EXPECT_NE(zx::test::reportedLine(host.asserts[0].file, host.asserts[0].line).find("zxAssertInvalidPage()"),
            std::string::npos);
}

TEST_F(MdxEngineTest, DamagedPagesAreRefused) {
  open({{.name = "T", .keyType = 'C', .keyLength = 2, .keysPerPage = 4}});
  for (uint32_t r = 1; r <= 12; r++) insert(ck(std::to_string(10 + r), 2), r);
  const uint32_t root = rootBlock();
  const uint32_t child = number(root, 0);
  struct Damage {
    const char* what;
    uint32_t childBlock;  // written as item 0 of the root (0: keep)
    uint32_t rootCount;   // written as the root's count (0: keep)
  };
  const Damage cases[] = {
      {"child block 0", 0xFFFFFFFF, 0},
      {"child not on a page boundary", child + 1, 0},
      {"child in the tag table", 2, 0},
      {"child beyond the file", mdx()->nextFreeBlock + 100, 0},
      {"count beyond the page", 0, 5},
  };
  for (const Damage& d : cases) {
    uint8_t* p = pageForUpdate(root);
    std::vector<uint8_t> saved(p, p + MDX_PAGE_SIZE);
    if (d.childBlock) lePut32(p + MDX_NODE_ITEMS, d.childBlock == 0xFFFFFFFF ? 0 : d.childBlock);
    if (d.rootCount) lePut32(p, d.rootCount);
    host.asserts.clear();
    EXPECT_EQ(FindKey(mdx(), nullptr, 0, MDX_FIND_FIRST), 0u) << d.what;
    EXPECT_EQ(tag()->Top, 0u) << d.what;
    EXPECT_TRUE(reportedInvalidPage()) << d.what;
    EXPECT_FALSE(bag->check(1).empty()) << d.what;
    EXPECT_EQ(mdxInsertKey(mdx(), ck("00", 2).data(), 99), -1) << d.what;
    std::memcpy(pageForUpdate(root), saved.data(), MDX_PAGE_SIZE);
  }
  expectSound();
}

TEST_F(MdxEngineTest, LoopingTreeAndChainEnd) {
  open({{.name = "T", .keyType = 'C', .keyLength = 2, .keysPerPage = 4}});
  for (uint32_t r = 1; r <= 6; r++) insert(ck(std::to_string(10 + r), 2), r);
  const uint32_t root = rootBlock();
  ASSERT_NE(number(root, 0), 0u);
  // The root's first child is the root itself; the chain loops too.
  lePut32(pageForUpdate(root) + MDX_NODE_ITEMS, root);
  lePut32(pageForUpdate(root) + MDX_NODE_CHAIN, leGet32(th() + MDX_TH_CHAIN_HEAD));
  EXPECT_EQ(FindKey(mdx(), nullptr, 0, MDX_FIND_FIRST), 0u);
  EXPECT_TRUE(reportedInvalidPage());
  std::vector<std::string> faults = bag->check(1);
  auto has = [&](const std::string& part) {
    return std::any_of(faults.begin(), faults.end(),
                       [&](const std::string& f) { return f.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("reached twice")) << faults.size();
  EXPECT_TRUE(has("page chain: loops"));
}

TEST_F(MdxEngineTest, AddKeyWithoutAPageIsReported) {
  open({{.name = "T", .keyType = 'C', .keyLength = 2}});
  mdxPendingNumber = 1;
  std::memcpy(mdxPendingKey, "AA", 2);
  tag()->Top = 1;
  tag()->Stack[1] = {0, 0, 0};
  EXPECT_EQ(__AddKey(mdx()), -1);
  tag()->Top = 2;
  tag()->Stack[2] = {0, 0, 0};
  EXPECT_EQ(__AddKey(mdx()), -1);
  ASSERT_EQ(host.asserts.size(), 2u);
  const char* expr =
      "mdx->TagInfo[mdx->ActiveTag]->Stack[mdx->TagInfo[mdx->ActiveTag]->Top].page != 0L";
  EXPECT_EQ(host.asserts[0].expression, expr);
  EXPECT_EQ(host.asserts[0].message, "__AddKey writing root page");
  EXPECT_EQ(host.asserts[1].message, "__AddKey writing tree page");
  const char* points[] = {"zxAssertAddKeyRootPage", "zxAssertAddKeyTreePage"};
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(host.asserts[i].file, "__AddKey at module/mdx/insert.cpp");
    EXPECT_NE(zx::test::reportedLine(host.asserts[i].file, host.asserts[i].line).find(points[i]),
              std::string::npos);
  }
  EXPECT_EQ(count(rootBlock()), 0u);
}

TEST_F(MdxEngineTest, UnusableTagHeadersAreRefused) {
  uint8_t h[MDX_PAGE_SIZE];
  mdxNewTagHeader(h, 'C', 10, 0x10, 0, "NAME", "", 6);
  EXPECT_TRUE(mdxTagHeaderUsable(h));
  struct Field { int offset; uint16_t value; };
  const Field bad[] = {{MDX_TH_KEYS_PER_PAGE, 64}, {MDX_TH_KEYS_PER_PAGE, 1}, {MDX_TH_ITEM_LENGTH, 12},
                       {MDX_TH_KEY_LENGTH, 0},     {MDX_TH_KEY_LENGTH, 600}};
  for (const Field& f : bad) {
    uint8_t copy[MDX_PAGE_SIZE];
    std::memcpy(copy, h, sizeof copy);
    lePut16(copy + f.offset, f.value);
    TagInfo t{};
    EXPECT_FALSE(mdxTagHeaderUsable(copy)) << f.offset << "=" << f.value;
    EXPECT_EQ(mdxTagInfoFromHeader(&t, copy), -1);
  }
  uint8_t n[MDX_PAGE_SIZE];
  mdxNewTagHeader(n, 'N', 8, 0x10, 0, "AGE", "", 6);
  EXPECT_FALSE(mdxTagHeaderUsable(n));  // a numeric key is 12 bytes
}

TEST_F(MdxEngineTest, RandomDamageIsNeverReadOutsideAPage) {
  open({{.name = "T", .keyType = 'C', .keyLength = 6, .keysPerPage = 6}});
  std::minstd_rand rng(99);
  auto randomKey = [&] {
    Key k(6);
    for (auto& c : k) c = static_cast<uint8_t>('A' + rng() % 4);
    return k;
  };
  for (uint32_t r = 1; r <= 600; r++) insert(randomKey(), r);
  const uint32_t first = mdxt::fixtureRootBlock(0), end = mdx()->nextFreeBlock;
  // Damage grows: random bytes, counts and child numbers in random pages;
  // every operation still ends, and the sanitizers see no stray access.
  for (int round = 0; round < 300; round++) {
    uint32_t block = first + 2 * (rng() % ((end - first) / 2));
    uint8_t* p = pageForUpdate(block);
    ASSERT_NE(p, nullptr);
    switch (rng() % 3) {
      case 0: p[rng() % MDX_PAGE_SIZE] = static_cast<uint8_t>(rng()); break;
      case 1: lePut32(p, rng() % 9); break;
      default: lePut32(p + MDX_NODE_ITEMS + (rng() % 7) * tag()->itemLength, first + 2 * (rng() % 40)); break;
    }
    Key k = randomKey();
    for (int32_t mode = MDX_FIND_EXACT; mode <= MDX_FIND_FIRST; mode++) FindKey(mdx(), k.data(), 6, mode);
    FindKey(mdx(), nullptr, 0, MDX_FIND_FIRST);
    for (int s = 0; s < 50 && NextKey(mdx()) != 0; s++) {}
    FindKey(mdx(), nullptr, 0, MDX_FIND_LAST);
    for (int s = 0; s < 50 && PrevKey(mdx()) != 0; s++) {}
    (void)mdxInsertKey(mdx(), k.data(), 1000 + round);
    (void)mdxRemoveKey(mdx(), k.data(), 1 + rng() % 600);
    bag->check(1);
  }
  EXPECT_FALSE(host.asserts.empty());
}

// Keys so long that a page holds only two or three: the splits and
// deletions must keep every move inside the page.
TEST_F(MdxEngineTest, LongKeysTwoOrThreeToAPage) {
  for (uint32_t keyLength : {400u, 300u}) {
    open({{.name = "T", .keyType = 'C', .keyLength = keyLength}});
    ASSERT_LE(tag()->keysPerPage, 3u);
    std::minstd_rand rng(keyLength);
    std::multimap<std::string, uint32_t> model;  // byte order is the key order here
    std::vector<std::pair<std::string, uint32_t>> live;
    for (uint32_t r = 1; r <= 3000; r++) {
      std::string k(keyLength, 'A');
      for (int i = 0; i < 3; i++) k[rng() % keyLength] = static_cast<char>('A' + rng() % 26);
      insert(Key(k.begin(), k.end()), r);
      model.emplace_hint(model.upper_bound(k), k, r);
      live.emplace_back(k, r);
      if (r % 3 == 0) {
        size_t at = rng() % live.size();
        auto [dk_, dr] = live[at];
        live[at] = live.back();
        live.pop_back();
        ASSERT_EQ(mdxRemoveKey(mdx(), reinterpret_cast<const uint8_t*>(dk_.data()), dr), 1);
        auto range = model.equal_range(dk_);
        model.erase(std::find_if(range.first, range.second, [&](auto& e) { return e.second == dr; }));
      }
      if (r % 1000 == 0) {
        expectSound();
        auto it = model.begin();
        for (uint32_t got = FindKey(mdx(), nullptr, 0, MDX_FIND_FIRST); got != 0; got = NextKey(mdx()), ++it) {
          ASSERT_NE(it, model.end());
          ASSERT_EQ(got, it->second);
        }
        ASSERT_EQ(it, model.end());
      }
    }
    EXPECT_TRUE(host.asserts.empty());
  }
}

// ---- random insertions and deletions against a model ----

struct StressCase {
  const char* name;
  FixtureTag tagDef;
  uint32_t pool;      // distinct keys drawn from; 0 = fresh random keys
  uint32_t minDepth;  // levels the tree reaches at least
};

void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

class MdxStressTest : public MdxEngineTest, public ::testing::WithParamInterface<StressCase> {
 protected:
  struct Less {
    char type;
    uint32_t length;
    bool descending;
    bool operator()(const std::string& a, const std::string& b) const {
      int32_t c = CompareKeys(reinterpret_cast<const uint8_t*>(a.data()),
                              reinterpret_cast<const uint8_t*>(b.data()), length, type);
      return descending ? c > 0 : c < 0;
    }
  };
  using Model = std::multimap<std::string, uint32_t, Less>;

  std::string randomKey(std::minstd_rand& rng) {
    const FixtureTag& s = GetParam().tagDef;
    uint32_t pool = GetParam().pool;
    uint32_t pick = pool ? rng() % pool : rng();
    if (s.keyType == 'N') {
      double v = pool ? (static_cast<double>(pick) - pool / 2.0) / 100.0
                      : (static_cast<double>(rng() % 2000001) - 1000000.0) / 100.0;
      Key k = nk(v, 2);
      return std::string(k.begin(), k.end());
    }
    if (s.keyType == 'D') {
      uint32_t day = pick % 100 == 0 ? 0 : 2400000 + pick % (pool ? pool : 1000000);
      Key k = dk(day);
      return std::string(k.begin(), k.end());
    }
    // Letters from a splitmix64 sequence seeded by the pick, so that a pool
    // index always names the same key.
    uint64_t x = pool ? pick : (uint64_t{rng()} << 32 | rng());
    std::string k(s.keyLength, ' ');
    for (auto& c : k) {
      x += 0x9E3779B97F4A7C15ull;
      uint64_t z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      c = static_cast<char>('A' + (z ^ (z >> 31)) % 26);
    }
    return k;
  }

  // ZX_MDX_SEED=n runs the random cases with another seed, for hunting.
  static uint32_t seed() {
    const char* s = std::getenv("ZX_MDX_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 12345;
  }

  // The tag read by NextKey and PrevKey equals the model; probes of the
  // three key searches, of long skips and of LocateRecord agree with it.
  void compare(const Model& model, std::minstd_rand& rng) {
    const uint32_t len = tag()->keyLength;
    auto it = model.begin();
    for (uint32_t r = FindKey(mdx(), nullptr, 0, MDX_FIND_FIRST); r != 0; r = NextKey(mdx()), ++it) {
      ASSERT_NE(it, model.end());
      ASSERT_EQ(r, it->second);
      ASSERT_EQ(text(tag()->currentKey, len), it->first);
    }
    ASSERT_EQ(it, model.end());
    auto rit = model.rbegin();
    for (uint32_t r = FindKey(mdx(), nullptr, 0, MDX_FIND_LAST); r != 0; r = PrevKey(mdx()), ++rit) {
      ASSERT_NE(rit, model.rend());
      ASSERT_EQ(r, rit->second);
    }
    ASSERT_EQ(rit, model.rend());

    for (int probe = 0; probe < 150; probe++) {
      std::string k = randomKey(rng);
      const uint8_t* kp = reinterpret_cast<const uint8_t*>(k.data());
      auto lower = model.lower_bound(k);
      auto upper = model.upper_bound(k);
      uint32_t exact = lower != model.end() && lower != upper ? lower->second : 0;
      ASSERT_EQ(FindKey(mdx(), kp, len, MDX_FIND_EXACT), exact);
      ASSERT_EQ(FindKey(mdx(), kp, len, MDX_FIND_SOFT), lower == model.end() ? 0 : lower->second);
      uint32_t before = lower == model.begin() ? 0 : std::prev(lower)->second;
      ASSERT_EQ(PrevKey(mdx()), before);
      // After stands on the first greater key (or behind the last).
      ASSERT_EQ(FindKey(mdx(), kp, len, MDX_FIND_AFTER), 0u);
      ASSERT_EQ(PrevKey(mdx()), upper == model.begin() ? 0 : std::prev(upper)->second);
    }
    if (tag()->keyType == 'C' && len > 1) {
      // A search shorter than the key finds the first key that begins with
      // it (a key padded with the lowest byte ascending, the highest
      // descending, is the first of that beginning in the model's order).
      const bool descending = tag()->fDescending;
      for (int probe = 0; probe < 40; probe++) {
        std::string k = randomKey(rng);
        if (!model.empty() && probe % 2 == 0)
          k = std::next(model.begin(), static_cast<long>(rng() % model.size()))->first;
        const uint32_t part = 1 + rng() % (len - 1);
        std::string bound = k.substr(0, part) + std::string(len - part, descending ? '\xFF' : '\0');
        auto first = model.lower_bound(bound);
        bool begins = first != model.end() && first->first.compare(0, part, k, 0, part) == 0;
        const uint8_t* kp = reinterpret_cast<const uint8_t*>(k.data());
        ASSERT_EQ(FindKey(mdx(), kp, part, MDX_FIND_EXACT), begins ? first->second : 0) << part;
        ASSERT_EQ(FindKey(mdx(), kp, part, MDX_FIND_SOFT), first == model.end() ? 0 : first->second);
      }
    }
    if (model.empty()) return;
    std::vector<uint32_t> order;
    for (const auto& e : model) order.push_back(e.second);
    const int32_t reach = static_cast<int32_t>(std::min<size_t>(order.size(), 4000));
    for (int probe = 0; probe < 10; probe++) {
      // Skips across many pages, forward from the first key and back from
      // the last, and one that runs off the front.
      const int32_t k = 1 + static_cast<int32_t>(rng() % reach);
      auto at = [&](int64_t i) { return i >= 0 && i < static_cast<int64_t>(order.size()) ? order[i] : 0; };
      FindKey(mdx(), nullptr, 0, MDX_FIND_FIRST);
      ASSERT_EQ(SkipKeys(mdx(), k), at(k)) << k;
      if (at(k) != 0) {
        ASSERT_EQ(SkipKeys(mdx(), -(k + 1)), 0u) << k;
      }
      FindKey(mdx(), nullptr, 0, MDX_FIND_LAST);
      ASSERT_EQ(SkipKeys(mdx(), -k), at(static_cast<int64_t>(order.size()) - 1 - k)) << k;
      // Every entry is found by its key and record, past any run of equal keys.
      auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
      ASSERT_EQ(LocateRecord(mdx(), reinterpret_cast<const uint8_t*>(it->first.data()), len,
                             it->second),
                it->second);
    }
  }

  void checkRound(const Model& model, std::minstd_rand& rng, uint32_t* depth) {
    uint32_t keys = 0;
    std::vector<std::string> faults = bag->check(1, &keys);
    ASSERT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
    ASSERT_EQ(keys, model.size());
    FindKey(mdx(), nullptr, 0, MDX_FIND_FIRST);
    *depth = std::max(*depth, tag()->Top);
    compare(model, rng);
  }
};

TEST_P(MdxStressTest, RandomInsertsAndDeletesMatchTheModel) {
  const FixtureTag& tagDef = GetParam().tagDef;
  open({tagDef});
  const uint32_t len = tag()->keyLength;
  Model model(Less{tag()->keyType, len, tagDef.descending});
  std::vector<std::pair<std::string, uint32_t>> live;
  std::minstd_rand rng(seed());
  uint32_t nextRecno = 1, depth = 0, inserts = 0, deletes = 0;

  auto removeSome = [&](size_t n) {
    for (size_t d = 0; d < n && !live.empty(); d++) {
      size_t at = rng() % live.size();
      auto [k, recno] = live[at];
      live[at] = live.back();
      live.pop_back();
      ASSERT_EQ(mdxRemoveKey(mdx(), reinterpret_cast<const uint8_t*>(k.data()), recno), 1);
      auto range = model.equal_range(k);
      auto it = std::find_if(range.first, range.second, [&](const auto& e) { return e.second == recno; });
      ASSERT_NE(it, range.second);
      model.erase(it);
      deletes++;
    }
  };

  // Two cases per key type: 55,000 insertions each, half of them deleted
  // between the checks, the rest afterwards.
  for (int round = 0; round < 5; round++) {
    for (int n = 0; n < 11000; n++) {
      std::string k = randomKey(rng);
      uint32_t recno = nextRecno++;
      bool present = model.find(k) != model.end();
      int32_t rc = mdxInsertKey(mdx(), reinterpret_cast<const uint8_t*>(k.data()), recno);
      if (tagDef.unique && present) {
        ASSERT_EQ(rc, 0);
        continue;
      }
      ASSERT_EQ(rc, 1);
      model.emplace_hint(model.upper_bound(k), k, recno);
      live.emplace_back(k, recno);
      inserts++;
    }
    removeSome(5500);
    checkRound(model, rng, &depth);
    if (HasFatalFailure()) return;
  }
  bag->close();
  reopen();
  checkRound(model, rng, &depth);
  for (int round = 0; !live.empty(); round++) {
    removeSome(15000);
    checkRound(model, rng, &depth);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(inserts, 50000u);
  EXPECT_EQ(deletes, inserts);
  EXPECT_GE(depth, GetParam().minDepth);
  EXPECT_EQ(th()[MDX_TH_HAS_KEYS], 0);
  EXPECT_EQ(FindKey(mdx(), nullptr, 0, MDX_FIND_FIRST), 0u);
  EXPECT_TRUE(host.asserts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    KeyTypes, MdxStressTest,
    ::testing::Values(
        StressCase{"CharAscending", {.name = "C1", .keyType = 'C', .keyLength = 8, .keysPerPage = 6}, 20000, 6},
        StressCase{"CharDescendingUnique",
                   {.name = "C2", .keyType = 'C', .keyLength = 5, .descending = true, .unique = true}, 0, 3},
        StressCase{"NumericAscendingUnique",
                   {.name = "N1", .keyType = 'N', .unique = true, .keysPerPage = 8, .decimals = 2}, 0, 5},
        StressCase{"NumericDescending",
                   {.name = "N2", .keyType = 'N', .descending = true, .keysPerPage = 20, .decimals = 2}, 20000, 4},
        StressCase{"DateAscending", {.name = "D1", .keyType = 'D', .keysPerPage = 10}, 60000, 5},
        StressCase{"DateDescendingUnique",
                   {.name = "D2", .keyType = 'D', .descending = true, .unique = true, .keysPerPage = 5}, 0, 6}),
    [](const ::testing::TestParamInfo<StressCase>& info) { return std::string(info.param.name); });

// Mixed insertions and deletions with the tree growing and shrinking in
// turns, down to empty and up again: leaves, branches and the root are
// emptied over and over, and entries just deleted come back at the same
// place.  Pages of two and three keys split and empty at every step.
class MdxChurnTest : public MdxStressTest {};

TEST_P(MdxChurnTest, GrowingAndShrinkingMatchesTheModel) {
  const FixtureTag& tagDef = GetParam().tagDef;
  open({tagDef});
  const uint32_t len = tag()->keyLength;
  Model model(Less{tag()->keyType, len, tagDef.descending});
  std::vector<std::pair<std::string, uint32_t>> live;
  std::minstd_rand rng(seed());
  uint32_t nextRecno = 1, depth = 0, emptied = 0;

  auto remove = [&](size_t at) {
    auto [k, recno] = live[at];
    live[at] = live.back();
    live.pop_back();
    ASSERT_EQ(mdxRemoveKey(mdx(), reinterpret_cast<const uint8_t*>(k.data()), recno), 1);
    auto range = model.equal_range(k);
    auto it = std::find_if(range.first, range.second, [&](const auto& e) { return e.second == recno; });
    ASSERT_NE(it, range.second);
    model.erase(it);
  };
  auto add = [&](const std::string& k, uint32_t recno) {
    bool present = model.find(k) != model.end();
    int32_t rc = mdxInsertKey(mdx(), reinterpret_cast<const uint8_t*>(k.data()), recno);
    if (tagDef.unique && present) {
      ASSERT_EQ(rc, 0);
      return;
    }
    ASSERT_EQ(rc, 1);
    model.emplace_hint(model.upper_bound(k), k, recno);
    live.emplace_back(k, recno);
  };

  for (int phase = 0; phase < 12; phase++) {
    // Growing phases delete a quarter of the time, shrinking ones three
    // quarters; every third phase runs the tag down to nothing.
    const uint32_t deleteShare = phase % 2 == 0 ? 25 : 75;
    for (int n = 0; n < 1500; n++) {
      uint32_t roll = rng() % 100;
      if (!live.empty() && roll < 10) {
        // Out and straight back in: same key, same record.
        size_t at = rng() % live.size();
        auto entry = live[at];
        remove(at);
        if (HasFatalFailure()) return;
        add(entry.first, entry.second);
      } else if (!live.empty() && roll < 10 + deleteShare * 90 / 100) {
        remove(rng() % live.size());
      } else {
        add(randomKey(rng), nextRecno++);
      }
      if (HasFatalFailure()) return;
    }
    if (phase % 3 == 2) {
      while (!live.empty()) {
        remove(rng() % live.size());
        if (HasFatalFailure()) return;
      }
      ASSERT_EQ(th()[MDX_TH_HAS_KEYS], 0);
      ASSERT_EQ(count(rootBlock()), 0u);
      emptied++;
    }
    checkRound(model, rng, &depth);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(emptied, 4u);
  EXPECT_GE(depth, GetParam().minDepth);
  EXPECT_TRUE(host.asserts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    SmallPages, MdxChurnTest,
    ::testing::Values(
        StressCase{"CharTwoPerPage", {.name = "C1", .keyType = 'C', .keyLength = 3, .keysPerPage = 2}, 400, 6},
        StressCase{"CharThreePerPageDescending",
                   {.name = "C2", .keyType = 'C', .keyLength = 4, .descending = true, .keysPerPage = 3}, 0, 5},
        StressCase{"CharFewKeysManyEqual", {.name = "C3", .keyType = 'C', .keyLength = 2, .keysPerPage = 4}, 5, 4},
        // One-byte keys: 126 to a page, runs of equal keys pages long.
        StressCase{"CharFullestPages", {.name = "C4", .keyType = 'C', .keyLength = 1}, 0, 2},
        StressCase{"NumericTwoPerPageUnique",
                   {.name = "N1", .keyType = 'N', .unique = true, .keysPerPage = 2, .decimals = 2}, 3000, 6},
        StressCase{"DateThreePerPageDescending",
                   {.name = "D1", .keyType = 'D', .descending = true, .keysPerPage = 3}, 2000, 5}),
    [](const ::testing::TestParamInfo<StressCase>& info) { return std::string(info.param.name); });

}  // namespace
