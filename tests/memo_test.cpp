// Memo fields of tables on the ZELTIX driver: texts of every size written,
// rewritten shorter and longer with freed blocks reused, read back after a
// reopen; the .DBT layout (header, padding, block headers, free runs split
// and merged); dBASE III memo files adopted; damaged files refused without a
// change; failed reads and writes reported with the file left as it was;
// the shell's REPLACE and ?; dbfread reading our memos and python3-dbf's
// memos read here; a shared write refused while another process holds the
// memo file's header byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/methods.h"
#include "lock/lock.h"
#include "runtime/syscalls.h"
#include "tests/support/cli_run.h"
#include "tests/support/dbf_support.h"
#include "tests/support/lock_peer.h"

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
  // T: NAME C(10), NOTES M, QTY N(5); rows blank records.
  zx::Table make(int rows) {
    path = dir.file("t.dbf");
    memo = dir.file("t.dbt");
    zx::CreateOptions create;
    create.driver = "ZELTIX";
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
                                          std::string(5000, 'd') + "\xE9nd", "line1\r\nline2"};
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
// keeps the pair together.
TEST_F(MemoTest, TheMemoFileTakesTheCaseOfItsTablesExtension) {
  zx::CreateOptions create;
  create.driver = "ZELTIX";
  for (const char* name : {"LOUD.DBF", "quiet.dbf"}) {
    std::string table = dir.file(name);
    zx::createTable(table, {{"NOTES", 'M'}}, create);
    std::string memoName = table.substr(0, table.size() - 3) + (name[0] == 'L' ? "DBT" : "dbt");
    EXPECT_TRUE(zx::test::fileExists(memoName)) << memoName;
    zx::Table t = zx::openTable(table, dbftest::options("", false, false, "ZELTIX"));
    t.append();
    t.put("NOTES", zx::Value("kept"));
    t.commit();
    EXPECT_EQ(t.get("NOTES").text(), "kept");
  }
}

TEST_F(MemoTest, RewritesReuseFreedBlocksSoTheFileStaysBounded) {
  zx::Table t = make(2);
  put(t, 1, std::string(300, 'a'));
  put(t, 2, std::string(300, 'z'));
  put(t, 1, "shorter");  // still fits: same block
  EXPECT_EQ(fieldBlock(t, 1), 1u);
  size_t size = fileBytes(memo).size();
  for (int round = 0; round < 40; ++round) {
    put(t, 1, std::string(200 + (round % 5) * 700, static_cast<char>('a' + round % 26)));
    put(t, 2, std::string(3000 - (round % 5) * 500, static_cast<char>('A' + round % 26)));
  }
  EXPECT_LT(fileBytes(memo).size(), size + 12 * 512);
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

TEST_F(MemoTest, DbaseThreeMemoFileIsReadAndAdopted) {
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
  t.put("NOTES", "replaces the old memo");  // never written over: new blocks
  t.commit();
  t.close();
  EXPECT_EQ(fileBytes(path)[0], 0x8B);
  t = zx::openTable(path, dbftest::options("", false, false, "ZELTIX"));
  t.go(1);
  EXPECT_EQ(t.get("NOTES").text(), "replaces the old memo");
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
  };
  const Case cases[] = {
      {"first memo of a new file", {}, 1},
      {"grown memo freed, no run fits", {"one", "two"}, 1},
      {"grown memo merged with free runs on both sides", {"", "two", ""}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zx::Table t = make(3);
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
    std::string err = dbftest::errorOf([&] { t.put("NOTES", std::string(2000, 'n')); });
    diskFull = false;
    EXPECT_NE(err.find("t.dbt"), std::string::npos) << err;
    EXPECT_NE(err.find("No space left"), std::string::npos) << err;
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
                       "CREATE u (NAME C(4), NOTES M); USE u; APPEND FROM t.csv; LIST; GO 1; ? LEN(NOTES)"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d.read("t.csv"), "NAME,NOTES\r\na,\"say \"\"hi\"\", then\r\ngo\"\r\nb,\r\n");
  EXPECT_NE(r.out.find("1 a    say \"hi\", then  go\n2 b"), std::string::npos) << r.out;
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

}  // namespace
