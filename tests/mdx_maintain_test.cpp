// Key upkeep on record changes: real tables of a few thousand records in a
// work area with the driver stacked on the DBF driver, bags of character,
// numeric and date tags (conditional, unique, descending), and the index
// checker after every step.  Also the checker's own findings on tags
// damaged on purpose, missing entries (error 1112), unique tags, the
// relocation of a record's entry, shared bags changed by two processes, and
// file errors during a commit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/hostview.h"
#include "lock/lock.h"
#include "util/le.h"
#include "orders/maintain.h"
#include "tests/support/io_support.h"
#include "tests/support/keys_support.h"
#include "zeltix/zeltix.h"

namespace {

using keyst::FieldValue;
using keyst::joined;
using Fields = std::vector<std::pair<std::string, FieldValue>>;

constexpr int32_t kDay0 = 2451545;  // 2000-01-01

std::vector<keyst::TagSpec> mainTags() {
  auto tag = [](const char* name, char type, uint32_t length, const char* expr) {
    mdxt::FixtureTag t;
    t.name = name;
    t.keyType = type;
    t.keyLength = length;
    t.expression = expr;
    return t;
  };
  std::vector<keyst::TagSpec> tags(6);
  tags[0].tag = tag("BYNAME", 'C', 10, "NAME");
  tags[1].tag = tag("BYAMT", 'N', 12, "AMT");
  tags[1].tag.decimals = 2;
  tags[2].tag = tag("BYBORN", 'D', 8, "BORN");
  tags[3].tag = tag("ACTNAME", 'C', 10, "NAME");
  tags[3].forExpr = "ACTIVE";
  tags[4].tag = tag("UNAME", 'C', 10, "NAME");
  tags[4].tag.unique = true;
  tags[5].tag = tag("DAMT", 'N', 12, "AMT");
  tags[5].tag.decimals = 2;
  tags[5].tag.descending = true;
  return tags;
}

std::string nameOf(uint32_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "N%04u", (i * 7919u) % 1000u);
  return buf;
}

Fields recordFor(uint32_t i) {
  return {{"NAME", keyst::text(nameOf(i))},
          {"AMT", keyst::number(static_cast<double>((i * 37u) % 500u) - 250.0 + 0.25 * (i % 4))},
          {"BORN", keyst::date(kDay0 + static_cast<int32_t>(i % 400))},
          {"ACTIVE", keyst::logical(i % 3 != 0)}};
}

class MaintainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table = dir.file("people.dbf");
    zx::createTable(table, {{"NAME", 'C', 10, 0}, {"AMT", 'N', 8, 2}, {"BORN", 'D', 0, 0},
                            {"ACTIVE", 'L', 0, 0}});
    bagPath = dir.file("people.mdx");
    keyst::writeBag(bagPath, "people", mainTags());
  }

  // The table in a stacked work area with the main bag (and, when asked, a
  // second bag with a short key of many duplicates in small pages).
  std::unique_ptr<keyst::Area> open(bool secondBag = false, bool shared = false, uint32_t index = 901) {
    auto area = std::make_unique<keyst::Area>(table, index, shared);
    auto tags = mainTags();
    area->attach(keyst::openBag(bagPath, shared, area->lpa(), &tags));
    if (secondBag) {
      std::string other = dir.file("other.mdx");
      if (!std::filesystem::exists(other)) {
        keyst::TagSpec wanted;
        wanted.tag.name = "PREFIX";
        wanted.tag.keyLength = 3;
        wanted.tag.keysPerPage = 6;
        wanted.tag.expression = "SUBSTR(NAME,1,3)";
        keyst::writeBag(other, "people", {wanted});
      }
      area->attach(keyst::openBag(other, shared, area->lpa()));
    }
    return area;
  }

  zx::test::TempDir dir;
  std::string table;    // people.dbf
  std::string bagPath;  // people.mdx
};

TEST_F(MaintainTest, AppendsChangesDeletionsAndRecallsKeepEveryTagMatchingTheTable) {
  auto area = open(true);
  constexpr uint32_t kRecords = 3000;
  for (uint32_t i = 1; i <= kRecords; i++) ASSERT_EQ(area->append(recordFor(i)), 0) << i;
  EXPECT_EQ(joined(area->verify()), "");

  MdxFile* bag = area->bag(1);
  EXPECT_EQ(keyst::entries(bag, 1).size(), kRecords);
  EXPECT_EQ(keyst::entries(bag, 4).size(), kRecords - kRecords / 3);  // ACTIVE only
  std::vector<uint32_t> unique = keyst::entries(bag, 5);
  ASSERT_EQ(unique.size(), 1000u);  // one entry per distinct name, the first record's
  for (uint32_t r : unique) EXPECT_LE(r, 1000u);
  std::vector<uint32_t> prefix = keyst::entries(area->bag(2), 1);
  EXPECT_EQ(prefix.size(), kRecords);

  // Key changes of every type.
  for (uint32_t r = 7; r <= kRecords; r += 15)
    ASSERT_EQ(area->change(r, {{"NAME", keyst::text(nameOf(r + 500))},
                               {"AMT", keyst::number(1000.5 - r / 10.0)},
                               {"BORN", keyst::date(kDay0 - static_cast<int32_t>(r))}}),
              0);
  EXPECT_EQ(joined(area->verify()), "");

  // Condition changes: records leave the conditional tag and others join it.
  for (uint32_t r = 1; r <= kRecords; r += 11)
    ASSERT_EQ(area->change(r, {{"ACTIVE", keyst::logical(r % 3 == 0)}}), 0);
  EXPECT_EQ(joined(area->verify()), "");

  // Deletions and recalls keep deleted records indexed.
  for (uint32_t r = 3; r <= kRecords; r += 29) ASSERT_EQ(area->remove(r), 0);
  EXPECT_EQ(joined(area->verify()), "");
  for (uint32_t r = 3; r <= kRecords; r += 58) ASSERT_EQ(area->recall(r), 0);
  EXPECT_EQ(joined(area->verify()), "");
  EXPECT_EQ(keyst::entries(bag, 1).size(), kRecords);

  // A changed key goes behind every record that already has it.
  std::string target = nameOf(1);
  ASSERT_EQ(area->change(5, {{"NAME", keyst::text(target)}}), 0);
  std::vector<uint32_t> order = keyst::entries(bag, 1);
  std::vector<uint32_t> withTarget;
  for (uint32_t r : order) {
    ASSERT_EQ(area->go(r), 0);
    uint32_t field = 0;
    SELF_FieldIndex(area->lpa(), "NAME", &field);
    Item v{};
    SELF_ReadField(area->lpa(), field, &v);
    if (std::string(zxHost()->stringText(&v)).substr(0, 5) == target) withTarget.push_back(r);
    zxHost()->releaseValue(&v);
  }
  ASSERT_GE(withTarget.size(), 2u);
  EXPECT_EQ(withTarget.back(), 5u);
  EXPECT_EQ(joined(area->verify()), "");
}

TEST_F(MaintainTest, UniqueTagKeepsTheFirstRecordOfAKey) {
  auto area = open();
  ASSERT_EQ(area->append({{"NAME", keyst::text("ALPHA")}}), 0);
  ASSERT_EQ(area->append({{"NAME", keyst::text("ALPHA")}}), 0);
  ASSERT_EQ(area->append({{"NAME", keyst::text("BETA")}}), 0);
  MdxFile* bag = area->bag(1);
  EXPECT_EQ(keyst::entries(bag, 5), (std::vector<uint32_t>{1, 3}));
  // The first record moves away; the second does not get an entry.
  ASSERT_EQ(area->change(1, {{"NAME", keyst::text("GAMMA")}}), 0);
  EXPECT_EQ(keyst::entries(bag, 5), (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(joined(area->verify()), "");
}

// A record missing from a tag that must hold every record has no
// neighbours in it: a step from it is refused, and the record stays current.
TEST_F(MaintainTest, AStepFromARecordMissingFromTheControllingTagFailsInPlace) {
  auto area = open();
  for (uint32_t i = 1; i <= 20; i++) ASSERT_EQ(area->append(recordFor(i)), 0);
  MdxFile* bag = area->bag(1);
  bag->ActiveTag = 1;
  uint8_t key[10];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key, nameOf(7).data(), 5);
  ASSERT_EQ(mdxRemoveKey(bag, key, 7), 1);
  ASSERT_EQ(area->go(7), 0);
  keyst::Errors errors;
  EXPECT_NE(SELF_MoveBy(area->lpa(), 1), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0].driverCode, 1112u);
  EXPECT_EQ(area->lpa()->recno, 7u);
  EXPECT_EQ(area->lpa()->fEof, 0u);
}

TEST_F(MaintainTest, AMissingEntryIsReportedOnAKeyChangeAndRestoredWhenTheKeyStays) {
  auto area = open();
  for (uint32_t i = 1; i <= 50; i++) ASSERT_EQ(area->append(recordFor(i)), 0);
  MdxFile* bag = area->bag(1);
  bag->ActiveTag = 1;
  uint8_t key[10];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key, nameOf(7).data(), 5);
  ASSERT_EQ(mdxRemoveKey(bag, key, 7), 1);
  EXPECT_NE(joined(area->verify()).find("tag BYNAME: record 7 has no entry"), std::string::npos);

  {
    keyst::Errors errors;
    ASSERT_EQ(area->change(7, {{"NAME", keyst::text("CHANGED")}}), 0);
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_EQ(errors.list[0].driverCode, 1112u);
    EXPECT_EQ(errors.list[0].fileText, table);
    EXPECT_NE(errors.list[0].description.find("BYNAME"), std::string::npos);
  }
  // The other tags took the change; this one was left as it was.
  std::string faults = joined(area->verify());
  EXPECT_NE(faults.find("tag BYNAME: record 7 has no entry"), std::string::npos) << faults;
  EXPECT_EQ(faults.find("UNAME"), std::string::npos) << faults;

  // A change that keeps the key does not look at the tag: the entry stays
  // missing, for the checker to find and a rebuild to mend.
  keyst::Errors errors;
  ASSERT_EQ(area->change(7, {{"AMT", keyst::number(1)}}), 0);
  EXPECT_TRUE(errors.list.empty());
  EXPECT_NE(joined(area->verify()).find("tag BYNAME: record 7 has no entry"), std::string::npos);
  ASSERT_EQ(SELF_RebuildOrders(area->lpa()), 0);
  EXPECT_EQ(joined(area->verify()), "");
}

TEST_F(MaintainTest, TheCheckerFindsTagsDamagedOnPurpose) {
  auto area = open();
  for (uint32_t i = 1; i <= 40; i++) ASSERT_EQ(area->append(recordFor(i)), 0);
  ASSERT_EQ(joined(area->verify()), "");
  MdxFile* bag = area->bag(1);

  // An extra entry under a wrong key: record 3 twice.
  bag->ActiveTag = 1;
  uint8_t key[10];
  std::memset(key, 'Z', sizeof key);
  ASSERT_EQ(mdxInsertKey(bag, key, 3), 1);
  std::string faults = joined(area->verify());
  EXPECT_NE(faults.find(bagPath + ": tag BYNAME: record 3 is entered 2 times"), std::string::npos) << faults;
  EXPECT_NE(faults.find("tag BYNAME: record 3 is entered under a key that is not its key"), std::string::npos);
  ASSERT_EQ(mdxRemoveKey(bag, key, 3), 1);

  // An entry for a record the table does not have, in the conditional tag.
  bag->ActiveTag = 4;
  ASSERT_EQ(mdxInsertKey(bag, key, 99), 1);
  faults = joined(area->verify());
  EXPECT_NE(faults.find("tag ACTNAME: an entry names record 99, beyond the 40 records"), std::string::npos)
      << faults;
  ASSERT_EQ(mdxRemoveKey(bag, key, 99), 1);
  // Record 3 fails the condition (3 % 3 == 0): an entry for it is extra.
  std::memset(key, ' ', sizeof key);
  std::memcpy(key, nameOf(3).data(), 5);
  ASSERT_EQ(mdxInsertKey(bag, key, 3), 1);
  faults = joined(area->verify());
  EXPECT_NE(faults.find("tag ACTNAME: record 3 has an entry but does not pass the FOR condition"),
            std::string::npos)
      << faults;
  ASSERT_EQ(mdxRemoveKey(bag, key, 3), 1);
  ASSERT_EQ(joined(area->verify()), "");

  // Two keys of the date tag's single leaf swapped: out of order.
  TagInfo* born = bag->TagInfo[3];
  uint8_t* leaf = zxHost()->updatePage(bag->handle, born->rootPosition, MDX_PAGE_SIZE);
  ASSERT_NE(leaf, nullptr);
  ASSERT_GE(leGet32(leaf), 2u);
  uint8_t* first = leaf + MDX_NODE_ITEMS;
  uint8_t* second = first + born->itemLength;
  uint8_t held[16];
  std::memcpy(held, first, born->itemLength);
  std::memcpy(first, second, born->itemLength);
  std::memcpy(second, held, born->itemLength);
  faults = joined(area->verify());
  EXPECT_NE(faults.find("tag BYBORN: entries out of order"), std::string::npos) << faults;
}

TEST_F(MaintainTest, RelocateStepsOverEqualKeysAndPlacesARecordWithoutAnEntryByItsKey) {
  auto area = open();
  for (uint32_t i = 1; i <= 300; i++)
    ASSERT_EQ(area->append({{"NAME", keyst::text("SAME")}, {"ACTIVE", keyst::logical(i != 250 && i != 300)}}), 0);
  MdxFile* bag = area->bag(1);
  bag->ActiveTag = 1;
  keyst::Errors errors;
  int32_t side = 9;
  EXPECT_EQ(RelocateRecord(area->lpa(), bag, 250, &side), 0);
  EXPECT_EQ(side, 0) << "on its own entry";
  ASSERT_NE(bag->TagInfo[1]->Top, 0u);
  EXPECT_EQ(NextKey(bag), 251u);
  // conditional: records 250 and 300 have no entry; each stands where its
  // key and number put it, among the 298 equal keys
  bag->ActiveTag = 4;
  EXPECT_EQ(RelocateRecord(area->lpa(), bag, 250, &side), 0);
  EXPECT_EQ(side, 1) << "before the entry it is left on";
  ASSERT_NE(bag->TagInfo[4]->Top, 0u);
  EXPECT_EQ(bag->TagInfo[4]->currentRecno, 251u);
  EXPECT_EQ(PrevKey(bag), 249u);
  EXPECT_EQ(RelocateRecord(area->lpa(), bag, 300, &side), 0);
  EXPECT_EQ(side, -1) << "behind every entry: left on the last";
  EXPECT_EQ(bag->TagInfo[4]->currentRecno, 299u);
  EXPECT_EQ(NextKey(bag), 0u);
  EXPECT_TRUE(errors.list.empty());
}

// Two processes append to and change one shared table and its shared bag;
// each commit runs under the bag's update lock, so afterwards every tag
// holds every record once.
TEST_F(MaintainTest, SharedBagChangedByTwoProcessesMatchesTheTable) {
  constexpr uint32_t kEach = 150;
  // The two writers take turns at the bag's lock for every commit; on a slow
  // or busy machine one may wait longer than the default timeout, which is
  // not what this test is about.
  zx::setSetting(200, zx::Value(60000));
  struct ResetTimeout {
    ~ResetTimeout() { zx::setSetting(200, zx::Value()); }
  } resetTimeout;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    char c;
    (void)!read(go[0], &c, 1);
    int status = 0;
    try {
      auto area = open(false, true, 902);
      for (uint32_t i = 1; i <= kEach && status == 0; i++)
        if (area->append(recordFor(i + 5000)) != 0) status = 10;
      if (status == 0 && area->change(2, {{"NAME", keyst::text("FROMCHILD")}}) != 0) status = 11;
      area->close();
    } catch (...) {
      status = 12;
    }
    _exit(status);
  }
  close(go[0]);
  {
    auto area = open(false, true, 903);
    close(go[1]);
    for (uint32_t i = 1; i <= kEach; i++) ASSERT_EQ(area->append(recordFor(i)), 0) << i;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(joined(area->verify()), "");
    EXPECT_EQ(keyst::entries(area->bag(1), 1).size(), 2 * kEach);
  }
}

// A shared bag whose header byte another process holds past the lock
// timeout: the commit fails with the lock error, the record is not written
// (table and tags still agree), and the same commit succeeds later.
TEST_F(MaintainTest, ACommitWhoseBagCannotBeLockedWritesNothingAndCanBeRetried) {
  auto area = open(false, true, 904);
  for (uint32_t i = 1; i <= 20; i++) ASSERT_EQ(area->append(recordFor(i)), 0);
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ErrorInfo err{};
    int32_t h = zxHost()->openFile(bagPath.c_str(), "", HOST_OPEN_SHARED | HOST_OPEN_READWRITE, &err, nullptr);
    char c = h >= 0 && lockLockHeaderByte(h) ? 1 : 0;
    (void)!write(held[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 1);
  zx::setSetting(200, zx::Value(100));
  std::vector<uint8_t> tableBefore = mdxt::readFile(table);
  {
    keyst::Errors errors;
    EXPECT_NE(area->change(5, {{"NAME", keyst::text("LOCKED")}}), 0);
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_EQ(errors.list[0].driverCode, 1124u);
    EXPECT_EQ(errors.list[0].fileText, bagPath);
  }
  EXPECT_EQ(area->lpa()->fHotBuffer, 1u);
  EXPECT_EQ(mdxt::readFile(table), tableBefore);
  (void)!write(done[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  zx::setSetting(200, zx::Value());

  EXPECT_EQ(SELF_CommitRecord(area->lpa()), 0);
  EXPECT_NE(mdxt::readFile(table), tableBefore);
  EXPECT_EQ(joined(area->verify()), "");
}

// A commit the table refused leaves the host's file error behind; the
// retry that succeeds must still store every key.  And a key that cannot
// be stored is reported with an error naming the bag, not passed in silence.
TEST_F(MaintainTest, FileErrorsNeitherLingerIntoTheNextCommitNorPassInSilence) {
  auto area = open();
  for (uint32_t i = 1; i <= 300; i++) ASSERT_EQ(area->append(recordFor(i)), 0);
  ASSERT_EQ(SELF_FlushArea(area->lpa()), 0);  // the appends reach the file
  auto failWrites = [] {
    zx::rt::syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
  };
  // The changed record waits in the page cache; the flush cannot write it.
  {
    zx::test::IoSyscallGuard guard;
    failWrites();
    keyst::Errors errors;
    EXPECT_EQ(area->change(7, {{"NAME", keyst::text("WRITEFAIL")}}), 0);
    EXPECT_NE(SELF_FlushArea(area->lpa()), 0);
  }
  EXPECT_EQ(area->change(8, {{"NAME", keyst::text("AFTER")}}), 0);
  EXPECT_EQ(SELF_FlushArea(area->lpa()), 0);
  EXPECT_EQ(joined(area->verify()), "");

  // The bag's pages leave the cache, and cannot be read back.
  MdxFile* bag = area->ext()->bagList[0];
  ASSERT_EQ(zxHost()->commitFile(bag->handle), 0);
  zxHost()->dropPages(bag->handle);
  {
    zx::test::IoSyscallGuard guard;
    keyst::Errors errors;
    static ssize_t (*realRead)(int, void*, size_t, off_t) = zx::rt::syscalls().pread;
    zx::rt::syscalls().pread = [](int fd, void* buffer, size_t length, off_t position) -> ssize_t {
      char link[64], target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(link, target, sizeof target - 1);
      if (n > 4 && std::string(target, n).ends_with(".mdx")) {
        errno = EIO;
        return -1;
      }
      return realRead(fd, buffer, length, position);
    };
    area->change(9, {{"NAME", keyst::text("READFAIL")}});
    ASSERT_FALSE(errors.list.empty());
    EXPECT_EQ(errors.list.back().driverCode, 1112u);
    EXPECT_EQ(errors.list.back().fileText, bag->bagPath);
  }
}

// Whether fd is open on an .mdx file.
bool onMdx(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 4 && std::string(target, n).ends_with(".mdx");
}

// A shared commit whose index cannot be written (the table can) fails,
// with one error naming the bag, instead of answering success.
TEST_F(MaintainTest, ASharedCommitWhoseIndexCannotBeWrittenFailsNamingTheBag) {
  auto area = open(false, true, 905);
  for (uint32_t i = 1; i <= 20; i++) ASSERT_EQ(area->append(recordFor(i)), 0);
  zx::test::IoSyscallGuard guard;
  static ssize_t (*realWrite)(int, const void*, size_t, off_t) = zx::rt::syscalls().pwrite;
  zx::rt::syscalls().pwrite = [](int fd, const void* buffer, size_t length, off_t position) -> ssize_t {
    if (onMdx(fd)) {
      errno = ENOSPC;
      return -1;
    }
    return realWrite(fd, buffer, length, position);
  };
  keyst::Errors errors;
  EXPECT_NE(area->change(5, {{"NAME", keyst::text("NOSPACE")}}), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0].driverCode, 1112u);
  EXPECT_EQ(errors.list[0].fileText, bagPath);
}

// A change that touches no key leaves every page of the tags alone: none
// is read or written.
int gPageUpdates = 0;
int32_t gCountedHandle = -1;  // the bag's pages are counted, not the table's
HostServices gCounted;
uint8_t* countedUpdate(int32_t h, uint64_t position, size_t size) {
  if (h == gCountedHandle) gPageUpdates++;
  return HostServicesGet()->updatePage(h, position, size);
}
uint8_t* countedRead(int32_t h, uint64_t position, size_t size) {
  if (h == gCountedHandle) gPageUpdates++;
  return HostServicesGet()->readPage(h, position, size);
}

TEST_F(MaintainTest, AFieldNoKeyUsesLeavesThePagesAlone) {
  auto area = open();
  for (uint32_t i = 1; i <= 500; i++) ASSERT_EQ(area->append({{"NAME", keyst::text(nameOf(i))}}), 0);
  // Only the name tag: a bag whose keys never use AMT.
  keyst::TagSpec wanted;
  wanted.tag.name = "ONLYNAME";
  wanted.tag.expression = "NAME";
  std::string only = dir.file("only.mdx");
  keyst::writeBag(only, "people", {wanted});
  area->close();
  keyst::Area again(table, 905);
  again.attach(keyst::openBag(only, false, again.lpa()));
  ASSERT_EQ(SELF_RebuildOrders(again.lpa()), 0);
  ASSERT_EQ(joined(again.verify()), "");
  gCounted = *HostServicesGet();
  gCounted.updatePage = countedUpdate;
  gCounted.readPage = countedRead;  // the tag is not even searched
  gCountedHandle = again.bag(1)->handle;
  gPageUpdates = 0;
  zxHostOverride(&gCounted);
  for (uint32_t r = 1; r <= 500; r += 7) EXPECT_EQ(again.change(r, {{"AMT", keyst::number(r)}}), 0);
  zxHostOverride(nullptr);
  EXPECT_EQ(gPageUpdates, 0);
  EXPECT_EQ(joined(again.verify()), "");
}

}  // namespace
