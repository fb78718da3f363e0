// Memo fields of tables on the ZELTIX driver: texts of every size written,
// rewritten shorter and longer with freed blocks reused, read back after a
// reopen; the .DBT layout (header, padding, block headers, free runs split
// and merged); dBASE III memo files kept in their layout; tables other
// programs wrote left byte for byte as they were by opening and reading; a
// change stopped at any of its writes leaving the old or the new text;
// damaged files refused without a change; failed reads and writes reported
// with the file left as it was; memo file names as on disk; the shell's
// REPLACE and ?; dbfread and python3-dbf reading our memos and theirs read
// here; a shared write refused while another process holds the memo file's
// header byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/methods.h"
#include "runtime/charset.h"
#include "lock/lock.h"
#include "runtime/syscalls.h"
#include "tests/support/cli_run.h"
#include "tests/support/dbf_support.h"
#include "tests/support/lock_peer.h"
#include "tests/support/dying_writes.h"

namespace {

using dbftest::DbfTest;

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::string s = zx::test::readBytes(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void putBytes(const std::string& path, const std::vector<uint8_t>& b) {
  zx::test::writeBytes(path, std::string(b.begin(), b.end()));
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (uint32_t(b.at(at + 3)) << 24);
}

class MemoTest : public DbfTest {
 protected:
  // T: NAME C(10), NOTES M, QTY N(5); rows blank records; a dBASE IV memo
  // file, or one of dBASE III (the DBF driver creates those).
  zx::Table make(int rows, bool dbase3 = false) {
    path = dir.file("t.dbf");
    memo = dir.file("t.dbt");
    zx::CreateOptions create;
    create.driver = dbase3 ? "DBF" : "ZELTIX";
    create.replace = true;  // a test may make its table again
    zx::createTable(path, {{"NAME", 'C', 10}, {"NOTES", 'M'}, {"QTY", 'N', 5}}, create);
    zx::Table t = open();
    for (int i = 0; i < rows; ++i) t.append();
    t.commit();
    return t;
  }
  zx::Table open(bool shared = false) { return zx::openTable(path, dbftest::options("", shared, false, "ZELTIX")); }
  // The block number in record n's memo field, as stored in the .dbf.
  uint32_t fieldBlock(zx::Table& t, uint32_t n) {
    t.go(n);
    WorkArea* lpa = t.workArea();
    std::string digits(reinterpret_cast<char*>(lpa->recordBuffer) + lpa->fields[1].offset, 10);
    return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
  }
  void put(zx::Table& t, uint32_t n, const std::string& text) {
    t.go(n);
    t.put("NOTES", text);
    t.commit();
  }
  std::string path, memo;
};

TEST_F(MemoTest, TextsOfEverySizeSurviveAReopen) {
  const std::vector<std::string> texts = {"", "small", std::string(504, 'b'), std::string(505, 'c'),
                                          std::string(5000, 'd') + "énd", "line1\r\nline2"};
  zx::Table t = make(static_cast<int>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) put(t, static_cast<uint32_t>(i + 1), texts[i]);
  t.close();
  t = open();
  EXPECT_EQ(t.version(), 0x8B);
  for (size_t i = 0; i < texts.size(); ++i) {
    t.go(static_cast<uint32_t>(i + 1));
    EXPECT_EQ(t.get("NOTES").text(), texts[i]) << "record " << i + 1;
  }
  EXPECT_EQ(fieldBlock(t, 1), 0u);  // the empty text has no memo
  EXPECT_EQ(fieldBlock(t, 2), 1u);
  EXPECT_EQ(fieldBlock(t, 3), 2u);  // 504 + 8 bytes fill exactly one block
  EXPECT_EQ(fieldBlock(t, 4), 3u);  // 505 + 8 need two
  EXPECT_EQ(fieldBlock(t, 5), 5u);
  t.go(6);
  EXPECT_EQ(t.evaluate("LEN(NOTES)").number(), 12);
}

TEST_F(MemoTest, FileLayoutOfANewFileAndItsFirstMemo) {
  zx::Table t = make(1);
  std::vector<uint8_t> fresh = fileBytes(memo);
  ASSERT_EQ(fresh.size(), 24u);
  const uint8_t header[24] = {1, 0, 0, 0, 0, 0, 0, 0, 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 2, 0, 0};
  EXPECT_EQ(std::memcmp(fresh.data(), header, 24), 0);
  put(t, 1, std::string(100, 'x'));
  std::vector<uint8_t> b = fileBytes(memo);
  ASSERT_EQ(b.size(), 512u + 108u);
  EXPECT_EQ(le32(b, 0), 2u);    // next free block
  EXPECT_EQ(b[24], 0x1A);       // padding of block 0 starts with the end mark
  EXPECT_EQ(b[512], 0xFF);
  EXPECT_EQ(b[513], 0xFF);
  EXPECT_EQ(b[514], 8);
  EXPECT_EQ(le32(b, 516), 108u);
  EXPECT_EQ(b[520], 'x');
}

// The memo file is named like its table, so that a case-sensitive system
// keeps the pair together; a table named without its extension is a .dbf,
// so its memo file is a .dbt.
TEST_F(MemoTest, TheMemoFileTakesTheCaseOfItsTablesExtension) {
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  const std::pair<const char*, const char*> cases[] = {{"LOUD.DBF", "LOUD"}, {"quiet.dbf", "quiet"}, {"kid", "kid"}};
  for (auto [name, base] : cases) {
    SCOPED_TRACE(name);
    std::string table = dir.file(name);
    zx::createTable(table, {{"NOTES", 'M'}}, create);
    bool loud = name[0] == 'L';
    EXPECT_TRUE(zx::test::fileExists(dir.file(std::string(base) + (loud ? ".DBT" : ".dbt"))));
    EXPECT_FALSE(zx::test::fileExists(dir.file(std::string(base) + (loud ? ".dbt" : ".DBT"))));
    zx::Table t = zx::openTable(table, dbftest::options("", false, false, "ZELTIX"));
    t.append();
    t.put("NOTES", zx::Value("kept"));
    t.commit();
    EXPECT_EQ(t.get("NOTES").text(), "kept");
  }
}

// Messages name the memo file as it is on disk, or, when it is missing, as
// it would be created beside its table.
TEST_F(MemoTest, MessagesNameTheMemoFileAsOnDisk) {
  struct Case {
    const char* what;
    const char* onDisk;  // the memo file's name after the change; nullptr: removed
    const char* named;   // the name the message must give
  };
  const Case cases[] = {{"missing", nullptr, "/t.dbt"}, {"found under the other case", "T.DBT", "/T.DBT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(1).close();
    std::vector<uint8_t> dbt = fileBytes(memo);
    dbt[20] = dbt[21] = 0;  // a block size of 0 is refused at open
    std::remove(memo.c_str());
    if (c.onDisk) putBytes(dir.file(c.onDisk), dbt);
    std::string err = dbftest::errorOf([&] { open(); });
    EXPECT_EQ(err.rfind(dir.path() + c.named + ": ", 0), 0u) << err;
    if (c.onDisk) std::remove(dir.file(c.onDisk).c_str());
  }
}

TEST_F(MemoTest, RewritesReuseFreedBlocksSoTheFileStaysBounded) {
  zx::Table t = make(2);
  put(t, 1, std::string(300, 'a'));
  put(t, 2, std::string(300, 'z'));
  put(t, 1, "shorter");  // never written over the stored text: new blocks
  EXPECT_EQ(fieldBlock(t, 1), 3u);
  put(t, 2, "shorter too");  // block 1, freed once record 1 was written
  EXPECT_EQ(fieldBlock(t, 2), 1u);
  size_t half = 0;
  for (int round = 0; round < 40; ++round) {
    put(t, 1, std::string(200 + (round % 5) * 700, static_cast<char>('a' + round % 26)));
    put(t, 2, std::string(3000 - (round % 5) * 500, static_cast<char>('A' + round % 26)));
    if (round == 19) half = fileBytes(memo).size();
  }
  // At most 12 blocks live and 6 more while a text is replaced: the file
  // stops growing.
  EXPECT_EQ(fileBytes(memo).size(), half);
  EXPECT_LE(half, 21u * 512);
  t.close();
  t = open();
  t.go(1);
  EXPECT_EQ(t.get("NOTES").text(), std::string(200 + 4 * 700, 'a' + 39 % 26));
  t.go(2);
  EXPECT_EQ(t.get("NOTES").text(), std::string(3000 - 4 * 500, 'A' + 39 % 26));
}

// Block n's run header: {next, size}.
std::pair<uint32_t, uint32_t> runAt(const std::vector<uint8_t>& b, uint32_t n) {
  return {le32(b, n * 512), le32(b, n * 512 + 4)};
}

TEST_F(MemoTest, FreeRunsMergeAndSplit) {
  using Run = std::pair<uint32_t, uint32_t>;
  zx::Table t = make(5);
  for (uint32_t n = 1; n <= 4; ++n) put(t, n, "one block " + std::to_string(n));  // blocks 1..4
  put(t, 2, std::string(1200, 'b'));  // 2 freed; b appended at 5..7, the run's next moves along
  std::vector<uint8_t> b = fileBytes(memo);
  EXPECT_EQ(fieldBlock(t, 2), 5u);
  EXPECT_EQ(le32(b, 0), 2u);
  EXPECT_EQ(runAt(b, 2), Run(8, 512));
  put(t, 3, std::string(1200, 'c'));  // 3 joins the run before it
  b = fileBytes(memo);
  EXPECT_EQ(fieldBlock(t, 3), 8u);
  EXPECT_EQ(runAt(b, 2), Run(11, 1024));
  put(t, 1, std::string(2000, 'a'));  // 1 joins the run after it and heads the chain
  b = fileBytes(memo);
  EXPECT_EQ(fieldBlock(t, 1), 11u);
  EXPECT_EQ(le32(b, 0), 1u);
  EXPECT_EQ(runAt(b, 1), Run(15, 1536));
  put(t, 5, "fits one block");        // split: the memo takes the run's last block
  EXPECT_EQ(fieldBlock(t, 5), 3u);
  EXPECT_EQ(runAt(fileBytes(memo), 1), Run(15, 1024));
  put(t, 4, std::string(900, 'd'));   // the whole run 1..2 taken; 4 is left free
  b = fileBytes(memo);
  EXPECT_EQ(fieldBlock(t, 4), 1u);
  EXPECT_EQ(le32(b, 0), 4u);
  EXPECT_EQ(runAt(b, 4), Run(15, 512));
  put(t, 3, std::string(4000, 'c'));  // 8..10 linked after 4; no run fits: appended
  b = fileBytes(memo);
  EXPECT_EQ(fieldBlock(t, 3), 15u);
  EXPECT_EQ(runAt(b, 4), Run(8, 512));
  EXPECT_EQ(runAt(b, 8), Run(23, 1536));
  put(t, 2, std::string(4000, 'b'));  // 5..7 lies between 4 and 8: three runs become one
  b = fileBytes(memo);
  EXPECT_EQ(fieldBlock(t, 2), 23u);
  EXPECT_EQ(le32(b, 0), 4u);
  EXPECT_EQ(runAt(b, 4), Run(31, 3584));
  size_t size = b.size();
  t.close();
  t = open();
  const std::string want[] = {std::string(2000, 'a'), std::string(4000, 'b'), std::string(4000, 'c'),
                              std::string(900, 'd'), "fits one block"};
  for (uint32_t n = 1; n <= 5; ++n) {
    t.go(n);
    EXPECT_EQ(t.get("NOTES").text(), want[n - 1]) << "record " << n;
  }
  EXPECT_EQ(fileBytes(memo).size(), size);
}

// A text written since the record was last written is named by no record
// on disk: replaced again, its blocks are free at once; the stored one only
// once the record is written.
TEST_F(MemoTest, ATextReplacedBeforeItsRecordIsWrittenIsFreedAtOnce) {
  using Run = std::pair<uint32_t, uint32_t>;
  zx::Table t = make(1);
  put(t, 1, std::string(600, 'a'));  // blocks 1..2
  t.go(1);
  t.put("NOTES", std::string(600, 'b'));  // 3..4
  t.put("NOTES", std::string(600, 'c'));  // 5..6; 3..4 free, 1..2 still the record's on disk
  std::vector<uint8_t> b = fileBytes(memo);
  EXPECT_EQ(le32(b, 0), 3u);
  EXPECT_EQ(runAt(b, 3), Run(7, 1024));
  t.commit();  // now 1..2 joins the run after it
  b = fileBytes(memo);
  EXPECT_EQ(fieldBlock(t, 1), 5u);
  EXPECT_EQ(le32(b, 0), 1u);
  EXPECT_EQ(runAt(b, 1), Run(7, 2048));
  t.close();
  t = open();
  t.go(1);
  EXPECT_EQ(t.get("NOTES").text(), std::string(600, 'c'));
}

TEST_F(MemoTest, EmptyTextBlanksTheFieldAndLeavesTheFile) {
  zx::Table t = make(1);
  put(t, 1, "text");
  std::vector<uint8_t> before = fileBytes(memo);
  put(t, 1, "");
  EXPECT_EQ(fieldBlock(t, 1), 0u);
  EXPECT_EQ(t.get("NOTES").text(), "");
  EXPECT_EQ(fileBytes(memo), before);
}

TEST_F(MemoTest, TextForANonMemoFieldIsTheParentsAndRefusedWithoutAChange) {
  zx::Table t = make(1);
  put(t, 1, "kept");
  t.go(1);
  t.put("QTY", 7);
  EXPECT_NE(dbftest::errorOf([&] { t.put("QTY", "12"); }), "");
  EXPECT_NE(dbftest::errorOf([&] { t.put("NAME", "longer than ten"); }), "");  // refused, not cut
  t.commit();
  EXPECT_EQ(t.get("QTY").number(), 7);
  EXPECT_EQ(t.get("NOTES").text(), "kept");
}

TEST_F(MemoTest, DeleteRecallAndPackKeepTheTexts) {
  zx::Table t = make(3);
  for (uint32_t n = 1; n <= 3; ++n) put(t, n, "memo of " + std::to_string(n));
  t.go(2);
  t.remove();
  t.go(1);
  t.remove();
  t.recall();
  t.commit();
  t.pack();
  EXPECT_EQ(t.reccount(), 2u);
  t.go(2);
  EXPECT_EQ(t.get("NOTES").text(), "memo of 3");
  t.close();
  t = open();
  t.go(1);
  EXPECT_EQ(t.get("NOTES").text(), "memo of 1");
}

// A dBASE III table keeps its version byte and its memo file's layout, so
// that the programs that wrote it read it on: new texts are appended at the
// header's next free block, each ended by two 0x1A bytes.
TEST_F(MemoTest, DbaseThreeMemoFileIsReadAndKeepsItsLayout) {
  path = dir.file("old.dbf");
  zx::createTable(path, {{"NOTES", 'M'}}, dbftest::createOptions(0));  // DBF driver: dBASE III memo file
  {
    zx::Table t = zx::openTable(path, dbftest::options("", false, false, "DBF"));
    t.append();
    t.append();
    t.append();
    t.close();
  }
  // Record 1: block 1, a 700-byte text ended by 0x1A; record 2: block 3, empty.
  std::vector<uint8_t> dbt(512, 0);
  dbt[0] = 4;
  std::vector<uint8_t> text(700, 'q');
  dbt.insert(dbt.end(), text.begin(), text.end());
  dbt.push_back(0x1A);
  dbt.resize(3 * 512, 0);
  dbt.push_back(0x1A);
  dbt.resize(4 * 512, 0);
  putBytes(dir.file("old.dbt"), dbt);
  std::vector<uint8_t> table = fileBytes(path);
  uint32_t header = table[8] | (table[9] << 8);
  std::memcpy(&table[header + 1], "         1", 10);
  std::memcpy(&table[header + 12], "3         ", 10);
  putBytes(path, table);

  zx::Table t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
  t.go(1);
  EXPECT_EQ(t.get("NOTES").text(), std::string(700, 'q'));
  t.go(2);
  EXPECT_EQ(t.get("NOTES").text(), "");
  t.go(3);
  t.put("NOTES", "new");
  t.go(1);
  t.put("NOTES", std::string(600, 'r'));  // never over the old text: new blocks
  EXPECT_NE(dbftest::errorOf([&] { t.put("NOTES", std::string("cut\x1Ahere")); }).find("0x1A"), std::string::npos);
  t.commit();
  t.close();
  EXPECT_EQ(fileBytes(path)[0], 0x83);
  std::vector<uint8_t> after = fileBytes(dir.file("old.dbt"));
  ASSERT_EQ(after.size(), 5 * 512 + 602u);
  EXPECT_TRUE(std::equal(dbt.begin() + 4, dbt.end(), after.begin() + 4));  // the old texts untouched
  EXPECT_EQ(le32(after, 0), 7u);  // next free block
  EXPECT_EQ(std::string(after.begin() + 4 * 512, after.begin() + 4 * 512 + 5), "new\x1A\x1A");
  EXPECT_EQ(after[5 * 512 + 600], 0x1A);
  EXPECT_EQ(after[5 * 512 + 601], 0x1A);
  t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
  t.go(1);
  EXPECT_EQ(t.get("NOTES").text(), std::string(600, 'r'));
  t.go(3);
  EXPECT_EQ(t.get("NOTES").text(), "new");
}

TEST_F(MemoTest, DamagedFilesAreRefusedAndLeftAsTheyWere) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>& dbt, std::vector<uint8_t>& table, uint32_t field);
    bool onRead;  // refused already when read, else when written
  };
  const Case cases[] = {
      {"block past the end",
       [](std::vector<uint8_t>&, std::vector<uint8_t>& tb, uint32_t f) { std::memcpy(&tb[f], "       999", 10); },
       true},
      {"length past the end",
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, uint32_t) { d[512 + 5] = 0x40; }, true},
      {"length below the text offset",
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, uint32_t) { d[512 + 4] = 3; }, true},
      {"free chain loop",
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, uint32_t) {
         // block 2 is a free run pointing at itself
         d[0] = 2;
         d[2 * 512] = 2;
         d[2 * 512 + 1] = d[2 * 512 + 2] = d[2 * 512 + 3] = 0;
         d[2 * 512 + 4] = 0;
         d[2 * 512 + 5] = 2;
       },
       false},
      {"the field's memo inside a free run",  // block 1 read as a run header: a run of one block
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, uint32_t) { d[0] = 1; }, false},
      {"free run past the end",
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, uint32_t) {
         d[0] = 2;
         d[2 * 512] = 9;
         d[2 * 512 + 4] = 0;
         d[2 * 512 + 5] = 0x40;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zx::Table t = make(2);
    put(t, 1, "first");
    put(t, 2, std::string(600, 's'));  // blocks 2..3
    t.close();
    std::vector<uint8_t> dbt = fileBytes(memo), table = fileBytes(path);
    uint32_t header = table[8] | (table[9] << 8);
    c.damage(dbt, table, header + 11);
    putBytes(memo, dbt);
    putBytes(path, table);
    t = open();
    t.go(1);
    std::string err = dbftest::errorOf([&] {
      if (c.onRead) t.get("NOTES");
      t.put("NOTES", std::string(2000, 'n'));
      t.commit();
    });
    EXPECT_NE(err.find("t.dbt"), std::string::npos) << err;
    EXPECT_NE(err.find("memo"), std::string::npos) << err;
    t.close();
    EXPECT_EQ(fileBytes(memo), dbt);
    zx::closeAll();
  }
}

TEST_F(MemoTest, TruncatedHeaderOrZeroBlockSizeIsRefusedAtOpen) {
  for (int variant = 0; variant < 2; ++variant) {
    zx::Table t = make(1);
    t.close();
    std::vector<uint8_t> dbt = fileBytes(memo);
    if (variant == 0) dbt.resize(10);
    else dbt[20] = dbt[21] = 0;
    putBytes(memo, dbt);
    std::string err = dbftest::errorOf([&] { open(); });
    EXPECT_NE(err.find("t.dbt"), std::string::npos) << err;
    EXPECT_TRUE(zx::tables().empty());
  }
}

// Injected file-system faults: a full disk refuses every write that would
// make a file longer; reads at or past a position fail with EIO.
bool diskFull = false;
int64_t readsFailFrom = -1;

ssize_t fullDiskWrite(int fd, const void* buffer, size_t length, off_t position) {
  struct stat info;
  if (diskFull && zx::rt::defaultSyscalls().fstat(fd, &info) == 0 &&
      position + static_cast<off_t>(length) > info.st_size) {
    errno = ENOSPC;
    return -1;
  }
  return zx::rt::defaultSyscalls().pwrite(fd, buffer, length, position);
}

ssize_t failingRead(int fd, void* buffer, size_t length, off_t position) {
  if (readsFailFrom >= 0 && position + static_cast<off_t>(length) > readsFailFrom) {
    errno = EIO;
    return -1;
  }
  return zx::rt::defaultSyscalls().pread(fd, buffer, length, position);
}

class MemoFaultTest : public MemoTest {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    saved = zx::rt::syscalls();
    zx::rt::syscalls().pwrite = fullDiskWrite;
    zx::rt::syscalls().pread = failingRead;
  }
  void TearDown() override {
    diskFull = false;
    readsFailFrom = -1;
    MemoTest::TearDown();
    zx::rt::syscalls() = saved;
  }
  zx::rt::Syscalls saved;
};

TEST_F(MemoFaultTest, AWriteTheDiskRefusesLeavesTheFileAndTheFieldAsTheyWere) {
  struct Case {
    const char* what;
    std::vector<std::string> before;  // texts of records 1.. written first
    uint32_t record;                  // then this record gets 2000 bytes on a full disk
    bool dbase3;
  };
  const Case cases[] = {
      {"first memo of a new file", {}, 1, false},
      {"no free run: appended", {"one", "two"}, 1, false},
      {"free runs on both sides too small: appended", {"", "two", ""}, 2, false},
      {"a dBASE III memo file", {"one", "two"}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zx::Table t = make(3, c.dbase3);
    for (size_t i = 0; i < c.before.size(); ++i) put(t, static_cast<uint32_t>(i + 1), c.before[i]);
    if (c.before.size() == 3) {  // free runs before and after record 2's block
      put(t, 1, "one");
      put(t, 3, "three");
      put(t, 2, "two");
      put(t, 1, std::string(1200, 'o'));
      put(t, 3, std::string(1200, 't'));
    }
    std::vector<uint8_t> dbt = fileBytes(memo);
    t.go(c.record);
    std::string text = t.get("NOTES").text();
    uint32_t block = fieldBlock(t, c.record);
    diskFull = true;
    std::optional<zx::Error> e = dbftest::errorFrom([&] { t.put("NOTES", std::string(2000, 'n')); });
    diskFull = false;
    // A write failure, not damage: the memo file named, the system's reason kept.
    ASSERT_TRUE(e.has_value());
    std::string err = e->what();
    EXPECT_EQ(e->driverCode(), 1111u);
    EXPECT_EQ(e->generalCode(), 24u);
    EXPECT_EQ(e->systemCode(), 28u);
    EXPECT_EQ(e->file(), memo);
    EXPECT_EQ(err.rfind(memo + ": ", 0), 0u) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(err.find("inconsistent"), std::string::npos) << err;
    EXPECT_EQ(fileBytes(memo), dbt);
    EXPECT_EQ(fieldBlock(t, c.record), block);
    EXPECT_EQ(t.get("NOTES").text(), text);
    put(t, c.record, std::string(2000, 'n'));  // the disk has room again
    t.close();
    t = open();
    t.go(c.record);
    EXPECT_EQ(t.get("NOTES").text(), std::string(2000, 'n'));
    zx::closeAll();
  }
}

TEST_F(MemoFaultTest, AFailingReadIsAnErrorNotAShorterText) {
  // Block 1 starts at byte 512: its header fails, or only its text.
  for (int64_t from : {512, 520}) {
    SCOPED_TRACE(from);
    zx::Table t = make(1);
    put(t, 1, "a text that cannot be read");
    t.go(1);
    readsFailFrom = from;
    std::string err = dbftest::errorOf([&] { t.get("NOTES"); });
    readsFailFrom = -1;
    EXPECT_NE(err.find("t.dbt"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
    EXPECT_EQ(t.get("NOTES").text(), "a text that cannot be read");
    zx::closeAll();
  }
}

TEST_F(MemoTest, OnlyMemoFieldsHaveAMemoLength) {
  zx::Table t = make(1);
  put(t, 1, std::string(700, 'm'));
  t.go(1);
  t.put("NAME", "12");  // digits, but no block number
  t.put("QTY", 99999);
  t.commit();
  WorkArea* lpa = t.workArea();
  const std::pair<uint32_t, uint32_t> fields[] = {{1, 10}, {2, 700}, {3, 5}};
  for (auto [field, want] : fields) {
    uint32_t length = 0;
    EXPECT_EQ(SELF_FieldLength(lpa, field, &length), 0) << "field " << field;
    EXPECT_EQ(length, want) << "field " << field;
  }
}

TEST_F(MemoTest, SharedWriteWaitsForTheHeaderByteAndIsRefusedWhenItStaysHeld) {
  zx::Table t = make(1);
  put(t, 1, "before");
  t.close();
  zx::setSetting(200, zx::Value(50));
  t = open(true);
  locktest::LockPeer peer(memo);
  ASSERT_TRUE(peer.lock(LOCK_HEADER_BYTE, 1));
  std::vector<uint8_t> before = fileBytes(memo);
  ASSERT_TRUE(t.lock(1));
  t.go(1);
  std::string err = dbftest::errorOf([&] { t.put("NOTES", std::string(900, 'w')); });
  EXPECT_NE(err.find("t.dbt"), std::string::npos) << err;
  EXPECT_EQ(fileBytes(memo), before);
  EXPECT_EQ(t.get("NOTES").text(), "before");
  peer.unlockLater(LOCK_HEADER_BYTE, 1, 20);
  zx::setSetting(200, zx::Value(5000));
  t.put("NOTES", std::string(900, 'w'));
  t.commit();
  EXPECT_EQ(t.get("NOTES").text(), std::string(900, 'w'));
  EXPECT_TRUE(peer.canLock(LOCK_HEADER_BYTE, 1));  // released after the write
}

TEST_F(MemoTest, SharedWritersSeeEachOthersBlocks) {
  zx::Table t = make(2);
  t.close();
  zx::Table a = open(true);
  zx::Table b = zx::openTable(path, dbftest::options("B", true, false, "ZELTIX"));
  ASSERT_TRUE(a.lock(1));
  a.go(1);
  a.put("NOTES", "from a");
  a.commit();
  ASSERT_TRUE(b.lock(2));
  b.go(2);
  b.put("NOTES", "from b");  // must not take a's block
  b.commit();
  a.go(1);
  EXPECT_EQ(a.get("NOTES").text(), "from a");
  a.go(2);
  EXPECT_EQ(a.get("NOTES").text(), "from b");
}

TEST_F(MemoTest, ShellReplaceAndPrint) {
  zx::test::TempDir d;
  zx::test::ShellRun r = zx::test::runShell(
      d.path(), {"-c", "CREATE t (NAME C(10), NOTES M); USE t; APPEND BLANK; "
                       "REPLACE NOTES WITH 'hello ' + REPLICATE('x', 600); ? LEN(NOTES); "
                       "REPLACE NOTES WITH 'short'; USE; USE t; ? NOTES"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("606"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("short\n"), std::string::npos) << r.out;
}

TEST_F(MemoTest, ShellCopiesMemosThroughCsvAndListsThemOnOneLine) {
  zx::test::TempDir d;
  zx::test::ShellRun r = zx::test::runShell(
      d.path(), {"-c", "CREATE t (NAME C(4), NOTES M); USE t; APPEND BLANK; "
                       "REPLACE NAME WITH 'a', NOTES WITH 'say \"hi\", then' + CHR(13) + CHR(10) + 'go'; "
                       "APPEND BLANK; REPLACE NAME WITH 'b'; COPY TO t.csv; "
                       "CREATE u (NAME C(4), NOTES M); USE u; APPEND FROM t.csv; LIST; LIST NAME, NOTES; GO 1; "
                       "? LEN(NOTES)"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d.read("t.csv"), "NAME,NOTES\r\na,\"say \"\"hi\"\", then\r\ngo\"\r\nb,\r\n");
  // every field: a memo shows whether it holds a text; named, its text on one line
  EXPECT_NE(r.out.find("Record#  NAME NOTES\n      1  a    Memo\n      2  b    memo\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Record#  NAME NOTES\n      1  a    say \"hi\", then  go\n      2  b\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n18\n"), std::string::npos) << r.out;
}

TEST_F(MemoTest, DbfreadReadsOurMemos) {
  NEED_PYTHON_MODULE("dbfread");
  zx::Table t = make(3);
  put(t, 1, "short memo");
  put(t, 2, std::string(1500, 'm'));
  put(t, 1, std::string(700, 'g'));  // moved: its old block is free
  t.close();
  std::string out;
  ASSERT_EQ(dbftest::runPython("import dbfread\n"
                               "for r in dbfread.DBF('" + path + "'):\n"
                               "    print(repr((r['NOTES'] or '')[:1500]))\n",
                               &out),
            0)
      << out;
  // dbfread takes the length field for the text's length and may add the
  // eight bytes that follow a memo; the text itself must be ours.
  EXPECT_EQ(out.substr(0, 705), "'" + std::string(700, 'g') + "'\n'm") << out;
  EXPECT_NE(out.find("'" + std::string(1500, 'm') + "'\n''\n"), std::string::npos) << out;
}

TEST_F(MemoTest, MemosPythonDbfWritesAreReadAndKept) {
  NEED_PYTHON_MODULE("dbf");
  path = dir.file("theirs.dbf");
  std::string out;
  // A dBASE III memo file: texts ended by 0x1A, the empty one a block of its own.
  ASSERT_EQ(dbftest::runPython("import dbf\n"
                               "t = dbf.Table('" + path + "', 'name C(10); notes M', dbf_type='db3')\n"
                               "t.open(dbf.READ_WRITE)\n"
                               "t.append(('a', 'short'))\n"
                               "t.append(('b', 'x' * 700))\n"
                               "t.append(('c', ''))\n"
                               "t.close()\n",
                               &out),
            0)
      << out;
  const std::string want[] = {"short", std::string(700, 'x'), "", "ours"};
  zx::Table t = open();
  for (uint32_t n = 1; n <= 3; ++n) {
    t.go(n);
    EXPECT_EQ(t.get("NOTES").text(), want[n - 1]) << "record " << n;
  }
  t.append();
  t.put("NOTES", "ours");
  t.go(1);
  t.put("NOTES", std::string(900, 's'));  // the old memo stays; new blocks
  t.commit();
  t.close();
  t = open();
  for (uint32_t n = 1; n <= 4; ++n) {
    t.go(n);
    EXPECT_EQ(t.get("NOTES").text(), n == 1 ? std::string(900, 's') : want[n - 1]) << "record " << n;
  }
}

// A process that dies during a memo change: the given number of writes
// still reach the disk, every later write and truncation fails, as if
// nothing after that point had happened.
using zx::test::died;
using zx::test::dyingTruncate;
using zx::test::dyingWrite;
using zx::test::writesBeforeDeath;

class MemoCrashTest : public MemoTest {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    saved = zx::rt::syscalls();
    zx::rt::syscalls().pwrite = dyingWrite;
    zx::rt::syscalls().ftruncate = dyingTruncate;
  }
  void TearDown() override {
    writesBeforeDeath = -1;
    MemoTest::TearDown();
    zx::rt::syscalls() = saved;
  }
  // Records 1..4 hold texts[0..3]; in the dBASE IV file a free run of two
  // blocks lies at block 1, where record 1's first text was.
  void makeBase(bool dbase3, const std::vector<std::string>& texts) {
    zx::Table t = make(static_cast<int>(texts.size()), dbase3);
    if (!dbase3) put(t, 1, std::string(600, 'a'));
    for (size_t i = 0; i < texts.size(); ++i) put(t, static_cast<uint32_t>(i + 1), texts[i]);
    t.close();
  }
  void expectTexts(const std::vector<std::string>& want) {
    zx::Table t = open();
    for (size_t i = 0; i < want.size(); ++i) {
      t.go(static_cast<uint32_t>(i + 1));
      EXPECT_EQ(t.get("NOTES").text(), want[i]) << "record " << i + 1;
    }
    t.close();
  }
  zx::rt::Syscalls saved;
};

// Record 2's stored text is replaced, and the process dies before the
// first, the second, ... write of the change (the memo, the record, the
// release of the old blocks, the table header).  Reopened, record 2 reads
// its old text or its new one, never a mix; the others are untouched, and
// the free chain is sound enough for later changes to keep every text.
TEST_F(MemoCrashTest, AChangeStoppedAtAnyWriteLeavesTheOldOrTheNewText) {
  struct Case {
    const char* what;
    bool dbase3;
    std::string text;  // record 2's new text
  };
  const Case cases[] = {
      {"no free run holds it: appended", false, std::string(3000, 'N')},
      {"the end of a larger free run", false, "a short new text"},
      {"a whole free run", false, std::string(900, 'W')},
      {"a dBASE III memo file", true, std::string(900, 'W')},
  };
  const std::vector<std::string> texts = {std::string(2000, 'A'), std::string(274, 'o'), std::string(1200, 'c'),
                                          "four"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeBase(c.dbase3, texts);
    const std::string table = zx::test::readBytes(path), dbt = zx::test::readBytes(memo);
    bool completed = false;
    for (int k = 0; !completed && k < 40; ++k) {
      SCOPED_TRACE("writes before the death: " + std::to_string(k));
      zx::test::writeBytes(path, table);
      zx::test::writeBytes(memo, dbt);
      {
        zx::Table t = open();
        died = false;
        writesBeforeDeath = k;
        dbftest::errorOf([&] {
          t.go(2);
          t.put("NOTES", c.text);
          t.commit();
        });
        dbftest::errorOf([&] { t.close(); });
        writesBeforeDeath = -1;
        completed = !died;
        zx::closeAll();
      }
      zx::Table t = open();
      t.go(2);
      std::string got = t.get("NOTES").text();
      EXPECT_TRUE(got == texts[1] || got == c.text) << "record 2 reads " << got.size() << " bytes";
      if (completed) {
        EXPECT_EQ(got, c.text);
      }
      put(t, 3, std::string(2500, 'z'));
      put(t, 4, "after");
      t.close();
      expectTexts({texts[0], got, std::string(2500, 'z'), "after"});
    }
    EXPECT_TRUE(completed);
    zx::closeAll();
  }
}

// Tables other programs wrote (shared/peer-files beside the repository, or
// the directory ZX_PEER_FILES names); "" when they are not there.
std::string peerFiles() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("ZX_PEER_FILES")) candidates.push_back(env);
  candidates.push_back(std::string(ZX_SOURCE_DIR) + "/../shared/peer-files");
  candidates.push_back(std::string(ZX_SOURCE_DIR) + "/../../shared/peer-files");
  candidates.push_back("/work/shared/peer-files");
  for (const std::string& c : candidates)
    if (zx::test::fileExists(c + "/dbase_83.dbt")) return c;
  return "";
}

#define NEED_PEER_FILES(var)                                                  \
  const std::string var = peerFiles();                                       \
  if (var.empty()) GTEST_SKIP() << "the tables other programs wrote are not there"

// Copies a peer table (and its memo file, when it has one) to dir as t.*,
// dated back to 2001 so that any write shows in the modification time.
void copyPeer(const std::string& peers, const std::string& name, const std::string& dir) {
  for (const char* ext : {".dbf", ".dbt"}) {
    std::string from = peers + "/" + name + ext, to = dir + "/t" + ext;
    std::remove(to.c_str());
    if (!zx::test::fileExists(from)) continue;
    zx::test::writeBytes(to, zx::test::readBytes(from));
    const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, to.c_str(), old, 0), 0);
  }
}

int64_t modifiedAt(const std::string& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

TEST_F(MemoTest, OpeningAndReadingATableOtherProgramsWroteWritesNothing) {
  NEED_PEER_FILES(peers);
  struct Case {
    const char* table;
    std::vector<std::string> args;  // of zeltix
    std::string shows;              // part of what it prints
  };
  const std::string memo = "Memo file: " + dir.file("t.dbt") + ", blocks of 512 bytes\n";
  const Case cases[] = {
      {"dbase_83", {"-c", "USE t; LIST; USE"}, "\n     67  "},
      {"dbase_83", {"-c", "USE t SHARED; LIST; GO 3; ? LEN(DESC); USE"}, ""},
      {"dbase_8b", {"-c", "USE t; LIST; USE"}, ""},
      {"dbase_03", {"-c", "USE t; LIST; USE"}, ""},
      // what the header says, named as the programs that wrote them name it
      {"dbase_83", {"info", "t"}, "Table type: 0x83, dBASE III with a memo file\nCode page: 0x00, none marked\n"
                                  "Texts: converted between code page 437 (taken when none is marked) and UTF-8\n"
                                  "Number of data records: 67\nDate of last update: 2003-12-18\n"
                                  "Header length: 513 bytes, record length: 805 bytes\n" + memo},
      {"dbase_8b", {"-c", "USE t; DISPLAY STRUCTURE"}, "Table type: 0x8B, dBASE IV with a memo file\n"},
      {"dbase_8b", {"info", "t"}, "Number of data records: 10\nDate of last update: 2000-06-12\n"},
      {"dbase_8b", {"info", "t"}, memo + "Production index: none\n"},
      {"dbase_03", {"info", "t"}, "Table type: 0x03, dBASE III or dBASE IV, no memo file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + ": " + c.args.back());
    copyPeer(peers, c.table, dir.path());
    zx::test::ShellRun r = zx::test::runShell(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    for (const char* ext : {".dbf", ".dbt"}) {
      std::string peer = peers + "/" + c.table + ext, copy = dir.file(std::string("t") + ext);
      if (!zx::test::fileExists(peer)) continue;
      EXPECT_TRUE(zx::test::readBytes(copy) == zx::test::readBytes(peer)) << copy << " changed";
      EXPECT_EQ(modifiedAt(copy), 978307200LL * 1000000000) << copy << " written";
    }
  }
}

// Compares memo lists record by record, so that a failure names the
// records that differ instead of printing every text.
void expectSameMemos(const std::vector<std::string>& got, const std::vector<std::string>& want,
                     const std::string& reader) {
  ASSERT_EQ(got.size(), want.size()) << reader;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(got[i] == want[i]) << reader << ": record " << i + 1 << " reads " << got[i].size() / 2
                                   << " bytes, not the " << want[i].size() / 2 << " expected";
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Every DESC memo of t.dbf as the reader sees it, as hex of its bytes.
std::vector<std::string> memosAsRead(const std::string& reader, const std::string& table) {
  std::string script =
      reader == "dbfread"
          ? "import dbfread\n"
            "for r in dbfread.DBF('" + table + "', encoding='latin1'):\n"
            "    print('M:' + (r['DESC'] or '').encode('latin1').hex())\n"
          : "import dbf\n"
            "t = dbf.Table('" + table + "', codepage='cp1252')\n"
            "t.open(dbf.READ_ONLY)\n"
            "for r in t:\n"
            "    print('M:' + (r.desc or '').encode('cp1252').hex())\n"
            "t.close()\n";
  std::string out;
  EXPECT_EQ(dbftest::runPython(script, &out), 0) << out;
  std::vector<std::string> memos;
  size_t at = 0;
  while ((at = out.find("M:", at)) != std::string::npos) {
    size_t end = out.find('\n', at);
    memos.push_back(out.substr(at + 2, end - at - 2));
    at = end;
  }
  return memos;
}

// A memo written to a dBASE III table leaves it one: python3-dbf, which
// reads no other kind, dbfread and a reopen here read every memo, the new
// ones and the old ones, right.
TEST_F(MemoTest, MemosWrittenToADbaseThreeTableAreReadRightByEveryReader) {
  NEED_PEER_FILES(peers);
  NEED_PYTHON_MODULE("dbfread");
  NEED_PYTHON_MODULE("dbf");
  copyPeer(peers, "dbase_83", dir.path());
  path = dir.file("t.dbf");
  std::map<std::string, std::vector<std::string>> want;
  for (const char* reader : {"dbfread", "dbf"}) {
    want[reader] = memosAsRead(reader, path);
    ASSERT_EQ(want[reader].size(), 67u) << reader;
    want[reader][0] = hexOf("a new first text");
    want[reader][4] = hexOf(std::string(1500, 'x'));
    want[reader][8] = "";
  }
  zx::test::ShellRun r = zx::test::runShell(
      dir.path(), {"-c", "USE t; GO 1; REPLACE DESC WITH 'a new first text'; GO 5; "
                         "REPLACE DESC WITH REPLICATE('x', 1500); GO 9; REPLACE DESC WITH ''; USE"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zx::test::readBytes(path)[0], '\x83');
  for (const char* reader : {"dbfread", "dbf"}) expectSameMemos(memosAsRead(reader, path), want[reader], reader);
  zx::Table t = zx::openTable(path, dbftest::options("", false, true, "ZELTIX"));
  std::vector<std::string> ours;
  for (uint32_t n = 1; n <= t.reccount(); ++n) {
    t.go(n);
    // the program reads UTF-8 of the table's code page (437: no language driver)
    std::string bytes;
    zx::rt::TextFault fault;
    ASSERT_TRUE(zx::rt::fromUtf8(437, t.get("DESC").text(), &bytes, &fault)) << "record " << n;
    ours.push_back(hexOf(bytes));
  }
  expectSameMemos(ours, want["dbfread"], "ZELTIX");
}

}  // namespace
