// Error reporting: PresetError, RaiseError and the module record, the
// delivery through the work area's ReportError, and the assertion points.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "driver/area.h"
#include "driver/methods.h"
#include "error/assert.h"
#include "error/error.h"
#include "driver/hostview.h"
#include "tests/support/frame_fake_host.h"
#include "tests/support/frame_fake_parent.h"

// Checks how an error travels from the module-wide record zxErrorInfo to whoever sits in the work
// area's ReportError slot. The fixture runs RDDINIT over a copy of the fake parent's table, builds
// a work area of the returned size, initialises it and then clears the record, so that each test
// starts from zero. Tests fill the record, directly or through a preset or a host service, raise
// it, and then look at the copy the fake parent stored, the value returned and the emptied record.
// The last test drives the assertion points instead and reads what the fake host collected.
extern "C" int32_t RDDINIT(uint32_t, RddMethod*, uint32_t*, uint32_t, ErrorInfo*);

namespace {

using frame::FakeArea;
using frame::FakeHost;
using frame::FakeParent;

// Compares the whole struct as bytes, padding included, which is why the reference is cleared with
// memset rather than by an initialiser.
bool allZero(const ErrorInfo& e) {
  ErrorInfo zero;
  std::memset(&zero, 0, sizeof zero);
  return std::memcmp(&e, &zero, sizeof e) == 0;
}

class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t size = sizeof(WorkArea);
    RddMethod table[RDD_METHOD_COUNT];
    std::memcpy(table, parent.table, sizeof table);
    ErrorInfo err{};
    ASSERT_EQ(RDDINIT(HOST_VERSION, table, &size, 2, &err), 0);
    area = std::make_unique<FakeArea>(2, size, table);
    ASSERT_EQ(SELF_InitArea(area->lpa()), 0);
    // The record belongs to the module and outlives a test, so whatever an earlier test or the
    // set-up left in it has to go.
    std::memset(&zxErrorInfo, 0, sizeof zxErrorInfo);
  }
  void TearDown() override {
    // Each successful RDDINIT adds one to zxInitCount and each unload takes one off. The count is
    // shared by all tests in the program, so it is run down to zero here.
    uint32_t flag = 0;
    while (zxInitCount > 0) zxUnloadDriver(&flag);
  }
  WorkArea* lpa() { return area->lpa(); }

  FakeHost host;
  FakeParent parent;
  std::unique_ptr<FakeArea> area;
};

TEST_F(ErrorTest, PresetOpensARecordWithOnlyItsOwnFields) {
  // Leftovers from an imagined earlier error; the preset must wipe them, not merely overwrite its
  // own fields.
  zxErrorInfo.systemCode = 44;
  zxErrorInfo.fileText = "stale";
  zxPresetError(1101);
  EXPECT_STREQ(zxErrorInfo.subsystem, "MDX");
  EXPECT_EQ(zxErrorInfo.driverCode, 1101u);
  EXPECT_EQ(zxErrorInfo.severity, 2u);
  EXPECT_EQ(zxErrorInfo.flag1, 1u);
  EXPECT_EQ(zxErrorInfo.flag2, 1u);
  EXPECT_EQ(zxErrorInfo.marker48, 1u);
  // Blanks the six fields the preset fills in a copy. If the rest is then all zero, 44 and "stale"
  // are gone and nothing else was written.
  ErrorInfo rest = zxErrorInfo;
  rest.subsystem = nullptr;
  rest.driverCode = rest.severity = rest.flag1 = rest.flag2 = rest.marker48 = 0;
  EXPECT_TRUE(allZero(rest));
}

TEST_F(ErrorTest, RaiseDeliversACompletedCopyAndClearsTheRecord) {
  // An arbitrary non-zero answer, to show that zxRaiseError hands back what ReportError returned.
  parent.result[SLOT_ReportError] = 37;
  zxErrorInfo.driverCode = 1123;
  zxErrorInfo.fileText = "/data/people.dbf";
  zxErrorInfo.flag1 = zxErrorInfo.flag2 = 1;
  EXPECT_EQ(zxRaiseError(lpa()), 37);

  ASSERT_EQ(parent.reports.size(), 1u);
  const ErrorInfo& got = parent.reports[0];
  // The test never set subsystem, severity or marker48, so these values show the raise completing
  // the record. The flags go the other way: set to 1 above, they arrive as 0.
  EXPECT_STREQ(got.subsystem, "MDX");
  EXPECT_EQ(got.driverCode, 1123u);
  EXPECT_EQ(got.generalCode, 0u);
  EXPECT_EQ(got.severity, 2u);
  EXPECT_EQ(got.marker48, 1u);
  EXPECT_EQ(got.flag1, 0u);
  EXPECT_EQ(got.flag2, 0u);
  EXPECT_STREQ(got.fileText, "/data/people.dbf");
  EXPECT_STREQ(got.description, zxErrorText(1123, 0));
  ASSERT_EQ(parent.callsTo(SLOT_ReportError).size(), 1u);
  EXPECT_EQ(parent.callsTo(SLOT_ReportError)[0].lpa, lpa());
  EXPECT_EQ(parent.callsTo(SLOT_ReportError)[0].args[1], 0) << "flags argument";
  // ReportError overwrote its copy; none of that may reach the record.
  EXPECT_TRUE(allZero(zxErrorInfo));
}

TEST_F(ErrorTest, ASecondErrorCarriesOnlyItsOwnFields) {
  // Set before the first raise. The first report may carry these values, but the raise clears the
  // record, so the second report must show zeros for them.
  zxErrorInfo.systemCode = 13;
  zxErrorInfo.typeDetail = 33;
  (void)zxRaise(lpa(), 1120, 33, nullptr);
  (void)zxRaise(lpa(), 1152, 0, "/data/people.dbf");
  ASSERT_EQ(parent.reports.size(), 2u);
  EXPECT_EQ(parent.reports[0].typeDetail, 33u);
  EXPECT_EQ(parent.reports[0].generalCode, 33u);
  const ErrorInfo& second = parent.reports[1];
  EXPECT_EQ(second.driverCode, 1152u);
  EXPECT_EQ(second.systemCode, 0u);
  EXPECT_EQ(second.typeDetail, 0u);
  EXPECT_EQ(second.generalCode, 0u);
  EXPECT_STREQ(second.fileText, "/data/people.dbf");
}

TEST_F(ErrorTest, WhatTheOpenServiceWritesReachesTheRaise) {
  // The preset has to come before the open: it wipes the record, so a later one would lose the
  // system code that openFile stores there.
  zxPresetError(ZX_ERR_PRESET);
  int32_t handle = zxHost()->openFile("people", ".MDX", HOST_OPEN_SHARED | HOST_OPEN_READWRITE,
                                      &zxErrorInfo, zxTriedName);
  ASSERT_EQ(handle, -1);
  (void)zxRaise(lpa(), ZX_ERR_BAG_OPEN, 0, zxTriedName);
  ASSERT_EQ(parent.reports.size(), 1u);
  // The raise's own code replaces the preset one, while systemCode below is still what the host
  // wrote during the failed open.
  EXPECT_EQ(parent.reports[0].driverCode, 1103u);
  EXPECT_EQ(parent.reports[0].systemCode, host.openSystemCode);
  EXPECT_STREQ(parent.reports[0].fileText, "/data/people.mdx");
  EXPECT_TRUE(allZero(zxErrorInfo));
}

TEST_F(ErrorTest, RaiseGoesThroughTheAreasOwnTable) {
  // A driver stacked above sees the report first.
  static int32_t seen = 0;
  seen = 0;
  // The slot takes a plain function pointer, so the lambda can capture nothing and passes its
  // finding out through a static. That static is reset above because it keeps its value if the
  // test is repeated.
  auto above = [](WorkArea*, ErrorInfo* e, uint32_t) -> int32_t {
    seen = static_cast<int32_t>(e->driverCode);
    return 5;
  };
  // Only the area's copy of the table changes. The fake parent's entry stays in parent.table, so
  // an empty parent.reports proves the raise did not go there.
  area->table[SLOT_ReportError] = RDD_ENTRY(static_cast<METHOD_ReportError>(above));
  EXPECT_EQ(zxRaise(lpa(), 1127, 0, nullptr), 5);
  EXPECT_EQ(seen, 1127);
  EXPECT_TRUE(parent.reports.empty());
}

TEST_F(ErrorTest, AFormattedRaiseCarriesItsTextAndNeverAnswersZero) {
  // A host may answer 0; a method that raised must still fail.
  static std::string text;
  static uint32_t system;
  auto answerZero = [](WorkArea*, ErrorInfo* e, uint32_t) -> int32_t {
    // Copies the text during the call, because the description is not kept for use after the
    // raise.
    text = e->description != nullptr ? e->description : "";
    system = e->systemCode;
    return 0;
  };
  area->table[SLOT_ReportError] = RDD_ENTRY(static_cast<METHOD_ReportError>(answerZero));
  zxErrorInfo.systemCode = 28;
  EXPECT_EQ(zxRaisef(lpa(), ZX_ERR_CORRUPT, 0, "/data/x.mdx", "tag %s holds %u keys", "BYNAME", 7u), -1);
  EXPECT_EQ(text, "tag BYNAME holds 7 keys");
  EXPECT_EQ(system, 28u) << "a field set before the raise goes with it";
  EXPECT_TRUE(allZero(zxErrorInfo)) << "nothing points at the raise's text after it";
  EXPECT_EQ(zxRaise(lpa(), ZX_ERR_NO_ORDER, 0, nullptr), -1);
  EXPECT_EQ(text, zxErrorText(ZX_ERR_NO_ORDER, 0));
  // Longer than the description may be: the text is cut to ZX_DESCRIPTION_MAX - 1 characters,
  // which leaves one for the terminator.
  const std::string wide(3 * HOST_PATH_MAX, 'x');
  EXPECT_EQ(zxRaisef(lpa(), ZX_ERR_CORRUPT, 0, "", "%s", wide.c_str()), -1);
  EXPECT_EQ(text, wide.substr(0, ZX_DESCRIPTION_MAX - 1));
}

TEST_F(ErrorTest, RaiseWithoutAReportErrorMethodFailsAndStillClears) {
  area->table[SLOT_ReportError] = nullptr;
  zxErrorInfo.driverCode = 1112;
  EXPECT_EQ(zxRaiseError(lpa()), -1);
  EXPECT_TRUE(allZero(zxErrorInfo));
  // Filled again because the raise above emptied the record; the second round covers a null work
  // area, where there is no table to look in at all.
  zxErrorInfo.driverCode = 1112;
  EXPECT_EQ(zxRaiseError(nullptr), -1);
  EXPECT_TRUE(allZero(zxErrorInfo));
}

TEST_F(ErrorTest, EveryDriverCodeHasAText) {
  for (uint32_t code : {1101u, 1102u, 1103u, 1105u, 1106u, 1110u, 1112u, 1115u, 1116u, 1117u,
                        1118u, 1120u, 1123u, 1124u, 1127u, 1128u, 1152u, 1202u}) {
    const char* text = zxErrorText(code, 0);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_GT(std::strlen(text), 5u) << code;
  }
  EXPECT_EQ(zxErrorText(42, 0), nullptr);
  // The second argument picks a more specific text within one driver code, so the same code must
  // give different texts here.
  EXPECT_STRNE(zxErrorText(1106, 21), zxErrorText(1106, 0));
  EXPECT_STRNE(zxErrorText(1120, 20), zxErrorText(1120, 33));
}

// Each check point reports its own texts and names the place of the check:
// the caller's function and file (from the tree's root) and line.
TEST_F(ErrorTest, AssertionPointsReportTheirTextsAndTheCallersPlaceAndReturn) {
  const char* stack =
      "mdx->TagInfo[mdx->ActiveTag]->Stack[mdx->TagInfo[mdx->ActiveTag]->Top].page != 0L";
  // The checks run inside lambdas, whose function name is operator(), so that is the caller the
  // report names.
  const std::string here = "operator() at tests/driver_error_test.cpp";  // the lambdas below
  WorkArea* a = lpa();
  // One assertion point with its failing and passing call. The failing call and __LINE__ must stay
  // on the same source line, since the reported line is compared with it.
  struct Case {
    std::function<void()> fail;  // makes the check fail
    int32_t line;                // the line fail makes it on
    std::function<void()> hold;  // makes it pass; nullptr when it always reports
    const char* expression;      // text the report must carry
    const char* message;         // "" where none is given
  };
  // In the pending-relation row the RelationInfo lives inside the closure, and mutable lets its
  // address be stored as a non-const pointer.
  const Case cases[] = {
      {[] { zxAssertMdxLocked(0); }, __LINE__, [] { zxAssertMdxLocked(1); }, "mdx->isLocked", ""},
      {[] { zxAssertInvalidPage(); }, __LINE__, nullptr, "FALSE", "MDX: index corrupt - invalid page"},
      {[] { zxAssertAddKeyRootPage(0); }, __LINE__, [] { zxAssertAddKeyRootPage(3); }, stack,
       "__AddKey writing root page"},
      {[] { zxAssertAddKeyTreePage(0); }, __LINE__, [] { zxAssertAddKeyTreePage(9); }, stack,
       "__AddKey writing tree page"},
      {[a] { a->fHotBuffer = 1; zxAssertNotHotBuffer(a); }, __LINE__,
       [a] { a->fHotBuffer = 0; zxAssertNotHotBuffer(a); }, "!lpa->fHotBuffer", ""},
      {[a, r = RelationInfo{}]() mutable { a->lpdbriPending = &r; zxAssertNoPendingRelation(a); }, __LINE__,
       [a] { a->lpdbriPending = nullptr; zxAssertNoPendingRelation(a); },
       "lpa->lpdbriPending == NULL", "Attempting to have no pending relations"},
      {[] { zxAssertReport("n > 0", nullptr); }, __LINE__, nullptr, "n > 0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    host.asserts.clear();
    if (c.hold) {
      c.hold();
      EXPECT_TRUE(host.asserts.empty());
    }
    c.fail();
    // Undoes what a failing call left in the work area, including the pointer into that closure,
    // before the next case.
    a->fHotBuffer = 0;
    a->lpdbriPending = nullptr;
    ASSERT_EQ(host.asserts.size(), 1u);
    EXPECT_EQ(host.asserts[0].expression, c.expression);
    EXPECT_EQ(host.asserts[0].message, c.message);
    EXPECT_EQ(host.asserts[0].file, here);
    EXPECT_EQ(host.asserts[0].line, c.line);
  }
}

}  // namespace
