// The tag directory of a bag: the name tree of the tag table as tags are
// inserted and removed, slot compaction and the active tag, name limits,
// the pages a removed tag gives back and the free list they go on, and the
// walk that refuses damaged trees.
#include <gtest/gtest.h>

#include <cstring>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/hostview.h"
#include "util/le.h"
#include "orders/orders.h"
#include "tests/support/dbf_support.h"
#include "tests/support/orders_support.h"

namespace {

// Builds small name trees in a bag's tag table and checks them link by link. Most tests add tags
// to a real bag through the fixture, change the tree with `RemoveTag` or `InsertTag`, then read
// the raw table bytes back through `links` and `inOrder`. Slot 0 is the sentinel: its right link
// leads to the root, so a link of 0 means no child. Removal renumbers slots, so a slot number
// taken earlier may name another tag afterwards. The page tests also follow the on-disk chains
// before and after `FreeRemovedPages`, and the last test needs no bag, only hand-written links.
struct Links {
  uint32_t left, right, parent;  // slot numbers, 0 = none / the sentinel
  bool operator==(const Links& o) const { return left == o.left && right == o.right && parent == o.parent; }
};

// Each link is a single byte in the slot's fixed-length entry, so the entry is found by
// multiplying and no name is looked at.
Links links(const MdxFile* mdx, uint32_t slot) {
  const uint8_t* e = mdx->tagTable + slot * MDX_TAG_ENTRY_LEN;
  return {e[MDX_TE_LEFT], e[MDX_TE_RIGHT], e[MDX_TE_PARENT]};
}

// Names in tree order, from the sentinel's right link down.
std::vector<std::string> inOrder(const MdxFile* mdx) {
  std::vector<std::string> out;
  std::function<void(uint32_t)> walk = [&](uint32_t slot) {
    if (slot == 0) return;
    walk(links(mdx, slot).left);
    // A name can fill its whole field with no terminator, hence the extra byte.
    char name[MDX_TE_NAME_LEN + 1];
    zxTagName(mdx, slot, name);
    out.push_back(name);
    walk(links(mdx, slot).right);
  };
  walk(links(mdx, 0).right);
  return out;
}

// Each test gets a fresh bag with no tags. The area owns the table; `mdx` is a borrowed pointer
// that must not be used once the area is reset.
class TagDirTest : public dbftest::DbfTest {
 protected:
  void SetUp() override {
    ordt::makeTable(dir.file("people.dbf"), 3);
    area = std::make_unique<ordt::Area>(dir.file("people.dbf"), 931);
    ASSERT_EQ(CreateBag(area->lpa(), dir.file("dir.mdx").c_str(), 0, "people"), 0);
    mdx = area->bag(1);
    ASSERT_NE(mdx, nullptr);
  }
  void TearDown() override {
    area.reset();
    dbftest::DbfTest::TearDown();
  }
  // Gives the new tag's slot. Slots start at 1, so the tests read 0 as failure.
  uint32_t add(const std::string& name) { return ordt::addTag(area->lpa(), mdx, name); }
  std::unique_ptr<ordt::Area> area;
  MdxFile* mdx = nullptr;
};

TEST_F(TagDirTest, InsertAndRemoveKeepTheTreeAndCompactTheSlots) {
  ASSERT_EQ(add("BETA"), 1u);
  ASSERT_EQ(add("ALPHA"), 2u);
  ASSERT_EQ(add("GAMMA"), 3u);
  EXPECT_EQ(links(mdx, 0).right, 1u);
  // BETA came first and is the root; ALPHA sorts before it and GAMMA after it, giving left 2,
  // right 3, and parent 0 for the sentinel.
  EXPECT_EQ(links(mdx, 1), (Links{2, 3, 0}));
  EXPECT_EQ(links(mdx, 2), (Links{0, 0, 1}));
  EXPECT_EQ(links(mdx, 3), (Links{0, 0, 1}));
  EXPECT_EQ(mdx->header[MDX_HDR_TAG_COUNT], 3u);
  EXPECT_EQ(FindTag(mdx, 0, "gamma", nullptr), 3u);
  EXPECT_EQ(FindTag(mdx, 0, "DELTA", nullptr), 0u);

  mdx->ActiveTag = 3;  // GAMMA stays active at its new slot
  EXPECT_EQ(RemoveTag(mdx, "alpha"), 0);
  EXPECT_EQ(mdx->header[MDX_HDR_TAG_COUNT], 2u);
  EXPECT_EQ(ordt::tagNames(mdx), (std::vector<std::string>{"BETA", "GAMMA"}));
  // GAMMA moved from slot 3 to 2, so BETA's right link has to follow it, while the left link ALPHA
  // held becomes 0.
  EXPECT_EQ(links(mdx, 1), (Links{0, 2, 0}));
  EXPECT_EQ(links(mdx, 2), (Links{0, 0, 1}));
  EXPECT_EQ(mdx->ActiveTag, 2u);
  EXPECT_EQ(mdx->TagInfo[3], nullptr);
  EXPECT_EQ(mdx->tagInUse[3], 0u);

  EXPECT_EQ(RemoveTag(mdx, "GAMMA"), 0);  // the active one: no order left active
  EXPECT_EQ(mdx->ActiveTag, 0u);
  mdx->ActiveTag = 1;
  EXPECT_EQ(RemoveTag(mdx, "NOSUCH"), 0);  // nothing found: nothing moves
  EXPECT_EQ(mdx->ActiveTag, 1u);
  EXPECT_EQ(MarkTagTree(mdx), 1);
}

TEST_F(TagDirTest, EachSearchGivesItsOwnInsertionPoint) {
  ASSERT_EQ(add("MID"), 1u);
  TagPlace low, high, found;
  EXPECT_EQ(FindTag(mdx, 0, "ALPHA", &low), 0u);
  // Another search before the insertion must not move where ALPHA goes.
  EXPECT_EQ(FindTag(mdx, 0, "ZETA", &high), 0u);
  EXPECT_EQ(FindTag(mdx, 0, "mid", &found), 1u);
  // A place is a parent slot and a side. ALPHA goes left of slot 1 (1, 0) and ZETA right of it (1,
  // 1); for the found MID it is the link that leads to it, the sentinel's right (0, 1).
  EXPECT_EQ((std::array<uint32_t, 6>{low.node, low.right, high.node, high.right, found.node, found.right}),
            (std::array<uint32_t, 6>{1, 0, 1, 1, 0, 1}));
  ASSERT_EQ(InsertTag(mdx, &low, "ALPHA", MDX_KF_BASE), 2u);
  EXPECT_EQ(links(mdx, 1), (Links{2, 0, 0}));
  EXPECT_EQ(links(mdx, 2), (Links{0, 0, 1}));
  uint32_t tags = mdx->header[MDX_HDR_TAG_COUNT];
  // The left link of slot 1 now holds ALPHA, so using the old place again would cut that tag out
  // of the tree.
  EXPECT_EQ(InsertTag(mdx, &low, "ALPHA2", MDX_KF_BASE), 0u) << "a place taken since is refused";
  EXPECT_EQ(mdx->header[MDX_HDR_TAG_COUNT], tags);
  EXPECT_EQ(inOrder(mdx), (std::vector<std::string>{"ALPHA", "MID"}));
}

TEST_F(TagDirTest, RemovingANodeWithTwoChildrenPromotesItsSuccessor) {
  // M( D( A, F(E, -) ), T ): D's successor is E, the leftmost of its right subtree.
  for (const char* n : {"M", "D", "T", "A", "F", "E"}) ASSERT_NE(add(n), 0u) << n;
  EXPECT_EQ(RemoveTag(mdx, "D"), 0);
  EXPECT_EQ(inOrder(mdx), (std::vector<std::string>{"A", "E", "F", "M", "T"}));
  EXPECT_EQ(MarkTagTree(mdx), 5);
  // Slots are looked up again by name because the removal renumbered them.
  uint32_t e = FindTag(mdx, 0, "E", nullptr), m = FindTag(mdx, 0, "M", nullptr), f = FindTag(mdx, 0, "F", nullptr);
  EXPECT_EQ(links(mdx, e).parent, m);
  EXPECT_EQ(links(mdx, m).left, e);
  EXPECT_EQ(links(mdx, f).parent, e);
  EXPECT_EQ(links(mdx, f).left, 0u);
  // The successor as the removed node's own right child takes its left subtree.
  EXPECT_EQ(RemoveTag(mdx, "E"), 0);
  EXPECT_EQ(inOrder(mdx), (std::vector<std::string>{"A", "F", "M", "T"}));
  EXPECT_EQ(links(mdx, FindTag(mdx, 0, "F", nullptr)).left, FindTag(mdx, 0, "A", nullptr));
  // Every parent link names the node that links to it.
  for (uint32_t s = 1; s <= 4; s++) {
    // Four tags remain and compaction keeps them in slots 1 to 4, so the loop reaches every one.
    Links l = links(mdx, s);
    if (l.left) {
      EXPECT_EQ(links(mdx, l.left).parent, s);
    }
    if (l.right) {
      EXPECT_EQ(links(mdx, l.right).parent, s);
    }
  }
}

TEST_F(TagDirTest, NamesAreCutAtElevenCharactersAndEmptyNamesRefused) {
  ASSERT_NE(add("ELEVENCHARS"), 0u);
  const uint8_t* e1 = mdx->tagTable + 1 * MDX_TAG_ENTRY_LEN + MDX_TE_NAME;
  EXPECT_EQ(std::memcmp(e1, "ELEVENCHARS", 11), 0);
  EXPECT_NE(e1[11], 0u) << "no terminator inside the field";  // the key-format byte follows
  ASSERT_NE(add("TWELVECHARSX"), 0u);
  EXPECT_EQ(ordt::tagNames(mdx)[1], "TWELVECHARS");
  // The search cuts its argument to eleven characters too, and ignores case, so the long spelling
  // still finds the stored name.
  EXPECT_EQ(FindTag(mdx, 0, "twelvecharsx", nullptr), 2u);
  EXPECT_EQ(FindTag(mdx, 0, "ElevenChars", nullptr), 1u);

  uint32_t next = mdx->nextFreeBlock;
  TagPlace place;
  EXPECT_EQ(FindTag(mdx, 0, "", &place), 0u);
  EXPECT_EQ(InsertTag(mdx, &place, "", MDX_KF_BASE), 0u);
  EXPECT_EQ(mdx->header[MDX_HDR_TAG_COUNT], 2u);
  EXPECT_EQ(mdx->nextFreeBlock, next) << "no page taken for a refused name";
}

TEST_F(TagDirTest, ARemovedTagsPagesGoToTheFreeListAndAreReused) {
  ASSERT_EQ(add("KEEP"), 1u);
  ASSERT_EQ(add("BIG"), 2u);
  // The insertion takes no tag argument; the keys go to the active tag.
  mdx->ActiveTag = 2;
  uint8_t key[16];
  for (uint32_t r = 1; r <= 400; r++) {
    // 7919 shares no factor with 100000, so the 400 keys are distinct, and they arrive out of
    // order: record 1 gives K000007919, record 13 gives K000002947.
    std::snprintf(reinterpret_cast<char*>(key), sizeof key, "K%09u", (r * 7919u) % 100000u);
    ASSERT_EQ(mdxInsertKey(mdx, key, r), 1);
  }
  uint32_t chainPages = 0;
  // Follows the next link in each page until 0. The count is taken now because the tag's header is
  // gone after the removal.
  for (uint32_t b = leGet32(mdx->tagHeader[2] + MDX_TH_CHAIN_HEAD); b != 0; chainPages++)
    b = leGet32(zxHost()->readPage(mdx->handle, uint64_t{b} * MDX_BLOCK_SIZE, MDX_PAGE_SIZE) + MDX_NODE_CHAIN);
  ASSERT_GT(chainPages, 5u);
  uint32_t headerBlock = leGet32(mdx->tagTable + 2 * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE);
  uint32_t before = mdx->freeBlockCount;
  uint32_t end = mdx->nextFreeBlock;

  ASSERT_EQ(RemoveTag(mdx, "BIG"), 0);
  EXPECT_EQ(mdx->freeBlockCount, before) << "freed once the directory without it is written";
  FreeRemovedPages(mdx);
  // The count is in blocks and a page takes two: six chain pages plus the header page would add
  // 14.
  EXPECT_EQ(mdx->freeBlockCount, before + 2 * (chainPages + 1));
  EXPECT_EQ(mdx->freeListHead, headerBlock) << "the header page is freed last";
  uint32_t listed = 0;
  // The cap ends the loop if the list ever runs in a circle.
  for (uint32_t b = mdx->freeListHead; b != 0 && listed < 1000; listed++)
    b = leGet32(zxHost()->readPage(mdx->handle, uint64_t{b} * MDX_BLOCK_SIZE, MDX_PAGE_SIZE) + MDX_FREE_NEXT);
  EXPECT_EQ(listed, chainPages + 1);

  EXPECT_EQ(AllocatePage(mdx), headerBlock) << "the most recently freed page comes first";
  EXPECT_EQ(mdx->nextFreeBlock, end);
  while (mdx->freeListHead != 0) (void)AllocatePage(mdx);
  EXPECT_EQ(mdx->freeBlockCount, 0u);
  // With the list empty, a page comes from the end of the file again, moving it on by two blocks.
  EXPECT_EQ(AllocatePage(mdx), end);
  EXPECT_EQ(mdx->nextFreeBlock, end + 2);
}

TEST_F(TagDirTest, AChainHeadOfZeroFreesOnlyTheHeaderPage) {
  ASSERT_EQ(add("SOLO"), 1u);
  // Zero ends a chain. Taken as a block number, it would put the file header on the free list.
  lePut32(mdx->tagHeader[1] + MDX_TH_CHAIN_HEAD, 0);
  uint32_t headerBlock = leGet32(mdx->tagTable + MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE);
  ASSERT_EQ(RemoveTag(mdx, "SOLO"), 0);
  FreeRemovedPages(mdx);
  EXPECT_EQ(mdx->freeBlockCount, 2u);
  EXPECT_EQ(mdx->freeListHead, headerBlock);
  // Block 0, the file header, is untouched.
  const uint8_t* page0 = zxHost()->readPage(mdx->handle, 0, MDX_PAGE_SIZE);
  EXPECT_EQ(page0[MDX_HDR_VERSION], 2u);
  // Seven bytes take in the terminator after the six letters.
  EXPECT_EQ(std::memcmp(page0 + MDX_HDR_TABLE_NAME, "people", 7), 0);
}

TEST(TagTree, DamagedLinksAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::array<uint8_t, 4>> entries;  // slot, left, right, parent
    // The number of tags reached, or -1 for a refused tree.
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"sound: 2 <- 1 -> 3", {{0, 0, 1, 0}, {1, 2, 3, 0}, {2, 0, 0, 1}, {3, 0, 0, 1}}, 3},
      {"empty", {}, 0},
      {"a link past slot 47", {{0, 0, 1, 0}, {1, 48, 0, 0}}, -1},
      {"a link of 255", {{0, 0, 1, 0}, {1, 0, 255, 0}}, -1},
      {"a slot reached twice", {{0, 0, 1, 0}, {1, 2, 3, 0}, {2, 0, 3, 1}, {3, 0, 0, 1}}, -1},
      {"a slot its own child", {{0, 0, 1, 0}, {1, 1, 0, 0}}, -1},
      {"a cycle below the root", {{0, 0, 1, 0}, {1, 2, 0, 0}, {2, 0, 3, 1}, {3, 2, 0, 2}}, -1},
  };
  for (const Case& c : cases) {
    // Zeroed for each case, so slots a case does not list have no links.
    MdxFile mdx{};
    for (const auto& e : c.entries) {
      uint8_t* entry = mdx.tagTable + e[0] * MDX_TAG_ENTRY_LEN;
      entry[MDX_TE_LEFT] = e[1];
      entry[MDX_TE_RIGHT] = e[2];
      entry[MDX_TE_PARENT] = e[3];
    }
    mdx.tagInUse[9] = 1;  // a stale flag is cleared by the walk
    EXPECT_EQ(MarkTagTree(&mdx), c.expected) << c.what;
    // The flags are cleared even when the tree is refused.
    EXPECT_EQ(mdx.tagInUse[9], 0u) << c.what;
    if (c.expected == 3) {
      EXPECT_TRUE(mdx.tagInUse[1] && mdx.tagInUse[2] && mdx.tagInUse[3]);
    }
  }
}

}  // namespace
