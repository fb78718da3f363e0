// The driver frame: RDDINIT's version check, refusals and overlay, the
// per-work-area tables, parent calls, and the frame methods InitArea,
// FreeArea, AreaSize, DriverName and UnloadDriver.  The parent is a
// recording fake table, the host a watched copy of the runtime's services.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "driver/area.h"
#include "driver/methods.h"
#include "driver/parent.h"
#include "tests/support/frame_fake_host.h"
#include "tests/support/frame_fake_parent.h"

// Checks the life of the driver frame against a recording fake parent and a fake host that tracks
// live memory blocks. RDDINIT takes a method table and a size, saves the parent's entries by
// work-area index, lays the driver's methods over the table and enlarges the size for the
// extension. The tests then build a work area from both results, call SELF_InitArea to set up the
// extension, and go through SELF_ calls for the area's table or PARENT_ calls for the saved one.
// FreeArea gives up the saved table of a non-zero index, and the unload that brings zxInitCount to
// zero frees the rest. Those tables and the count are shared by all tests, so each test has to end
// with everything unloaded.
extern "C" int32_t RDDINIT(uint32_t, RddMethod*, uint32_t*, uint32_t, ErrorInfo*);

namespace {

using frame::FakeArea;
using frame::FakeHost;
using frame::FakeParent;

// The slots the driver fills; every other slot keeps the parent's entry.
const std::set<uint32_t> kDriverSlots = {3,  4,  6,  7,  10, 20, 22, 23, 24, 25, 27, 34, 36, 37,
                                         38, 39, 40, 41, 42, 43, 45, 48, 51, 54, 55, 59, 60, 61,
                                         62, 63, 64, 65, 66, 77, 78, 79, 80, 81, 84, 86, 89, 91};

const uint32_t kParentSize = sizeof(WorkArea) + 13;  // not a multiple of 8 on purpose

// Fixture whose tear-down doubles as a leak check for every test that uses it.
class FrameTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Unloading comes first because the last unload frees the saved tables that FreeArea kept or
    // never saw; only after that must no block be live.
    uint32_t flag = 0;
    while (zxInitCount > 0) zxUnloadDriver(&flag);
    EXPECT_TRUE(host.live.empty()) << host.live.size() << " blocks never freed";
    EXPECT_TRUE(host.badFrees.empty());
  }

  // RDDINIT for a new work area of the given index; the area is built with
  // the size RDDINIT returned.
  std::unique_ptr<FakeArea> init(uint32_t index) {
    // In and out: RDDINIT reads the parent's size and writes back the size with the extension
    // added.
    uint32_t size = kParentSize;
    RddMethod table[RDD_METHOD_COUNT];
    std::memcpy(table, parent.table, sizeof table);
    ErrorInfo err{};
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(RDDINIT(HOST_VERSION, table, &size, index, &err), 0);
    return std::make_unique<FakeArea>(index, size, table);
  }

  FakeHost host;
  FakeParent parent;
};

TEST_F(FrameTest, VersionBelow2800IsRefusedWithTheVersionRecord) {
  struct Case {
    uint32_t version;  // host version handed to RDDINIT
    int32_t result;    // RDDINIT's answer
  };
  // The limit lies between 2799 and 2800, so both neighbours are tried, along with 0 and one
  // version above it.
  for (Case c : {Case{0, -1}, Case{2799, -1}, Case{2800, 0}, Case{2801, 0}}) {
    SCOPED_TRACE(c.version);
    RddMethod table[RDD_METHOD_COUNT];
    // RDDINIT writes into the table it gets, so each case works on a copy and parent.table stays
    // the reference for the comparison below.
    std::memcpy(table, parent.table, sizeof table);
    uint32_t size = kParentSize;
    ErrorInfo err{};
    err.systemCode = 7;  // the host's own fields must survive
    err.severity = 9;
    err.flag2 = 5;
    err.marker48 = 3;
    ErrorInfo before = err;

    ASSERT_EQ(RDDINIT(c.version, table, &size, 3, &err), c.result);
    if (c.result == 0) {
      EXPECT_EQ(zxInitCount, 1u);
      EXPECT_EQ(std::memcmp(&err, &before, sizeof err), 0) << "record written on success";
      // Takes back the successful start, so that the next case again begins with a count of zero.
      uint32_t flag = 0;
      zxUnloadDriver(&flag);
      continue;
    }
    EXPECT_STREQ(err.subsystem, "ZELTIX");
    EXPECT_EQ(err.driverCode, 1115u);
    EXPECT_EQ(err.generalCode, 21u);
    EXPECT_EQ(err.flag1, 1u);
    EXPECT_STREQ(err.fileText, "ZELTIX.RDD");
    EXPECT_EQ(err.systemCode, 7u);
    EXPECT_EQ(err.severity, 9u);
    EXPECT_EQ(err.flag2, 5u);
    EXPECT_EQ(err.marker48, 3u);
    // The version refusal supplies no text, unlike the refusals in the tests below, which must
    // fill description.
    EXPECT_EQ(err.description, nullptr);
    EXPECT_EQ(zxInitCount, 0u);
    EXPECT_EQ(size, kParentSize);
    EXPECT_EQ(std::memcmp(table, parent.table, sizeof table), 0);
    EXPECT_TRUE(host.live.empty());
  }
}

// The version argument may say 2800, but a services table without the
// entries the driver calls is refused before any of them is used.
TEST_F(FrameTest, ServicesOlderThanTheDriverNeedsAreRefused) {
  // The version argument stays at HOST_VERSION_FIRST throughout, so only the version in the
  // services table decides. The accepted version must come last: it leaves the count at 1, while
  // each refused case expects 0.
  for (uint32_t version : {HOST_VERSION_FIRST, HOST_VERSION_BLOCK_EFFECT, HOST_VERSION_READ_AT}) {
    SCOPED_TRACE(version);
    host.services.version = version;
    RddMethod table[RDD_METHOD_COUNT];
    std::memcpy(table, parent.table, sizeof table);
    uint32_t size = kParentSize;
    ErrorInfo err{};
    if (version >= HOST_VERSION_READ_AT) {
      ASSERT_EQ(RDDINIT(HOST_VERSION_FIRST, table, &size, 3, &err), 0);
      continue;
    }
    ASSERT_EQ(RDDINIT(HOST_VERSION_FIRST, table, &size, 3, &err), -1);
    EXPECT_STREQ(err.subsystem, "ZELTIX");
    EXPECT_EQ(err.driverCode, 1115u);
    EXPECT_EQ(err.generalCode, 21u);
    EXPECT_STREQ(err.fileText, "ZELTIX.RDD");
    ASSERT_NE(err.description, nullptr);
    // The semicolon closes the number, so this matches the version found in the services table and
    // not the required one named later in the text.
    EXPECT_NE(std::strstr(err.description, ("version " + std::to_string(version) + ";").c_str()), nullptr)
        << err.description;
    EXPECT_NE(std::strstr(err.description, "version 2802 or later"), nullptr) << err.description;
    EXPECT_EQ(zxInitCount, 0u);
    EXPECT_EQ(size, kParentSize);
    EXPECT_EQ(std::memcmp(table, parent.table, sizeof table), 0);
    EXPECT_TRUE(host.live.empty());
  }
}

// A refused RDDINIT must leave no trace: the count, the caller's size and table, and the
// saved-table slot stay as they were.
TEST_F(FrameTest, RefusalsLeaveTableCountAndSizeAsTheyWere) {
  struct Case {
    const char* what;          // the refusal, for the trace
    uint32_t index;            // work-area index handed to RDDINIT
    uint32_t failAllocations;  // allocations the host refuses
    uint32_t code;             // driver code of the refusal
  };
  // Valid indexes end at 1023, so 1024 is the first one refused. The third case has a valid index,
  // 5, and fails only because the host refuses the allocation.
  for (Case c : {Case{"index 1024", 1024, 0, 1116}, Case{"index far out", 0xFFFFFFFFu, 0, 1116},
                 Case{"no memory", 5, 1, 1117}}) {
    SCOPED_TRACE(c.what);
    host.failAllocations = c.failAllocations;
    RddMethod table[RDD_METHOD_COUNT];
    std::memcpy(table, parent.table, sizeof table);
    uint32_t size = kParentSize;
    ErrorInfo err{};
    ASSERT_EQ(RDDINIT(HOST_VERSION, table, &size, c.index, &err), -1);
    EXPECT_STREQ(err.subsystem, "ZELTIX");
    EXPECT_EQ(err.driverCode, c.code);
    EXPECT_STREQ(err.fileText, "ZELTIX.RDD");
    ASSERT_NE(err.description, nullptr);
    EXPECT_GT(std::strlen(err.description), 0u);
    EXPECT_EQ(zxInitCount, 0u);
    EXPECT_EQ(size, kParentSize);
    EXPECT_EQ(std::memcmp(table, parent.table, sizeof table), 0);
    // Index 5 matters for the no-memory case: a failed allocation must not leave an entry behind
    // in its slot.
    EXPECT_EQ(zxParentTable[5], nullptr);
  }

  RddMethod table[RDD_METHOD_COUNT];
  uint32_t size = kParentSize;
  ErrorInfo err{};
  EXPECT_EQ(RDDINIT(HOST_VERSION, nullptr, &size, 1, &err), -1);
  EXPECT_EQ(err.driverCode, 1118u);
  EXPECT_EQ(RDDINIT(HOST_VERSION, table, nullptr, 1, &err), -1);
  // This is 4294967291. The next multiple of 8 is 4294967296, which no longer fits in 32 bits, so
  // the extension cannot be placed and the size must come back unchanged.
  size = UINT32_MAX - 4;
  EXPECT_EQ(RDDINIT(HOST_VERSION, table, &size, 1, &err), -1);
  EXPECT_EQ(size, UINT32_MAX - 4);
  EXPECT_EQ(zxInitCount, 0u);

  // A host without the memory or overlay services the driver lives on.
  const HostServices full = host.services;
  // Each entry removes one service that the driver cannot do without. The lambdas capture nothing
  // and therefore convert to plain function pointers.
  void (*const withoutOne[])(HostServices&) = {
      [](HostServices& s) { s.allocate = nullptr; },
      [](HostServices& s) { s.free = nullptr; },
      [](HostServices& s) { s.overlayMethods = nullptr; },
  };
  for (auto strip : withoutOne) {
    strip(host.services);
    std::memcpy(table, parent.table, sizeof table);
    size = kParentSize;
    err = ErrorInfo{};
    EXPECT_EQ(RDDINIT(HOST_VERSION, table, &size, 1, &err), -1);
    EXPECT_EQ(err.driverCode, 1118u);
    EXPECT_EQ(size, kParentSize);
    EXPECT_EQ(std::memcmp(table, parent.table, sizeof table), 0);
    // Puts all services back, so that each round lacks exactly one of them.
    host.services = full;
  }
  EXPECT_EQ(zxInitCount, 0u);
}

// Checks the overlay slot by slot against kDriverSlots, so a method added to or dropped from the
// driver needs the same change in that set.
TEST_F(FrameTest, OverlayFillsExactlyTheDriverSlotsAndSavesTheParentTable) {
  auto area = init(7);
  const RddMethod* driver = zxDriverMethods();
  for (uint32_t slot = 0; slot < RDD_METHOD_COUNT; slot++) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(driver[slot] != nullptr, kDriverSlots.count(slot) == 1);
    EXPECT_EQ(area->table[slot], driver[slot] ? driver[slot] : parent.table[slot]);
  }
  ASSERT_NE(zxParentTable[7], nullptr);
  // The saved copy must hold the entries from before the overlay, also in the slots the driver
  // took over.
  EXPECT_EQ(std::memcmp(zxParentTable[7], parent.table, sizeof parent.table), 0);
}

TEST_F(FrameTest, ExtensionStartsAlignedAfterTheParentsPartAndStartsZero) {
  uint32_t size = kParentSize;
  RddMethod table[RDD_METHOD_COUNT];
  std::memcpy(table, parent.table, sizeof table);
  ErrorInfo err{};
  ASSERT_EQ(RDDINIT(HOST_VERSION, table, &size, 9, &err), 0);
  // Rounds up to the next multiple of 8. If sizeof(WorkArea) is itself a multiple of 8, the 13
  // extra bytes become 16.
  uint32_t offset = (kParentSize + 7) & ~7u;
  // The slot has two meanings over time: after RDDINIT it holds the extension's offset, and after
  // InitArea the extension's address, as checked further down.
  EXPECT_EQ(zxExtensionTable[9], offset);
  EXPECT_EQ(size, offset + sizeof(AreaExtension));

  FakeArea area(9, size, table);
  WorkArea* lpa = area.lpa();
  EXPECT_EQ(zxAreaExtension(lpa), nullptr) << "no extension before InitArea";
  // Fills the extension with non-zero bytes, so that finding zeros later proves InitArea cleared
  // it.
  std::memset(area.bytes() + offset, 0xEE, sizeof(AreaExtension));

  ASSERT_EQ(SELF_InitArea(lpa), 0);
  AreaExtension* ext = zxAreaExtension(lpa);
  ASSERT_EQ(reinterpret_cast<uint8_t*>(ext), area.bytes() + offset);
  EXPECT_EQ(zxExtensionTable[9], reinterpret_cast<uintptr_t>(ext));
  AreaExtension zero{};
  EXPECT_EQ(std::memcmp(ext, &zero, sizeof zero), 0);
  EXPECT_EQ(parent.callsTo(SLOT_InitArea).size(), 1u);
  // InitArea sets the record length to 1 once the parent has succeeded; the next test shows it
  // untouched when the parent fails.
  EXPECT_EQ(lpa->recordLength, 1u);

  // A second InitArea finds the same address rather than adding to it.
  ASSERT_EQ(SELF_InitArea(lpa), 0);
  EXPECT_EQ(zxAreaExtension(lpa), ext);
}

TEST_F(FrameTest, FailingParentInitAreaIsReturnedAndRecordLengthUntouched) {
  auto area = init(4);
  // A marker value: a successful InitArea would have replaced it with 1.
  area->lpa()->recordLength = 77;
  parent.result[SLOT_InitArea] = 1001;
  EXPECT_EQ(SELF_InitArea(area->lpa()), 1001);
  EXPECT_EQ(area->lpa()->recordLength, 77u);
}

// FreeArea and UnloadDriver do separate jobs: the first gives up an area's saved table, the second
// counts down the starts.
TEST_F(FrameTest, TwoAreasReleasedInTurnUnloadOnTheSecondCall) {
  auto a = init(1);
  auto b = init(2);
  ASSERT_EQ(SELF_InitArea(a->lpa()), 0);
  ASSERT_EQ(SELF_InitArea(b->lpa()), 0);
  EXPECT_EQ(zxInitCount, 2u);

  parent.result[SLOT_FreeArea] = 3;  // a failing parent FreeArea still frees the table
  EXPECT_EQ(SELF_FreeArea(a->lpa()), 3);
  parent.result[SLOT_FreeArea] = 0;
  EXPECT_EQ(SELF_FreeArea(b->lpa()), 0);
  EXPECT_EQ(zxParentTable[1], nullptr);
  EXPECT_EQ(zxParentTable[2], nullptr);
  EXPECT_EQ(parent.callsTo(SLOT_FreeArea).size(), 2u);
  EXPECT_EQ(zxInitCount, 2u) << "FreeArea leaves the count alone";
  // Both tables are already gone before any unload, because neither index is 0.
  EXPECT_TRUE(host.live.empty());

  // The host calls UnloadDriver through a work area's table.
  auto unload = RDD_CALL(a->table, SLOT_UnloadDriver, METHOD_Unload);
  // Starts at 9 to show that the unload writes the flag either way: 0 while another start is
  // outstanding, 1 when the count reaches zero.
  uint32_t flag = 9;
  EXPECT_EQ(unload(&flag), 0);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(unload(&flag), 0);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(zxInitCount, 0u);
  // The driver answers the unload itself and does not pass it on to the parent.
  EXPECT_TRUE(parent.callsTo(SLOT_UnloadDriver).empty());

  // One unload too many is an error, and the count does not wrap.
  flag = 9;
  EXPECT_EQ(unload(&flag), -1);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(zxInitCount, 0u);
}

// Index 0 is the exception in FreeArea: the parent is still called, but the saved table stays
// until the last unload.
TEST_F(FrameTest, IndexZeroKeepsItsTableUntilUnloadWhichFreesEveryTable) {
  auto zero = init(0);
  auto never = init(800);  // never released
  ASSERT_EQ(SELF_InitArea(zero->lpa()), 0);
  EXPECT_EQ(SELF_FreeArea(zero->lpa()), 0);
  EXPECT_EQ(parent.callsTo(SLOT_FreeArea).size(), 1u);
  EXPECT_NE(zxParentTable[0], nullptr);
  // The two blocks are the saved tables of index 0 and index 800.
  EXPECT_EQ(host.live.size(), 2u);

  uint32_t flag = 0;
  EXPECT_EQ(zxUnloadDriver(&flag), 0);
  EXPECT_EQ(flag, 0u);
  // The second unload matches the second start, so it brings the count to zero and frees both
  // tables, including that of the area nobody released.
  EXPECT_EQ(zxUnloadDriver(&flag), 0);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(zxParentTable[0], nullptr);
  EXPECT_EQ(zxParentTable[800], nullptr);
  EXPECT_TRUE(host.live.empty());
}

TEST_F(FrameTest, ReinitialisingAnIndexReplacesItsSavedTable) {
  auto first = init(0);
  ASSERT_EQ(SELF_FreeArea(first->lpa()), 0);  // index 0: table kept
  auto second = init(0);
  // Only one block is live, so the second RDDINIT freed the earlier copy when it saved the new
  // one.
  EXPECT_EQ(host.live.size(), 1u) << "the earlier copy leaked";
  // The count follows successful RDDINIT calls, not distinct indexes, so the same index used twice
  // needs two unloads.
  EXPECT_EQ(zxInitCount, 2u);
}

TEST_F(FrameTest, ASecondRddinitOverTheSameTableKeepsTheParentsMethods) {
  // The host hands the table it already gave once, with the driver's
  // methods laid over it: the saved copy must still reach the parent.
  uint32_t size = kParentSize;
  RddMethod table[RDD_METHOD_COUNT];
  std::memcpy(table, parent.table, sizeof table);
  ErrorInfo err{};
  ASSERT_EQ(RDDINIT(HOST_VERSION, table, &size, 3, &err), 0);
  // The first call added the extension to size; without this reset the second would add another on
  // top.
  size = kParentSize;
  ASSERT_EQ(RDDINIT(HOST_VERSION, table, &size, 3, &err), 0);
  EXPECT_EQ(std::memcmp(zxParentTable[3], parent.table, sizeof parent.table), 0);
  EXPECT_EQ(zxInitCount, 2u);
  FakeArea area(3, size, table);
  // If the driver's own method had been saved as the parent's, this move would call itself instead
  // of reaching the fake.
  parent.result[SLOT_MoveToRecord] = 21;
  EXPECT_EQ(SELF_MoveToRecord(area.lpa(), 9), 21);
  EXPECT_EQ(parent.callsTo(SLOT_MoveToRecord).size(), 1u);

  // With no earlier copy to take them from, the driver's own entries are
  // left empty: a parent call then reports instead of calling itself.
  uint32_t flag = 0;
  while (zxInitCount > 0) zxUnloadDriver(&flag);
  // The unloads above freed the saved copies, but table still holds the driver's methods, so this
  // start has nothing to recover the parent's entries from.
  size = kParentSize;
  ASSERT_EQ(RDDINIT(HOST_VERSION, table, &size, 4, &err), 0);
  EXPECT_EQ(zxParentTable[4][SLOT_MoveToRecord], nullptr);
  // Skip is not a driver slot, so table still has the parent's entry for it and that one is saved
  // as usual.
  EXPECT_EQ(zxParentTable[4][SLOT_Skip], parent.table[SLOT_Skip]);
  FakeArea other(4, size, table);
  EXPECT_EQ(PARENT_MoveToRecord(other.lpa(), 9), -1);
  EXPECT_EQ(host.asserts.size(), 1u);
}

TEST_F(FrameTest, InitAreaOfAnIndexWithoutATableLeavesTheWorkAreaAlone) {
  // Index 12 never went through RDDINIT, so no saved table and no extension offset exist for it.
  FakeArea stranger(12, sizeof(WorkArea) + sizeof(AreaExtension), parent.table);
  // Called directly because this area carries the parent's own table, and going through its
  // InitArea slot would reach the fake parent.
  EXPECT_EQ(zxInitArea(stranger.lpa()), -1);
  EXPECT_EQ(stranger.lpa()->areaIndex, 12u);
  EXPECT_EQ(stranger.lpa()->methods, stranger.table);
  EXPECT_EQ(zxAreaExtension(stranger.lpa()), nullptr);
  EXPECT_TRUE(parent.callsTo(SLOT_InitArea).empty());
}

TEST_F(FrameTest, AreaSizeAddsTheExtensionOnlyWhenTheParentSucceeds) {
  auto area = init(6);
  // An odd size, so the total can only be aligned if the extension's offset was rounded up before
  // its size was added.
  parent.areaSize = 1001;
  uint32_t size = 0;
  EXPECT_EQ(SELF_AreaSize(area->lpa(), &size), 0);
  EXPECT_EQ(size, zxExtensionOffset(1001) + sizeof(AreaExtension));
  EXPECT_EQ(size % alignof(AreaExtension), 0u);

  parent.result[SLOT_AreaSize] = 12;
  // A marker value: when the parent fails, its code is returned and the caller's size is not
  // touched.
  size = 4242;
  EXPECT_EQ(SELF_AreaSize(area->lpa(), &size), 12);
  EXPECT_EQ(size, 4242u);
}

TEST_F(FrameTest, DriverNameIsZeltixWhateverTheWorkArea) {
  auto a = init(1);
  // 1023 is the highest valid index, so this also shows that RDDINIT accepts it.
  auto b = init(1023);
  for (WorkArea* lpa : {a->lpa(), b->lpa()}) {
    char buffer[16];
    // The fill shows where writing stops: six letters and the terminator take 7 bytes, and the
    // eighth must still be 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(SELF_DriverName(lpa, buffer), 0);
    EXPECT_EQ(std::memcmp(buffer, "ZELTIX\0x", 8), 0);
  }
  EXPECT_TRUE(parent.callsTo(SLOT_DriverName).empty());
}

// Skip and RecordCount are not driver slots, so the area's table still holds the parent's entries
// and the calls arrive with their arguments and results unchanged.
TEST_F(FrameTest, InheritedSlotsReachTheParentThroughTheAreaTable) {
  auto area = init(3);
  WorkArea* lpa = area->lpa();
  EXPECT_EQ(SELF_Skip(lpa, -4), 0);
  uint32_t count = 0;
  parent.result[SLOT_RecordCount] = 6;
  EXPECT_EQ(SELF_RecordCount(lpa, &count), 6);
  ASSERT_EQ(parent.calls.size(), 2u);
  EXPECT_EQ(parent.calls[0].slot, uint32_t{SLOT_Skip});
  EXPECT_EQ(parent.calls[0].lpa, lpa);
  EXPECT_EQ(parent.calls[0].args, std::vector<int64_t>{-4});
  EXPECT_EQ(parent.calls[1].slot, uint32_t{SLOT_RecordCount});
  // The fake records each argument as a 64-bit integer, so a pointer is compared by its address.
  EXPECT_EQ(parent.calls[1].args[0], static_cast<int64_t>(reinterpret_cast<uintptr_t>(&count)));
}

// PARENT_ calls use the table saved by RDDINIT, not the area's own, which is how a driver method
// can reach the method it replaced.
TEST_F(FrameTest, ParentCallsReachTheParentEvenInDriverSlots) {
  auto area = init(3);
  WorkArea* lpa = area->lpa();
  parent.result[SLOT_MoveToRecord] = 21;
  EXPECT_EQ(PARENT_MoveToRecord(lpa, 9), 21);
  Item block{};
  EXPECT_EQ(PARENT_EvaluateBlock(lpa, &block), 0);
  EXPECT_EQ(PARENT_OrderQuery(lpa, 5, nullptr), 0);
  ASSERT_EQ(parent.calls.size(), 3u);
  EXPECT_EQ(parent.calls[0].slot, uint32_t{SLOT_MoveToRecord});
  EXPECT_EQ(parent.calls[0].args, std::vector<int64_t>{9});
  EXPECT_EQ(parent.calls[1].slot, uint32_t{SLOT_EvaluateBlock});
  EXPECT_EQ(parent.calls[1].args[0], static_cast<int64_t>(reinterpret_cast<uintptr_t>(&block)));
  EXPECT_EQ(parent.calls[2].slot, uint32_t{SLOT_OrderQuery});
  EXPECT_EQ(parent.calls[2].args, (std::vector<int64_t>{5, 0}));
  for (const frame::Call& c : parent.calls) EXPECT_EQ(c.lpa, lpa);
}

TEST_F(FrameTest, ParentCallWithoutASavedTableFailsWithAReport) {
  auto area = init(3);
  // Gives up the saved table of index 3, so the parent call that follows has nowhere to go
  // although the area itself still exists.
  ASSERT_EQ(SELF_FreeArea(area->lpa()), 0);
  EXPECT_EQ(PARENT_MoveFirst(area->lpa()), -1);

  // Index 2000 lies beyond the 1024 valid ones, so it must be refused before it is used to look up
  // a saved table or an extension.
  FakeArea stranger(2000, sizeof(WorkArea), parent.table);
  EXPECT_EQ(PARENT_MoveFirst(stranger.lpa()), -1);
  EXPECT_EQ(zxAreaExtension(stranger.lpa()), nullptr);
  EXPECT_TRUE(parent.callsTo(SLOT_MoveFirst).empty());
  ASSERT_EQ(host.asserts.size(), 2u);
  // One report per failed call; the message names the slot that was asked for, and MoveFirst is
  // slot 6.
  EXPECT_NE(host.asserts[0].message.find("slot 6"), std::string::npos) << host.asserts[0].message;
  EXPECT_EQ(host.asserts[0].file, "zxNoParent at module/driver/frame.cpp");
}

TEST_F(FrameTest, FreeAreaReleasesScopeKeysLeftInTheExtension) {
  auto area = init(5);
  ASSERT_EQ(SELF_InitArea(area->lpa()), 0);
  AreaExtension* ext = zxAreaExtension(area->lpa());
  // Taken from the host's allocator because FreeArea gives the keys back to the host, whose list
  // of live blocks then shows whether both were released.
  ext->topScope = static_cast<uint8_t*>(host.services.allocate(8));
  ext->topScopeLength = 8;
  ext->bottomScope = static_cast<uint8_t*>(host.services.allocate(4));
  ext->bottomScopeLength = 4;
  EXPECT_EQ(SELF_FreeArea(area->lpa()), 0);
  // Three blocks were live before the call: the two scope keys and the saved table of index 5.
  EXPECT_TRUE(host.live.empty());
}

}  // namespace
