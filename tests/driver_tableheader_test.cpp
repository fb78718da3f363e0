// The driver's table-header write and the table information it answers:
// the date bytes, the cleared reserved bytes, the bytes written back as
// they are, and the production-index flag.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "driver/methods.h"
#include "driver/hostview.h"
#include "driver/tableheader.h"
#include "runtime/dates.h"
#include "tests/support/io_support.h"
#include "tests/support/orders_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Reads the first 32 bytes from the file itself and not from the work area's copy, so the checks
// see what really reached the disk. The vector starts out zeroed, so a missing or shorter file
// gives zero bytes instead of stray memory.
std::vector<uint8_t> fileHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(32);
  in.read(reinterpret_cast<char*>(bytes.data()), 32);
  return bytes;
}

class TableHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.file("t.dbf"); }
  // The fixed day is set through a free function and outlives the fixture object. Putting 0 back
  // after each test keeps one test's date out of the next.
  void TearDown() override { zx::rt::setFixedToday(0); }
  zx::test::TempDir dir_;
  std::string path_;
};

TEST_F(TableHeaderTest, WriteCarriesTodayCountAndLengthsAndClearsReservedBytes) {
  struct Case {
    int year, month, day;
    uint8_t y, m, d;
  };
  // The year byte counts from 1900, as the parent writes it and other
  // readers take it: 26 for 2026 would read as 1926 there.
  const Case cases[] = {{2005, 3, 7, 105, 3, 7},     {2000, 1, 1, 100, 1, 1},
                        {2024, 12, 31, 124, 12, 31}, {2026, 6, 15, 126, 6, 15},
                        {1999, 12, 31, 99, 12, 31}};
  for (const Case& c : cases) {
    ordt::makeTable(path_, 3);
    zx::rt::setFixedToday(zxHost()->julianFromDate(c.year, c.month, c.day));
    ordt::Area area(path_, 900);
    WorkArea* lpa = area.lpa();
    uint8_t* h = lpa->tableHeader;
    // Bytes 12 to 27 become 0xAC to 0xBB, all different and none zero. A byte that should be
    // cleared but is not shows up, and so does a kept byte that was moved.
    for (int i = 12; i < 28; ++i) h[i] = static_cast<uint8_t>(0xA0 + i);
    h[28] = 0x40;  // other bits of the flag byte, no production index
    // Copied before the write, because the write may change the header in memory and the kept
    // bytes must be compared with their earlier values.
    const std::vector<uint8_t> before(h, h + 32);
    ASSERT_EQ(zxWriteTableHeader(lpa), 0);
    EXPECT_EQ(lpa->fHeaderDirty, 0u);
    std::vector<uint8_t> disk = fileHeader(path_);
    EXPECT_EQ(disk[1], c.y) << c.year;
    EXPECT_EQ(disk[2], c.m);
    EXPECT_EQ(disk[3], c.d);
    // The count is stored low byte first: three records give 3, 0, 0, 0. The shifts bind tighter
    // than the ors, so no parentheses are needed.
    EXPECT_EQ(disk[4] | disk[5] << 8 | disk[6] << 16 | disk[7] << 24, 3);
    EXPECT_EQ(disk[8] | disk[9] << 8, static_cast<int>(lpa->headerLength));
    EXPECT_EQ(disk[10] | disk[11] << 8, static_cast<int>(lpa->recordLength));
    // Byte 28 is among the kept ones: it must still hold the 0x40 set above, so writing the date
    // leaves the flag byte alone.
    for (int i : {0, 12, 13, 28, 29, 30, 31}) EXPECT_EQ(disk[i], before[i]) << "byte " << i;
    for (int i = 14; i < 28; ++i) EXPECT_EQ(disk[i], 0) << "byte " << i;
    // The parent reads the date the driver wrote as the day it was written.
    Item updated{};
    ASSERT_EQ(zxTableInfo(lpa, TABLE_INFO_LAST_UPDATE, &updated), 0);
    EXPECT_EQ(updated.type, static_cast<uint32_t>(ITEM_DATE));
    EXPECT_EQ(updated.v.l, zxHost()->julianFromDate(c.year, c.month, c.day)) << c.year;
  }
}

TEST_F(TableHeaderTest, AHeaderTheDiskRefusesIsReportedAndStaysDirty) {
  ordt::makeTable(path_, 3);
  zx::rt::setFixedToday(zxHost()->julianFromDate(2005, 3, 7));
  ordt::Area area(path_, 902);
  WorkArea* lpa = area.lpa();
  const std::vector<uint8_t> before = fileHeader(path_);
  // Set by hand, so that the flag found after the failed write proves it was kept and not that it
  // had never been set.
  lpa->fHeaderDirty = 1;
  {
    // The replaced pwrite is meant for this block only; the second write below has to reach the
    // real file again.
    zx::test::IoSyscallGuard guard;
    zx::rt::syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
      // The error number is set before returning -1 because the report is expected to carry it as
      // its system code.
      errno = ENOSPC;
      return -1;
    };
    ordt::Errors errors;
    EXPECT_NE(zxWriteTableHeader(lpa), 0);
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_EQ(errors.list[0].driverCode, 1112u);
    EXPECT_EQ(errors.list[0].generalCode, 24u);
    EXPECT_EQ(errors.list[0].systemCode, static_cast<uint32_t>(ENOSPC));
    EXPECT_NE(errors.list[0].fileText.find("t.dbf"), std::string::npos) << errors.list[0].fileText;
    EXPECT_NE(errors.list[0].description.find("table header"), std::string::npos);
    EXPECT_EQ(lpa->fHeaderDirty, 1u) << "written again at the next flush";
  }
  // The refused write must leave the disk exactly as it was, old date included.
  EXPECT_EQ(fileHeader(path_), before);
  // The file error left by the refused write is reset before the retry, so the second result
  // stands on its own.
  zxHost()->resetFileError();
  ASSERT_EQ(zxWriteTableHeader(lpa), 0);
  EXPECT_EQ(lpa->fHeaderDirty, 0u);
  EXPECT_EQ(fileHeader(path_)[1], 105);  // 2005 - 1900
}

TEST_F(TableHeaderTest, ProductionFlagIsSetAndClearedOnDiskKeepingTheOtherBits) {
  ordt::makeTable(path_, 3);
  ordt::Area area(path_, 901);
  WorkArea* lpa = area.lpa();
  // Changed in memory only. Setting the flag gives 0x40 | 0x01 = 0x41, and clearing it gives 0x40
  // again, so the other bit survives both ways.
  lpa->tableHeader[28] = 0x40;
  Item none{};
  ASSERT_EQ(zxTableInfo(lpa, ZX_TABLE_INFO_SET_PRODUCTION, &none), 0);
  // No flush is asked for in between: the request itself has to write the header before it
  // returns.
  EXPECT_EQ(fileHeader(path_)[28], 0x41);
  ASSERT_EQ(zxTableInfo(lpa, ZX_TABLE_INFO_CLEAR_PRODUCTION, &none), 0);
  EXPECT_EQ(lpa->fHeaderDirty, 0u);
  EXPECT_EQ(fileHeader(path_)[28], 0x40);
}

// A flag that already has the asked value leaves the header unwritten: the
// date of last update does not move.
TEST_F(TableHeaderTest, ProductionFlagAlreadySoWritesNoHeader) {
  ordt::makeTable(path_, 3);
  ordt::Area area(path_, 902);
  WorkArea* lpa = area.lpa();
  Item none{};
  zx::rt::setFixedToday(zxHost()->julianFromDate(2005, 3, 7));
  ASSERT_EQ(zxTableInfo(lpa, ZX_TABLE_INFO_SET_PRODUCTION, &none), 0);
  const std::vector<uint8_t> written = fileHeader(path_);
  // The day moves on between the two identical requests. A needless second write would change the
  // date bytes and so fail the comparison below.
  zx::rt::setFixedToday(zxHost()->julianFromDate(2006, 4, 8));
  ASSERT_EQ(zxTableInfo(lpa, ZX_TABLE_INFO_SET_PRODUCTION, &none), 0);
  EXPECT_EQ(fileHeader(path_), written);
  ASSERT_EQ(zxTableInfo(lpa, ZX_TABLE_INFO_CLEAR_PRODUCTION, &none), 0);
  ASSERT_EQ(zxTableInfo(lpa, ZX_TABLE_INFO_CLEAR_PRODUCTION, &none), 0);
  EXPECT_EQ(fileHeader(path_)[28] & 1, 0);
  EXPECT_EQ(fileHeader(path_)[3], 8);  // written once more, by the change
}

TEST(TableInfo, MemoExtensionWithoutAWorkArea) {
  Item value{};
  ASSERT_EQ(zxTableInfo(nullptr, ZX_TABLE_INFO_MEMO_EXT, &value), 0);
  EXPECT_STREQ(zxHost()->stringText(&value), ".DBT");
  zxHost()->releaseValue(&value);
  // A request that is not answered here without a work area must come back as a non-zero status
  // and not follow the null pointer.
  EXPECT_NE(zxTableInfo(nullptr, 1005, &value), 0);
}

}  // namespace
